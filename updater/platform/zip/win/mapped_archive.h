// The staged archive, mapped read-only for as long as the extraction runs.
#pragma once

#include <windows.h>

#include "updater/platform/zip/zip_archive.h"
#include "common/win/unique.h"

#include <string>

namespace zip::detail {

// Or an archive already in memory, which is then read in place: no mapping, no window.
class MappedArchive {
public:
    explicit MappedArchive(const std::wstring& path);
    explicit MappedArchive(Bytes inMemory) : bytes_(inMemory) {}
    [[nodiscard]] Bytes bytes() const { return bytes_; }
    // Null for an archive in memory.
    [[nodiscard]] HANDLE mapping() const { return mapping_.get(); }

private:
    win::UniqueHandle file_, mapping_;
    win::UniqueView view_;
    Bytes bytes_;
};

}  // namespace zip::detail

// The staged archive, mapped read-only for as long as the extraction runs.
#pragma once

#include <windows.h>

#include "../zip_archive.h"
#include "common/win/unique.h"

#include <string>

namespace zip::detail {

class MappedArchive {
public:
    explicit MappedArchive(const std::wstring& path);
    [[nodiscard]] Bytes bytes() const { return bytes_; }
    [[nodiscard]] HANDLE mapping() const { return mapping_.get(); }

private:
    win::UniqueHandle file_, mapping_;
    win::UniqueView view_;
    Bytes bytes_;
};

}  // namespace zip::detail

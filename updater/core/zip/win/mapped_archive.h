// The archive file, open and mapped read-only for as long as the extraction runs.
#pragma once

#include <windows.h>

#include "updater/core/zip/zip_archive.h"
#include "common/win/unique.h"

#include <string>
#include <vector>

namespace zip::detail {

// Or an archive already in memory, which is then read in place: no mapping, no window.
class MappedArchive {
public:
    // Opened by name, shared for reading only, so nobody can change it while it is read.
    explicit MappedArchive(const std::wstring& path);
    // A file the caller holds open with read access, mapped through that handle, which it
    // keeps open (and unchanged) until this is destroyed; `path` names it in messages.
    MappedArchive(HANDLE file, const std::wstring& path);
    explicit MappedArchive(Bytes inMemory) : inMemory_(inMemory) {}

    // The entries, every local header checked, read from a view of the whole archive. A
    // file's view is unmapped again before this returns: the pages read (the directory
    // and a page or more around each local header) would otherwise stay in the working
    // set for the whole install, while the writers need only their windows.
    [[nodiscard]] std::vector<Entry> ReadDirectory(const std::wstring& archiveName) const;

    // Null for an archive in memory; then `inMemory` holds it.
    [[nodiscard]] HANDLE mapping() const { return mapping_.get(); }
    [[nodiscard]] Bytes inMemory() const { return inMemory_; }

private:
    void Map(HANDLE file);

    std::wstring path_;
    win::UniqueHandle file_, mapping_;
    std::uint64_t size_ = 0;
    Bytes inMemory_;
};

}  // namespace zip::detail

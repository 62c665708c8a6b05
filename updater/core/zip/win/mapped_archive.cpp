/*
 * Gives the extraction one archive to read, whether it comes as a path, as a handle the caller
 * holds or as bytes in memory. Both file constructors end in Map, which makes a section but no
 * view of it. ReadDirectory maps the whole section for one call and hands the bytes to
 * ReadCentralDirectory.
 */
#include "updater/core/zip/win/mapped_archive.h"

#include "updater/core/zip/win/extract_support.h"
#include "common/win/long_path.h"

namespace zip::detail {

MappedArchive::MappedArchive(const std::wstring& path) : path_(path) {
    // Others may read the staged archive meanwhile, but nobody may change it.
    file_.reset(CreateFileW(win::LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr));
    if (!file_) Fail(Failure::Other, GetLastError(), L"Cannot open ", path);
    Map(file_.get());
}

// file_ stays empty here, so destroying this object does not close the caller's handle.
MappedArchive::MappedArchive(HANDLE file, const std::wstring& path) : path_(path) { Map(file); }

void MappedArchive::Map(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) Fail(Failure::Other, GetLastError(), L"Cannot read ", path_);
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    // CreateFileMappingW fails on a file of length zero; mapping_ is left null, which sends
    // ReadDirectory to inMemory_.
    if (size_ == 0) return;  // read as an empty archive in memory: refused as damaged
    mapping_.reset(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping_) Fail(Failure::Other, GetLastError(), L"Cannot read ", path_);
}

std::vector<Entry> MappedArchive::ReadDirectory(const std::wstring& archiveName) const {
    win::UniqueView view(mapping_ ? MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0) : nullptr);
    if (mapping_ && !view) Fail(Failure::Other, GetLastError(), L"Cannot read ", path_);
    const Bytes whole = view ? Bytes{static_cast<const std::uint8_t*>(view.get()), size_} : inMemory_;
    try {
        return ReadCentralDirectory(whole);
    } catch (const Error& e) {
        Refuse(Failure::ArchiveDamaged, L"Cannot read the archive " + text::Quoted(archiveName) + L": " + win::FromUtf8Lenient(e.what()));
    }
}

}  // namespace zip::detail

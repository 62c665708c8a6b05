#include "updater/platform/zip/win/mapped_archive.h"

#include "updater/platform/zip/win/extract_support.h"

namespace zip::detail {

MappedArchive::MappedArchive(const std::wstring& path) {
    // Others may read the staged archive meanwhile, but nobody may change it.
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file_) Fail(Failure::Other, GetLastError(), L"Cannot open ", path);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.get(), &size)) Fail(Failure::Other, GetLastError(), L"Cannot read ", path);
    if (size.QuadPart == 0) return;
    mapping_.reset(CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping_) Fail(Failure::Other, GetLastError(), L"Cannot read ", path);
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0));
    if (!view_) Fail(Failure::Other, GetLastError(), L"Cannot read ", path);
    bytes_ = Bytes{static_cast<const std::uint8_t*>(view_.get()), static_cast<std::uint64_t>(size.QuadPart)};
}

}  // namespace zip::detail

#include "updater/core/zip/win/extract_support.h"
#include "updater/core/zip/win/extract_switches.h"

#include "common/win/unique.h"
#include "common/win/utf8.h"

#include <optional>

namespace zip::detail {

Failure KindOf(DWORD code) {
    switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return Failure::InUse;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD: return Failure::NotWritable;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return Failure::NoRoom;
    default: return Failure::Other;
    }
}

void Fail(DWORD code, const wchar_t* what, const std::wstring& path, const wchar_t* tail) { Fail(KindOf(code), code, what, path, tail); }

void Fail(Failure kind, DWORD code, const wchar_t* what, const std::wstring& path, const wchar_t* tail) {
    FailWith(kind, code, what + text::Quoted(path) + tail);
}

void FailWith(Failure kind, DWORD code, const std::wstring& what) {
    std::wstring message = win::SystemMessage(code);
    if (message.empty()) message = L"System error " + std::to_wstring(code);
    throw ExtractError(kind, what.empty() ? message : what + L": " + message, code);
}

void Refuse(Failure kind, const std::wstring& message) { throw ExtractError(kind, message); }

std::wstring FromUtf8OrRefuse(const std::string& utf8) {
    auto wide = win::FromUtf8(utf8);
    if (!wide) Refuse(Failure::ArchiveDamaged, L"The archive holds an entry name that is not valid UTF-8");
    return std::move(*wide);
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD written = n ? GetFullPathNameW(path.c_str(), n, full.data(), nullptr) : 0;
    if (written == 0 || written >= n) Fail(GetLastError(), L"Cannot resolve ", path);
    full.resize(written);
    return full;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool RemoveFile(const std::wstring& path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

std::wstring Upper(std::wstring s) {
    CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

namespace {

std::optional<BY_HANDLE_FILE_INFORMATION> IdentityOf(const std::wstring& path) {
    win::UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    return info;
}

}  // namespace

bool SameFile(const std::wstring& a, const std::wstring& b) {
    const auto x = IdentityOf(a), y = IdentityOf(b);
    return x && y && x->dwVolumeSerialNumber == y->dwVolumeSerialNumber && x->nFileIndexHigh == y->nFileIndexHigh &&
           x->nFileIndexLow == y->nFileIndexLow;
}

namespace {
bool actAsWithoutHardLinks = false;
}  // namespace

bool HasHardLinks(const std::wstring& folder) {
    if (actAsWithoutHardLinks) return false;
    wchar_t root[MAX_PATH + 1] = {}, system[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(folder.c_str(), root, MAX_PATH) ||
        !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH))
        return true;  // unknown: the link is tried, and a copy made when it is refused
    return CompareStringOrdinal(system, -1, L"FAT", -1, TRUE) != CSTR_EQUAL &&
           CompareStringOrdinal(system, -1, L"FAT32", -1, TRUE) != CSTR_EQUAL &&
           CompareStringOrdinal(system, -1, L"exFAT", -1, TRUE) != CSTR_EQUAL;
}

}  // namespace zip::detail

namespace zip::testing {

void ActAsWithoutHardLinks(bool on) { detail::actAsWithoutHardLinks = on; }

namespace {
unsigned coresActedAs = 0;
}  // namespace

void ActAsWithCores(unsigned cores) { coresActedAs = cores; }
unsigned CoresActedAs() { return coresActedAs; }

}  // namespace zip::testing

/*
 * Walks a folder depth first and stores each entry in one map under its relative path, so that two
 * snapshots compare as plain values. The folder passed in must end in a backslash, because the
 * search pattern and the names are appended to it directly.
 */
#include "testsupport/folder_snapshot.h"

#include "common/win/unique.h"

namespace testsupport {
namespace {

void Capture(const std::wstring& folder, const std::wstring& prefix, Snapshot& out) {
    WIN32_FIND_DATAW d;
    win::UniqueFind find(FindFirstFileW((folder + L"*").c_str(), &d));
    for (bool more = find.valid(); more; more = FindNextFileW(find.get(), &d)) {
        const std::wstring name = d.cFileName;
        if (name == L"." || name == L"..") continue;
        const bool isFolder = d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // Joins the two 32-bit halves: high 1 and low 2 give 0x100000002.
        const ULONGLONG written = isFolder ? 0 : (ULONGLONG(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
        out[prefix + name] = {isFolder ? "" : ReadFileBytes(folder + name), d.dwFileAttributes, written};
        if (isFolder) Capture(folder + name + L"\\", prefix + name + L"\\", out);
    }
}

}  // namespace

std::string ReadFileBytes(const std::wstring& path) {
    win::UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return "<unreadable>";
    std::string s(GetFileSize(f.get(), nullptr), '\0');
    DWORD read = 0;
    if (!s.empty()) (void)ReadFile(f.get(), s.data(), static_cast<DWORD>(s.size()), &read, nullptr);
    return s;
}

Snapshot Capture(const std::wstring& folder) {
    Snapshot s;
    Capture(folder, L"", s);
    return s;
}

}  // namespace testsupport

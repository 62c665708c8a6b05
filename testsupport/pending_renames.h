// The renames and deletions the system holds for its next start (the registry value
// PendingFileRenameOperations), read and changed as a test needs: to count what a run
// scheduled, or to take back some as an administrator can, or as a restart that stopped
// half-way leaves them. They are the machine's: tests that change them hold CTest's
// RESOURCE_LOCK pending_renames.
#pragma once

#include "common/win/path_compare.h"
#include "common/win/unique.h"

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

// One entry, in the system's own names: "\??\C:\...", a replacing rename's destination
// after a "!", a deletion's destination empty.
struct PendingOperation {
    std::wstring source, destination;
};

inline constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

inline std::vector<PendingOperation> PendingOperations() {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return {};
    const win::UniqueRegKey key(raw);
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
    if (RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
        return {};
    std::vector<PendingOperation> operations;
    for (std::size_t at = 0; at + 1 < data.size() && data[at] != L'\0';) {
        PendingOperation op{data.data() + at, {}};
        at += op.source.size() + 1;
        op.destination = data.data() + at;
        at += op.destination.size() + 1;
        operations.push_back(op);
    }
    return operations;
}

// The list as the system keeps it; the value removed when it is empty.
inline bool SetPendingOperations(const std::vector<PendingOperation>& operations) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, &raw) != ERROR_SUCCESS) return false;
    const win::UniqueRegKey key(raw);
    if (operations.empty()) {
        const LSTATUS status = RegDeleteValueW(key.get(), L"PendingFileRenameOperations");
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    std::wstring data;
    for (const PendingOperation& op : operations) data += op.source + L'\0' + op.destination + L'\0';
    data += L'\0';
    return RegSetValueExW(key.get(), L"PendingFileRenameOperations", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// A name as the system keeps it, "!" and "\??\" taken off.
inline std::wstring PlainName(std::wstring name) {
    if (!name.empty() && name[0] == L'!') name.erase(0, 1);
    if (name.rfind(L"\\??\\", 0) == 0) name.erase(0, 4);
    return name;
}

// The entries whose source lies in `folder` (a full path ending in "\"), or all the others.
inline std::vector<PendingOperation> PendingIn(const std::wstring& folder, bool inside = true) {
    std::vector<PendingOperation> in;
    for (const PendingOperation& op : PendingOperations())
        if (win::StartsWithNoCase(PlainName(op.source), folder) == inside) in.push_back(op);
    return in;
}

// Those of `folder` taken back, as an administrator can before the restart.
inline bool TakeBackPendingIn(const std::wstring& folder) { return SetPendingOperations(PendingIn(folder, false)); }

}  // namespace testsupport

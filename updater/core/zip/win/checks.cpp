/*
 * Checks an update plan against the disk before files are replaced, and throws when the plan
 * cannot go ahead. FoldersToCreate finds the missing folders, and its result lets CheckReplaceable
 * skip files that cannot have an earlier version. For each earlier file it finds, CheckReplaceable
 * records size, identity and DACL in the plan's item. CheckRoom adds up those sizes, so it has to
 * run after CheckReplaceable.
 */
#include "updater/core/zip/win/plan.h"

#include "updater/core/zip/win/extract_support.h"
#include "common/win/restart_manager.h"
#include "common/win/unique.h"
#include "common/win/long_path.h"

#include <set>

namespace zip::detail {

// An overwrite keeps the file's security descriptor; the new file gets the earlier one's
// DACL. None comes back from a volume without security (FAT), and none is then given.
std::vector<std::uint8_t> DaclOf(HANDLE file) {
    DWORD needed = 0;
    // Called with no buffer, this fails but sets `needed` to the size that the second call reads
    // into.
    GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<std::uint8_t> security(needed);
    if (needed == 0 || !GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, security.data(), needed, &needed)) return {};
    return security;
}

bool EarlierFileThere(const std::wstring& target) {
    const DWORD attributes = GetFileAttributesW(win::LongPath(target).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // Only these two codes mean that nothing is there; any other failure throws, so an
        // unreadable target is not taken for a free name.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
        Fail(code, L"Cannot replace ", target);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) Fail(ERROR_DIRECTORY, L"Cannot replace ", target, L", which is a folder");
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
        Fail(ERROR_ACCESS_DENIED, L"Cannot replace ", target, L", which is read-only, hidden or system");
    return true;
}

namespace {

// What CreateFile(CREATE_ALWAYS) would refuse, refused up front: a folder, a read-only,
// hidden or system file, a file another program holds open.
void CheckReplaceable(Item& item, const Idle& idle) {
    if (!EarlierFileThere(item.target)) return;
    win::UniqueHandle probe;
    const DWORD code = WithRetries(
        [&] {
            // Share mode 0 makes the open fail while anyone else has the file open, and
            // OPEN_EXISTING leaves its content alone. READ_CONTROL is what lets DaclOf read the
            // security from this handle.
            probe.reset(CreateFileW(win::LongPath(item.target).c_str(), GENERIC_WRITE | DELETE | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
            return probe.valid();
        },
        idle);
    if (code == ERROR_SUCCESS) {
        // All of these come from the one exclusive handle, so they describe the same file.
        item.hadFile = true;
        item.security = DaclOf(probe.get());
        item.earlierId = IdOf(probe.get());
        LARGE_INTEGER size{};
        if (GetFileSizeEx(probe.get(), &size)) item.earlierSize = static_cast<std::uint64_t>(size.QuadPart);
        return;
    }
    const std::wstring holders = ProgramsHolding(item.target);
    FailWith(KindOf(code), code,
             L"Cannot replace " + text::Quoted(item.target) + (holders.empty() ? L"" : L" while " + holders + L" uses it"));
}

}  // namespace

std::wstring ProgramsHolding(const std::wstring& path) {
    const win::RestartManagerSession session({path});
    std::wstring names;
    for (const RM_PROCESS_INFO& info : session.Processes())
        names += (names.empty() ? L"" : L", ") + std::wstring(info.strAppName) + L" (process " + std::to_wstring(info.Process.dwProcessId) +
                 L")";
    return names;
}

void CheckReplaceable(Plan& plan, const std::vector<std::wstring>& newFolders, const Idle& idle) {
    // The match is by exact spelling, but a miss costs only a lookup: EarlierFileThere finds no
    // such path and returns false.
    const std::set<std::wstring> missing(newFolders.begin(), newFolders.end());
    for (Item& item : plan.files)
        if (!missing.contains(text::FolderPart(item.target))) CheckReplaceable(item, idle);
}

std::vector<std::wstring> FoldersToCreate(const Plan& plan) {
    std::vector<std::wstring> missing;
    for (const std::wstring& f : plan.folders) {
        const DWORD attributes = GetFileAttributesW(win::LongPath(f).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) missing.push_back(f);
        else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) Fail(ERROR_DIRECTORY, L"Cannot create folder ", f);
    }
    return missing;
}

void CheckRoom(const Plan& plan, const std::wstring& folder) {
    std::uint64_t needed = 0;
    const bool copies = !HasHardLinks(folder);  // each backup then takes the earlier file's room again
    // Sizes are rounded up to 4096-byte blocks: a 5000-byte entry counts 8192, and if it replaces
    // a 3000-byte file whose backup is a copy, 4096 more, 12288 in all.
    for (const Item& item : plan.files)
        needed += (item.entry->size + 4095) / 4096 * 4096 + (copies && item.hadFile ? (item.earlierSize + 4095) / 4096 * 4096 : 0);
    ULARGE_INTEGER available{};
    std::wstring probe = folder;  // the nearest folder that exists yet
    while (!GetDiskFreeSpaceExW(win::LongPath(probe).c_str(), &available, nullptr, nullptr)) {
        const DWORD code = GetLastError();
        // Without its last character, the closing backslash, the path yields its parent instead of
        // itself; the size check ends the climb when it gets no further.
        const std::wstring parent = text::FolderPart(probe.substr(0, probe.size() - 1));
        if (parent.empty() || parent.size() == probe.size()) Fail(code, L"Cannot tell the free space of ", folder);
        probe = parent;
    }
    if (needed <= available.QuadPart) return;
    constexpr std::uint64_t kMiB = 1 << 20;
    // Needed is rounded up and free rounded down, so the message never shows two equal figures:
    // 10.2 against 10.1 reads as 11 and 10.
    throw ExtractError(Failure::NoRoom,
                       L"Not enough free space to update " + text::Quoted(folder) + L": " + std::to_wstring((needed + kMiB - 1) / kMiB) +
                           L" MB are needed and " + std::to_wstring(available.QuadPart / kMiB) + L" MB are free; nothing was written",
                       ERROR_DISK_FULL);
}

}  // namespace zip::detail

#include "recovery.h"

#include "extract_support.h"

namespace zip::detail {

namespace {

// The earlier file back under its name, keeping its own creation time: NTFS may hand a
// file renamed in under a just-freed name that name's previous creation time.
[[nodiscard]] bool RestoreBackup(const std::wstring& target) {
    const std::wstring backup = target + kBackupSuffix;
    WIN32_FILE_ATTRIBUTE_DATA earlier;
    if (!GetFileAttributesExW(backup.c_str(), GetFileExInfoStandard, &earlier)) return true;  // nothing left to put back
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);                                // the new file may be read-only
    if (!MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
    win::UniqueHandle file(CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    if (file) SetFileTime(file.get(), &earlier.ftCreationTime, nullptr, nullptr);
    return true;
}

}  // namespace

std::wstring RollBack(const std::wstring& folder, const Journal& j) {
    std::wstring failed;
    for (auto it = j.files.rbegin(); it != j.files.rend(); ++it) {
        const std::wstring target = folder + it->name, temp = target + kTempSuffix;
        bool done = true;
        if (Exists(temp)) {
            done = RemoveFile(temp);
            if (j.phase == Phase::Placing && it->hadFile) DeleteFileW((target + kBackupSuffix).c_str());
        } else if (j.phase == Phase::Placing) {
            done = it->hadFile ? RestoreBackup(target) : RemoveFile(target);
        }
        if (!done && failed.empty()) failed = target;
    }
    for (auto it = j.folders.rbegin(); it != j.folders.rend(); ++it) RemoveDirectoryW((folder + *it).c_str());
    return failed;
}

void DeleteBackups(const std::wstring& folder, const Journal& j, const StepHook& hook) {
    for (const JournalFile& f : j.files) {
        if (!f.hadFile) continue;
        if (hook) hook(Step::Committing, f.name);
        DeleteFileW((folder + f.name + kBackupSuffix).c_str());  // one left over is the next run's to take
    }
}

void RecoverKilledRun(const std::wstring& folder) {
    const std::wstring path = folder + kJournalName;
    const auto text = ReadJournal(path);
    if (!text) return;
    const auto journal = Parse(*text);
    if (!journal)
        Refuse(Failure::ForeignJournal, L"Cannot update " + Quoted(folder) + L": " + Quoted(path) +
                                            L" is in the way and is not this updater's; nothing was written");
    if (journal->phase == Phase::Committing) {
        DeleteBackups(folder, *journal, {});
    } else if (const std::wstring failed = RollBack(folder, *journal); !failed.empty()) {
        Fail(Failure::RollbackIncomplete, L"Cannot put back the earlier " + Quoted(failed) + L" after an update that was cut short",
             GetLastError());
    }
    if (!RemoveFile(path)) Fail(L"Cannot delete " + Quoted(path));
}

}  // namespace zip::detail

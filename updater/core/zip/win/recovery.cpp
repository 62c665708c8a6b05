#include "updater/core/zip/win/recovery.h"

#include "updater/core/zip/win/extract_support.h"
#include "updater/core/zip/win/plan.h"

namespace zip::detail {

namespace {

[[nodiscard]] DWORD Delete(const std::wstring& path) {
    if (RemoveFile(path)) return ERROR_SUCCESS;
    const DWORD code = GetLastError();
    return code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code;
}

// The earlier file back under its name, keeping its own creation time: NTFS may hand a
// file renamed in under a just-freed name that name's previous creation time.
[[nodiscard]] DWORD RestoreBackup(const std::wstring& target, const std::wstring& backup) {
    WIN32_FILE_ATTRIBUTE_DATA earlier;
    if (!GetFileAttributesExW(backup.c_str(), GetFileExInfoStandard, &earlier)) return ERROR_SUCCESS;  // nothing left to put back
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);                                         // the new file may be read-only
    if (!MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return GetLastError();
    win::UniqueHandle file(CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    if (file) SetFileTime(file.get(), &earlier.ftCreationTime, nullptr, nullptr);
    return ERROR_SUCCESS;
}

// One target of the journal put back as it was before the run; the code of the failed call.
[[nodiscard]] DWORD Undo(const std::wstring& target, bool hadFile, const Journal& j) {
    const std::wstring temp = TempOf(target, j.run), backup = BackupOf(target, j.run);
    if (Exists(temp)) {
        // Not renamed in: the target still holds the earlier file, unless a volume without
        // atomic renames lost it half-way, when the backup is its one copy.
        if (hadFile && !Exists(target) && Exists(backup)) {
            if (const DWORD code = RestoreBackup(target, backup)) return code;
        } else if (hadFile) {
            if (const DWORD code = Delete(backup)) return code;
        } else if (SameFile(target, temp)) {
            if (const DWORD code = Delete(target)) return code;  // linked in, the temporary its second name
        }
        return Delete(temp);
    }
    if (j.phase == Phase::Writing || !hadFile) return ERROR_SUCCESS;
    // Renamed in; a new file without a second name cannot be told from one that appeared
    // meanwhile, and is left (whole).
    return RestoreBackup(target, backup);
}

}  // namespace

std::optional<Unrestored> RollBack(const std::wstring& folder, const Journal& j) {
    std::optional<Unrestored> failed;
    for (auto it = j.files.rbegin(); it != j.files.rend(); ++it) {
        const std::wstring target = folder + it->name;
        const DWORD code = Undo(target, it->hadFile, j);
        if (code != ERROR_SUCCESS && !failed) failed = Unrestored{target, code};
    }
    for (auto it = j.folders.rbegin(); it != j.folders.rend(); ++it) RemoveDirectoryW((folder + *it).c_str());
    return failed;
}

DWORD FinishCommit(const std::wstring& folder, const Journal& j, const StepHook& hook) {
    DWORD first = ERROR_SUCCESS;
    for (const JournalFile& f : j.files) {
        const std::wstring target = folder + f.name;
        if (f.hadFile && hook) hook(Step::Committing, f.name);
        // Deleted as they are: a backup shares its attributes with the earlier file, a new
        // file's second name with the new file.
        const std::wstring second = f.hadFile ? BackupOf(target, j.run) : TempOf(target, j.run);
        if (DeleteFileW(second.c_str())) continue;
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && first == ERROR_SUCCESS) first = code;
    }
    return first;
}

void ThrowUnrestored(const std::wstring& before, const Unrestored& failed) {
    std::wstring reason = win::SystemMessage(failed.code);
    if (reason.empty()) reason = L"System error " + std::to_wstring(failed.code);
    const std::wstring holders = ProgramsHolding(failed.path);
    throw ExtractError(Failure::RollbackIncomplete,
                       before + L"Cannot put back the earlier " + text::Quoted(failed.path) + L" after an update that was cut short: " +
                           reason + L". Close the program that uses it" + (holders.empty() ? L"" : L" (" + holders + L")") +
                           L", then press Install Patch again: it puts the earlier files back first",
                       failed.code);
}

void RecoverKilledRun(const std::wstring& folder) {
    const std::wstring journalTemp = JournalTempOf(folder);
    if (Exists(journalTemp) && !RemoveFile(journalTemp)) Fail(GetLastError(), L"Cannot delete ", journalTemp);
    const std::wstring path = folder + kJournalName;
    const auto text = ReadJournal(path);
    if (!text) return;
    const auto journal = Parse(*text, folder);
    if (!journal)
        Refuse(Failure::ForeignJournal, L"Cannot update " + text::Quoted(folder) + L": " + text::Quoted(path) +
                                            L" is in the way and is not this updater's; nothing was written");
    if (journal->phase == Phase::Committing) {
        // Every new file is in place; what is left are second names of files a program holds.
        if (const DWORD code = FinishCommit(folder, *journal, {}))
            Fail(Failure::InUse, code, L"Cannot finish the last update of ", folder,
                 L": an earlier file it replaced is still in use. Close the program that uses it, then try again");
    } else if (const auto failed = RollBack(folder, *journal)) {
        ThrowUnrestored(L"", *failed);
    }
    if (!RemoveFile(path)) Fail(GetLastError(), L"Cannot delete ", path);
}

}  // namespace zip::detail

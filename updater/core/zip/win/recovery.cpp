#include "updater/core/zip/win/recovery.h"

#include "updater/core/zip/win/at_restart.h"
#include "updater/core/zip/win/extract_support.h"
#include "updater/core/zip/win/plan.h"
#include "updater/core/zip/win/extract_switches.h"
#include "common/win/long_path.h"

#include <set>

namespace zip::detail {

namespace {

[[nodiscard]] DWORD Delete(const std::wstring& path) {
    if (RemoveFile(path)) return ERROR_SUCCESS;
    const DWORD code = GetLastError();
    return code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code;
}

// The earlier file back under its name, only when the backup is the one the run made
// (its identity is the journal's): a file put under the backup's name by someone else is
// left as it is, and so is the target. Renamed through the handle that was checked; the
// earlier file keeps its own creation time: NTFS may hand a file renamed in under a
// just-freed name that name's previous creation time.
[[nodiscard]] DWORD RestoreBackup(const std::wstring& target, const std::wstring& backup, const std::optional<FileId>& id) {
    const win::UniqueHandle earlier = OpenItself(backup, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!earlier) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : code;  // nothing left to put back
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(earlier.get(), &info)) return GetLastError();
    if (!id || IdOf(earlier.get()) != id) return ERROR_SUCCESS;
    if (const win::UniqueHandle replaced = OpenItself(target, FILE_WRITE_ATTRIBUTES)) {
        FILE_BASIC_INFO writable{};  // the new file may be read-only
        writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(replaced.get(), FileBasicInfo, &writable, sizeof writable);
    }
    if (!RenameTo(earlier.get(), target, true)) return GetLastError();
    FILE_BASIC_INFO created{};
    created.CreationTime.LowPart = info.ftCreationTime.dwLowDateTime;
    created.CreationTime.HighPart = static_cast<LONG>(info.ftCreationTime.dwHighDateTime);
    SetFileInformationByHandle(earlier.get(), FileBasicInfo, &created, sizeof created);
    return ERROR_SUCCESS;
}

// One target of the journal put back as it was before the run; the code of the failed call.
[[nodiscard]] DWORD Undo(const std::wstring& target, const JournalFile& f, const Journal& j) {
    const std::wstring temp = TempOf(target, j.run), backup = BackupOf(target, j.run);
    if (Exists(temp)) {
        // Not renamed in: the target still holds the earlier file, unless a volume without
        // atomic renames lost it half-way, when the backup is its one copy.
        if (f.hadFile && !Exists(target) && Exists(backup)) {
            if (const DWORD code = RestoreBackup(target, backup, f.backup)) return code;
        } else if (f.hadFile) {
            if (const DWORD code = Delete(backup)) return code;
        } else if (f.temp) {
            if (const DWORD code = DeleteIfItIs(target, *f.temp)) return code;  // linked in, the temporary its second name
        }
        return Delete(temp);
    }
    if (j.phase == Phase::Writing) return ERROR_SUCCESS;
    // Renamed in: the earlier file back from its backup, or the new file (known by its
    // identity, whatever its names) deleted; a file that appeared meanwhile is left.
    if (!f.hadFile) return f.temp ? DeleteIfItIs(target, *f.temp) : ERROR_SUCCESS;
    return RestoreBackup(target, backup, f.backup);
}

// Every name the journal gives is one the archive holds, as a file or as a folder on the
// way to one: a journal naming anything else was not written by a run of this archive.
bool OnlyEntries(const Journal& j, const std::vector<Entry>& entries) {
    std::set<std::wstring> files, folders;
    for (const Entry& e : entries) {
        const auto relative = SafeRelativePath(e.name);
        const auto name = relative ? win::FromUtf8(*relative) : std::nullopt;
        if (!name) continue;
        const std::wstring upper = Upper(*name);
        if (!e.IsFolder()) files.insert(upper);
        for (std::size_t at = upper.find(L'\\'); at != std::wstring::npos; at = upper.find(L'\\', at + 1))
            folders.insert(upper.substr(0, at));
    }
    for (const JournalFile& f : j.files)
        if (!files.contains(Upper(f.name))) return false;
    for (const JournalFolder& d : j.folders)
        if (!folders.contains(Upper(d.name))) return false;
    return true;
}

// The journal with every folder on the way to its files held while the recovery works in
// it: checked once (Parse), then kept from being swapped for a link. A folder that is not
// there holds none of the run's files, and what someone puts at its name later must not
// be worked through: the journal's files in it are left out.
Journal PinFolders(FolderPins& pins, const std::wstring& folder, Journal j) {
    std::set<std::wstring> missing, seen;
    std::erase_if(j.files, [&](const JournalFile& f) {
        for (std::size_t at = f.name.find(L'\\'); at != std::wstring::npos; at = f.name.find(L'\\', at + 1)) {
            const std::wstring sub = f.name.substr(0, at), key = Upper(sub);
            if (missing.contains(key)) return true;
            if (!seen.insert(key).second) continue;
            if (!Exists(folder + sub)) {
                missing.insert(key);
                return true;
            }
            (void)pins.Pin(folder + sub);
        }
        return false;
    });
    return j;
}

}  // namespace

std::optional<Unrestored> RollBackFiles(const std::wstring& folder, const Journal& j) {
    std::optional<Unrestored> failed;
    for (auto it = j.files.rbegin(); it != j.files.rend(); ++it) {
        const std::wstring target = folder + it->name;
        // Each step of the undo looks at what is there first, so a retry picks up where a held file stopped it.
        const DWORD code = CodeWithRetries([&] { return Undo(target, *it, j); });
        if (code != ERROR_SUCCESS && !failed) failed = Unrestored{target, code};
    }
    return failed;
}

// Only a folder this run made, and only when empty.
void RemoveFolders(const std::wstring& folder, const Journal& j) {
    for (auto it = j.folders.rbegin(); it != j.folders.rend(); ++it)
        if (it->id) (void)DeleteIfItIs(folder + it->name, *it->id);
}

std::optional<Unrestored> RollBack(const std::wstring& folder, const Journal& j) {
    auto failed = RollBackFiles(folder, j);
    RemoveFolders(folder, j);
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
        const DWORD code =
            WithRetries([&] { return DeleteFileW(win::LongPath(second).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; });
        if (code != ERROR_SUCCESS && first == ERROR_SUCCESS) first = code;
    }
    return first;
}

void ThrowUnrestored(const win::Error* before, const Unrestored& failed) {
    UnrestoredFile file{failed.path, failed.code, ProgramsHolding(failed.path), {}, {}};
    if (before) {
        file.before = before->Message;
        file.beforeNumbered = before->WithNumbers();
    }
    ExtractError error(Failure::RollbackIncomplete, UnrestoredMessage(file, kPressInstallPatchAgain, false), failed.code,
                       UnrestoredMessage(file, kPressInstallPatchAgain, true));
    error.Unrestored = std::move(file);
    throw error;
}

void RecoverKilledRun(const std::wstring& folder, const std::vector<Entry>& entries) {
    FolderPins destination, subfolders;
    (void)destination.Pin(folder);
    const std::wstring journalTemp = JournalTempOf(folder);
    if (Exists(journalTemp))
        if (const DWORD code = WithRetries([&] { return RemoveFile(journalTemp); })) Fail(code, L"Cannot delete ", journalTemp);
    const std::wstring path = folder + kJournalName;
    const auto text = ReadJournal(path);
    if (!text) return;
    const auto parsed = Parse(*text, folder);
    if (!parsed || !OnlyEntries(*parsed, entries))
        Refuse(Failure::ForeignJournal, L"Cannot update " + text::Quoted(folder) + L": " + text::Quoted(path) +
                                            L" is in the way and is not this updater's; nothing was written");
    const Journal journal = PinFolders(subfolders, folder, *parsed);
    // A run scheduled for the restart that the restart did not finish is finished now, or
    // rolled back below.
    if (journal.phase == Phase::Committing || (journal.phase == Phase::Scheduled && PlaceScheduled(folder, journal))) {
        // Every new file is in place; what is left are second names of files a program holds.
        if (const DWORD code = FinishCommit(folder, journal, {}))
            Fail(Failure::InUse, code, L"Cannot finish the last update of ", folder,
                 L": an earlier file it replaced is still in use. Close the program that uses it, then try again");
    } else {
        testing::BeforeRollingBack();
        if (const auto failed = RollBackFiles(folder, journal)) ThrowUnrestored(nullptr, *failed);
        subfolders.Release();
        RemoveFolders(folder, journal);
    }
    if (const DWORD code = WithRetries([&] { return RemoveFile(path); })) Fail(code, L"Cannot delete ", path);
}

}  // namespace zip::detail

namespace zip {

std::wstring UnrestoredMessage(const UnrestoredFile& file, const std::wstring& again, bool numbered) {
    std::wstring reason = win::SystemMessage(file.code);
    if (reason.empty()) reason = L"System error " + std::to_wstring(file.code);
    if (numbered) reason += L" " + win::ErrorNumber(file.code);
    const std::wstring& before = numbered ? file.beforeNumbered : file.before;
    return (before.empty() ? L"" : before + L". ") + L"Cannot put back the earlier " + text::Quoted(file.path) +
           L" after an update that was cut short: " + reason + L". Close the program that uses it" +
           (file.holders.empty() ? L"" : L" (" + file.holders + L")") + L", then " + again + L": it puts the earlier files back first";
}

}  // namespace zip

// Files in use replaced at the next restart (zip_at_restart.h): the scheduling, the test
// of whether the system still holds a run's renames, and the end of a restart cut short.
#include "updater/core/zip/zip_at_restart.h"

#include "updater/core/zip/win/aliases.h"
#include "updater/core/zip/win/at_restart.h"
#include "updater/core/zip/win/extract_support.h"
#include "updater/core/zip/win/mapped_archive.h"
#include "updater/core/zip/win/plan.h"
#include "updater/core/zip/win/recovery.h"
#include "updater/core/zip/win/transaction.h"
#include "updater/core/zip/win/writers.h"
#include "common/win/long_path.h"
#include "common/win/unique.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace zip {
namespace detail {
namespace {

constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingRenames[] = L"PendingFileRenameOperations";

// The value's strings, pairs of a source and a destination; a deletion's destination is
// empty, so the list ends at the value's size or at an empty source, not at the first
// empty string.
std::vector<std::wstring> PendingSources() {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return {};
    const win::UniqueRegKey key(raw);
    std::vector<wchar_t> data;
    for (LSTATUS status = ERROR_MORE_DATA; status == ERROR_MORE_DATA;) {
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key.get(), kPendingRenames, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_MULTI_SZ)
            return {};
        data.assign(size / sizeof(wchar_t) + 2, L'\0');
        size = static_cast<DWORD>((data.size() - 2) * sizeof(wchar_t));
        status = RegQueryValueExW(key.get(), kPendingRenames, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return {};
    }
    std::vector<std::wstring> sources;
    for (std::size_t at = 0; at < data.size() && data[at] != L'\0';) {
        std::wstring source(data.data() + at);
        at += source.size() + 1;
        at += std::wstring(data.data() + std::min(at, data.size() - 1)).size() + 1;  // its destination
        if (source.rfind(L"\\??\\", 0) == 0) source.erase(0, 4);
        sources.push_back(Upper(source));
    }
    return sources;
}

// Whether the system still holds a rename of one of the run's new files. Known by the
// run's identifier in the temporaries' names, which no other run shares: the folder may
// be named otherwise here than when the renames were scheduled (a short name, another
// drive letter for the volume), and only the administrators can add to the list.
bool Pending(const Journal& j) {
    const std::wstring mark = Upper(L"." + j.run + kTempSuffix);
    const std::vector<std::wstring> sources = PendingSources();
    return std::any_of(sources.begin(), sources.end(), [&](const std::wstring& source) {
        return source.size() >= mark.size() && source.compare(source.size() - mark.size(), mark.size(), mark) == 0;
    });
}

// CheckReplaceable without its test for programs holding the file, which is what this mode
// is for: the earlier file is looked at through a handle that asks for its attributes and
// permissions only, which no sharing mode refuses. The rest is refused as there.
void NoteEarlierFile(Item& item) {
    if (!EarlierFileThere(item.target)) return;
    const win::UniqueHandle file = OpenItself(item.target, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (!file) Fail(GetLastError(), L"Cannot replace ", item.target);
    item.hadFile = true;
    item.security = DaclOf(file.get());
    item.earlierId = IdOf(file.get());
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size)) item.earlierSize = static_cast<std::uint64_t>(size.QuadPart);
}

// The renames are the system's: it needs the administrators' rights to take them, and a
// run without them is refused before it makes a backup that a program's hold could keep
// it from deleting again.
void RefuseWithoutRights(const std::wstring& folder) {
    HKEY raw = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &raw);
    const win::UniqueRegKey key(raw);
    if (status != ERROR_SUCCESS)
        Fail(Failure::NotWritable, static_cast<DWORD>(status), L"Cannot schedule the update of ", folder,
             L" for the next restart (it needs the administrators' rights)");
    if (!HasHardLinks(folder))
        Refuse(Failure::Other, L"Cannot schedule the update of " + text::Quoted(folder) +
                                   L" for the next restart: its volume keeps no hard links, and without them an earlier file "
                                   L"that a program holds cannot be kept for an undo");
}

// The backup made as a second name of an earlier file that a program may hold open
// without sharing anything (so it is not opened for deletion first, as when placing), and
// checked afterwards to be the file the check found.
void LinkBackupOfHeld(const Item& item) {
    if (!CreateHardLinkW(win::LongPath(item.backup()).c_str(), win::LongPath(item.target).c_str(), nullptr))
        Fail(GetLastError(), L"Cannot keep the earlier ", item.target);
    const win::UniqueHandle backup = OpenItself(item.backup(), FILE_READ_ATTRIBUTES);
    if (backup && item.earlierId && IdOf(backup.get()) == item.earlierId) return;
    Refuse(Failure::InUse, L"Cannot schedule " + text::Quoted(item.target) + L": it was replaced by someone else during the update");
}

void Schedule(const MappedArchive& archive, const std::vector<Entry>& entries, const std::wstring& archiveName,
              const std::wstring& folder) {
    Plan plan = MakePlan(entries, folder, archiveName, NewRunId());
    RefuseAliases(entries, plan, folder, archiveName);
    const std::vector<std::wstring> newFolders = FoldersToCreate(plan);
    const std::set<std::wstring> missing(newFolders.begin(), newFolders.end());
    for (Item& item : plan.files)
        if (!missing.contains(text::FolderPart(item.target))) NoteEarlierFile(item);
    CheckWorkNames(plan, folder);
    CheckRoom(plan, folder);
    RefuseWithoutRights(folder);
    FolderPins pins;
    (void)pins.Pin(folder);
    for (const std::wstring& f : plan.folders)
        if (std::find(newFolders.begin(), newFolders.end(), f) == newFolders.end()) (void)pins.Pin(f);

    Transaction tx(folder, plan, newFolders, {});
    tx.RollBackIfThrows([&] {
        tx.BeginPlacing(WriteTemps(entries, plan, archive, archiveName, {}, {}));
        tx.ScheduleAtRestart();
    });
}

// Where one of the journal's files stands after a restart cut short.
enum class Standing { Placed, Placeable, Lost };

Standing StandingOf(const std::wstring& folder, const JournalFile& f, const std::wstring& run) {
    const std::wstring target = folder + f.name;
    if (!f.temp) return Standing::Lost;
    if (const win::UniqueHandle placed = OpenItself(target, FILE_READ_ATTRIBUTES); placed && IdOf(placed.get()) == f.temp)
        return Standing::Placed;
    const win::UniqueHandle temp = OpenItself(TempOf(target, run), FILE_READ_ATTRIBUTES);
    if (!temp || IdOf(temp.get()) != f.temp || (!f.hadFile && Exists(target))) return Standing::Lost;
    return Standing::Placeable;
}

// The new file renamed in through the handle that was checked to be the run's.
void PlaceNow(const std::wstring& folder, const JournalFile& f, const std::wstring& run) {
    const std::wstring target = folder + f.name, tempPath = TempOf(target, run);
    const win::UniqueHandle temp = OpenItself(tempPath, DELETE | FILE_READ_ATTRIBUTES);
    if (!temp) Fail(GetLastError(), L"Cannot replace ", target, L" to finish the update that the last restart began");
    if (IdOf(temp.get()) != f.temp)
        Refuse(Failure::InUse, L"Cannot put " + text::Quoted(target) + L" in place: it was replaced by someone else during the update");
    if (!RenameTo(temp.get(), target, f.hadFile))
        Fail(GetLastError(), L"Cannot replace ", target, L" to finish the update that the last restart began");
}

}  // namespace

bool PlaceScheduled(const std::wstring& folder, const Journal& j) {
    if (Pending(j))
        Refuse(Failure::RestartPending, L"The update of " + text::Quoted(folder) +
                                            L" is waiting for the next restart of Windows, which puts its new files in place; "
                                            L"nothing was changed");
    std::vector<Standing> standing;
    for (const JournalFile& f : j.files) standing.push_back(StandingOf(folder, f, j.run));
    const auto count = [&](Standing s) { return std::count(standing.begin(), standing.end(), s); };
    if (count(Standing::Lost) != 0 || count(Standing::Placed) == 0) return false;
    for (std::size_t i = 0; i < j.files.size(); ++i)
        if (standing[i] == Standing::Placeable) PlaceNow(folder, j.files[i], j.run);
    return true;
}

// Each file is the run's own until the restart: only its handover of the renames comes
// after the phase, and from the first one the system holds, only the run after the
// restart can finish or undo it.
void Transaction::ScheduleAtRestart() {
    for (const Item& item : plan_.files)
        if (item.hadFile) LinkBackupOfHeld(item);
    SetPhase(Phase::Scheduled);
    for (std::size_t i = 0; i < plan_.files.size(); ++i) {
        const Item& item = plan_.files[i];
        if (MoveFileExW(win::LongPath(item.temp()).c_str(), win::LongPath(item.target).c_str(),
                        MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
            continue;
        const DWORD code = GetLastError();
        finished_ = i != 0;  // with none handed over, the caller rolls the run back
        Fail(code, L"Cannot schedule ", item.target,
             i == 0 ? L" to be replaced at the next restart"
                    : L" to be replaced at the next restart; the run after the restart finishes or undoes what was scheduled");
    }
    // The restart's own clean-up, after every rename. A deletion the system refuses to take
    // leaves its file for the run after the restart, which finishes from the journal.
    for (const Item& item : plan_.files)
        if (item.hadFile) (void)MoveFileExW(win::LongPath(item.backup()).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    (void)MoveFileExW(win::LongPath(folder_ + kJournalName).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    finished_ = true;
}

}  // namespace detail

void ScheduleAtRestart(const ArchiveView& view, const FolderLock& lock) {
    const detail::RunVolume volume(lock.File());
    const detail::MappedArchive archive(Bytes{view.data, view.size});
    const std::vector<Entry> read = view.directory ? std::vector<Entry>() : archive.ReadDirectory(view.displayName);
    const std::vector<Entry>& entries = view.directory ? *view.directory : read;
    detail::RecoverKilledRun(lock.Folder(), entries);
    detail::Schedule(archive, entries, view.displayName, lock.Folder());
}

bool WaitsForRestart(const std::wstring& folder) {
    try {
        const auto text = detail::ReadJournal(folder + kJournalName);
        const auto journal = text ? detail::Parse(*text, folder) : std::nullopt;
        return journal && journal->phase == detail::Phase::Scheduled && detail::Pending(*journal);
    } catch (const win::Error&) {
        return false;  // a journal that cannot be read now is being written by a run that holds the folder
    }
}

}  // namespace zip

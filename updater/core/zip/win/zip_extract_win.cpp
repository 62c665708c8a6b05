// Extraction into an installation folder, as a transaction that a crash cannot break. Its
// stages, one file each (the file in brackets):
//
//   1. recover   a run that was killed is rolled back (or its commit finished) from its
//                journal (recovery.cpp; the journal's format and writer: journal.cpp);
//   2. plan      every name checked and mapped to a target inside the folder, clashes
//                refused (plan.cpp);
//   3. check     every existing target replaceable (its DACL noted), no file where a folder
//                goes, the volume has room (checks.cpp); no name reaching another file
//                through a short name or a link, nothing in the way of the run's own
//                temporaries and backups (aliases.cpp);
//   4. write     the journal, then each entry to a new "<target>.<run>.ardvane-new", verified and
//                flushed, on one or two threads (writers.cpp, as zip_parallel.h splits it);
//   5. place     each earlier file hard-linked as "<target>.<run>.ardvane-old", the temporary,
//                checked to be the file written, renamed over the target through its
//                handle, then the times and attributes set on the file in place;
//   6. commit    backups deleted, then the journal (5 and 6: transaction.cpp).
//
// Link and rename, because renaming over an existing name (MoveFileEx with
// MOVEFILE_REPLACE_EXISTING: one rename with ReplaceIfExists on NTFS, rename(2) under
// wine) swaps the directory entry in one step: the target's name opens the earlier file
// or the new one at every instant, and the hard link keeps the earlier file without a
// moment where its name is free. ReplaceFileW is not used: it renames the target to the
// backup name and then the replacement to the target name, and a crash between the two
// leaves the target missing (its own ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 case).
//
// The journal lists every target, whether it had an earlier file, and the folders the run
// creates, with the identity (volume and file index) of each file and folder the run may
// later put back or delete: the earlier file (which its hard-linked backup shares), each
// new file once written, each folder once made. Its first character is the phase (W
// writing, P placing, C committing; S for a run that left its renames to the next restart
// of Windows, zip_at_restart.h); each change of it, and each identity learnt, writes
// the journal anew under its temporary name and renames it over the one before. With it
// the folder alone tells each entry's state: while placing, an entry whose temporary is
// gone has been renamed in, and a backup is the run's own when its identity says so.
// Until the commit, any failure, in this run or in a killed one, is undone from it.
//
// The archive is mapped read-only. Its directory and local headers are read through a view
// of the whole file, unmapped before any write; each entry is then inflated a window at a
// time into a 1 MiB buffer. The largest entries are written on a second thread with a
// buffer and window of its own when a second core is there: while writing, the install
// holds two 2 MiB windows and two buffers of the archive's memory.
#include "updater/core/zip/zip_extract.h"

#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/win/aliases.h"
#include "updater/core/zip/win/extract_support.h"
#include "updater/core/zip/win/mapped_archive.h"
#include "updater/core/zip/win/plan.h"
#include "updater/core/zip/win/recovery.h"
#include "updater/core/zip/win/removals.h"
#include "updater/core/zip/win/transaction.h"
#include "updater/core/zip/win/writers.h"

#include "common/win/bench_trace.h"

#include <algorithm>
#include <vector>

namespace zip {

using namespace detail;

namespace {

// Everything after the lock and the recovery; `archiveName` stands for the archive in messages.
// `entries`: the archive's directory with every local header checked, read before any write.
// `remove`: files taken out in the same transaction (removals.h).
void Extract(const MappedArchive& archive, const std::vector<Entry>& entries, const std::wstring& archiveName, const std::wstring& folder,
             const Progress& progress, const StepHook& hook, const std::vector<std::wstring>& remove = {},
             const std::function<void()>& alongside = {}) {
    Plan plan = MakePlan(entries, folder, archiveName, NewRunId());
    ARDVANE_TRACE_MARK("planned");
    RefuseAliases(entries, plan, folder, archiveName);
    ARDVANE_TRACE_MARK("aliases resolved");
    const std::vector<std::wstring> newFolders = FoldersToCreate(plan);
    // While a step waits for a file a program holds for a moment, the window is told.
    const Idle checking = [&] {
        if (progress) progress(0, plan.total, L"");
    };
    CheckReplaceable(plan, newFolders, checking);
    CheckWorkNames(plan, folder);
    CheckRoom(plan, folder);
    ARDVANE_TRACE_MARK("checked");
    // The folders checked above held from here on, so that none can be swapped for a link
    // before the run has done with it; the ones the run makes are held as it makes them.
    FolderPins pins;
    (void)pins.Pin(folder);
    for (const std::wstring& f : plan.folders)
        if (std::find(newFolders.begin(), newFolders.end(), f) == newFolders.end()) (void)pins.Pin(f);
    PlanRemovals(plan, remove, folder, pins);

    Transaction tx(folder, plan, newFolders, hook);
    ARDVANE_TRACE_MARK("journal written, folders made");
    const Idle idle = [&] {
        if (progress) progress(plan.total, plan.total, L"");
    };
    tx.RollBackIfThrows([&] {
        const auto temps = WriteTemps(entries, plan, archive, archiveName, progress, hook, alongside);
        ARDVANE_TRACE_MARK("temporaries written and flushed");
        tx.BeginPlacing(temps);
        ARDVANE_TRACE_MARK("journal: placing");
        for (std::size_t i = 0; i < plan.files.size(); ++i) tx.PutInPlace(i, hook, idle);
        for (std::size_t k = 0; k < plan.removals.size(); ++k) tx.Remove(k, idle);
    });
    ARDVANE_TRACE_MARK("placed");
    tx.Commit(hook);
    ARDVANE_TRACE_MARK("committed");
    if (progress) progress(plan.total, plan.total, L"");
}

}  // namespace

void RecoverKilledRun(const FolderLock& lock, const std::vector<Entry>& entries) {
    const detail::RunVolume volume(lock.File());
    detail::RecoverKilledRun(lock.Folder(), entries);
}

// Each run below holds its volume for its whole time and looks for a killed run inside it
// (detail::RecoverKilledRun), not through the public call, which would enter the volume again.
void ExtractAll(const std::wstring& archivePath, const FolderLock& lock, const Progress& progress, const StepHook& hook) {
    const detail::RunVolume volume(lock.File());
    const MappedArchive archive(archivePath);
    const std::vector<Entry> entries = archive.ReadDirectory(archivePath);
    detail::RecoverKilledRun(lock.Folder(), entries);
    Extract(archive, entries, archivePath, lock.Folder(), progress, hook);
}

void ExtractAll(const ArchiveFile& file, const FolderLock& lock, const Progress& progress, const StepHook& hook) {
    const detail::RunVolume volume(lock.File());
    ARDVANE_TRACE_MARK("extraction starts");
    const MappedArchive archive(file.file, file.displayName);
    const std::vector<Entry> entries = archive.ReadDirectory(file.displayName);
    ARDVANE_TRACE_MARK("directory read");
    detail::RecoverKilledRun(lock.Folder(), entries);
    ARDVANE_TRACE_MARK("recovery look against the archive");
    Extract(archive, entries, file.displayName, lock.Folder(), progress, hook);
}

void ExtractAndRemove(const ArchiveFile& file, const FolderLock& lock, const std::vector<std::wstring>& remove, const Progress& progress,
                      const StepHook& hook) {
    const detail::RunVolume volume(lock.File());
    const MappedArchive archive(file.file, file.displayName);
    const std::vector<Entry> entries = archive.ReadDirectory(file.displayName);
    Extract(archive, entries, file.displayName, lock.Folder(), progress, hook, remove);
}

void ExtractAll(const ArchiveView& view, const FolderLock& lock, const Progress& progress, const StepHook& hook) {
    const detail::RunVolume volume(lock.File());
    const MappedArchive archive(Bytes{view.data, view.size});
    if (view.directory) {
        detail::RecoverKilledRun(lock.Folder(), *view.directory);
        Extract(archive, *view.directory, view.displayName, lock.Folder(), progress, hook, {}, view.alongside);
        return;
    }
    const std::vector<Entry> entries = archive.ReadDirectory(view.displayName);
    detail::RecoverKilledRun(lock.Folder(), entries);
    Extract(archive, entries, view.displayName, lock.Folder(), progress, hook, {}, view.alongside);
}

void ExtractAll(const std::wstring& archivePath, const std::wstring& folder, const Progress& progress, const StepHook& hook) {
    const FolderLock lock(folder);
    ExtractAll(archivePath, lock, progress, hook);
}

}  // namespace zip

// The transaction: the journal written before the first change, each new file put in
// place (backup, rename, stamp), and the commit; rolled back on failure.
#pragma once

#include <windows.h>

#include "updater/core/zip/zip_extract.h"
#include "updater/core/zip/win/journal.h"
#include "updater/core/zip/win/plan.h"
#include "updater/core/zip/win/recovery.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zip::detail {

// Everything this run does to the folder, in its journal from before the first change.
// A failure is undone by RollBackAfter, which says so when an earlier file cannot be put
// back; the destructor undoes (best effort, never throwing) what was neither committed
// nor rolled back, and what it cannot put back stays in the journal for the next run.
class Transaction {
public:
    Transaction(const std::wstring& folder, const Plan& plan, const std::vector<std::wstring>& newFolders, const StepHook& hook);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Every temporary is written, and these are their identities (by item): the journal
    // records them and says that placing begins.
    void BeginPlacing(const std::vector<std::optional<FileId>>& temps);

    // The earlier file kept as the backup, the new one renamed over the target, then
    // stamped. A file that had no earlier one is put in place without replacing anything:
    // one that appeared meanwhile stops the run and stays as it is. Either stops the run
    // when the earlier file or the new one is no longer the one the run checked or wrote.
    void PutInPlace(std::size_t item, const StepHook& hook, const Idle& idle);

    // A file of plan.removals renamed to its backup name, once checked to be the file the
    // plan found; the commit deletes it, a rollback renames it back.
    void Remove(std::size_t removal, const Idle& idle);

    void Commit(const StepHook& hook);

    // Instead of placing: each earlier file kept as its backup, the journal's phase
    // Scheduled, and every rename handed to the system for its next restart, then the
    // deletion of the backups and of the journal (at_restart.cpp, zip_at_restart.h).
    void ScheduleAtRestart();

    // After `error` (none: a failure that is no win::Error): every earlier file put back
    // and the journal removed; when one cannot be, throws Failure::RollbackIncomplete
    // naming it (after `error`), the journal kept. A transaction that has ended (renames
    // the system holds for its restart included) is left as it is.
    void RollBackAfter(const win::Error* error);

    // Runs `work`; when it throws, everything is put back as RollBackAfter does, and the
    // failure goes on to the caller (or the rollback's own, when it cannot finish).
    template <typename Work>
    void RollBackIfThrows(Work work) {
        try {
            work();
        } catch (const win::Error& e) {
            RollBackAfter(&e);
            throw;
        } catch (...) {
            RollBackAfter(nullptr);
            throw;
        }
    }

private:
    void SetPhase(Phase phase);
    void KeepEarlier(std::size_t item, const Idle& idle, bool links);
    [[nodiscard]] std::optional<Unrestored> Undo();

    std::wstring folder_;
    const Plan& plan_;
    Journal journal_;
    std::optional<JournalWriter> file_;
    std::vector<std::wstring> outer_;
    FolderPins made_;  // the folders this run made, held until it ends or removes them
    bool links_;       // the volume's answer, asked once a run rather than once a file
    bool finished_ = false;
};

// The entry's times and attributes as FILE_BASIC_INFO (zero: left as it is), or nothing
// when the archive gives neither.
std::optional<FILE_BASIC_INFO> StampOf(const Entry& e);

}  // namespace zip::detail

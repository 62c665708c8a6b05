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

// Called while a step waits for a file that a program holds for a moment (a virus
// scanner or an indexer opening a file just written), so that the window keeps answering.
using Idle = std::function<void()>;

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

    void SetPhase(Phase phase);

    // The earlier file kept as the backup, the new one renamed over the target, then
    // stamped. A file that had no earlier one is put in place without replacing anything:
    // one that appeared meanwhile stops the run and stays as it is.
    void PutInPlace(const Item& item, const StepHook& hook, const Idle& idle);

    void Commit(const StepHook& hook);

    // After `error`: every earlier file put back and the journal removed; when one cannot
    // be, throws Failure::RollbackIncomplete naming it (after `error`), the journal kept.
    void RollBackAfter(const std::wstring& error);

private:
    [[nodiscard]] std::optional<Unrestored> Undo();

    std::wstring folder_;
    const Plan& plan_;
    Journal journal_;
    std::optional<JournalWriter> file_;
    std::vector<std::wstring> outer_;
    std::vector<std::wstring> movedNew_;  // new files renamed in without a second name
    bool finished_ = false;
};

// The entry's times and attributes as FILE_BASIC_INFO (zero: left as it is), or nothing
// when the archive gives neither.
std::optional<FILE_BASIC_INFO> StampOf(const Entry& e);

// Names the extractor used for an entry's temporary and backup before runs carried an
// identifier are the entries' own: one left there (by an older updater) is deleted.
void FreeOlderNames(const Plan& plan);

}  // namespace zip::detail

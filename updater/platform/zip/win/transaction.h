// The transaction: the journal written before the first change, each new file put in
// place (backup, rename, stamp), and the commit; undone unless committed.
#pragma once

#include <windows.h>

#include "../zip_extract.h"
#include "journal.h"
#include "plan.h"

#include <optional>
#include <string>
#include <vector>

namespace zip::detail {

// Everything this run does to the folder, in its journal from before the first change;
// undone by the destructor unless committed. Undoing never throws: it is best effort on
// a path that is already failing, and what it cannot put back stays in the journal for
// the next run.
class Transaction {
public:
    Transaction(const std::wstring& folder, const Plan& plan, const std::vector<std::wstring>& newFolders);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void SetPhase(Phase phase);
    void Commit(const StepHook& hook);

private:
    void Undo();

    std::wstring folder_;
    Journal journal_;
    std::optional<JournalWriter> file_;
    std::vector<std::wstring> outer_;
    bool committed_ = false;
};

// The entry's times and attributes as FILE_BASIC_INFO (zero: left as it is), or nothing
// when the archive gives neither.
std::optional<FILE_BASIC_INFO> StampOf(const Entry& e);

// Backup names of the archive's own entries are the run's to use from here on: one
// already there (the user's, or an older updater's) is deleted before placing starts, so
// that while placing, every backup is this run's.
void FreeBackupNames(const Plan& plan);

// The earlier file kept as the backup, the new one renamed over the target, then stamped.
void PutInPlace(const Item& item, const StepHook& hook);

}  // namespace zip::detail

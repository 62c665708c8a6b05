// Undoing a run from its journal: the rollback of a run that failed (or was killed)
// before its commit, and the end of one killed while committing.
#pragma once

#include "updater/core/zip/zip_extract.h"
#include "updater/core/zip/win/journal.h"

#include <optional>
#include <string>
#include <vector>

namespace zip::detail {

// A file a rollback could not put back, and why (the system's code at that call).
struct Unrestored {
    std::wstring path;
    DWORD code;
};

// Undoes a run of the given phase (writing or placing), last file first: temporaries
// deleted, with the backups made for them; every file renamed in replaced by its backup
// again, or removed when its name was free; the folders the run created removed when
// empty. Only the targets the journal names and the temporaries and backups of its run
// are touched, and a backup is put back, a new file deleted or a folder removed only when
// its identity is the one the journal recorded; an earlier file is never deleted while it
// has no other name: a target found missing with its backup there is put back from the
// backup. Goes on past a file it cannot put back, and returns the first such file;
// nothing when the folder is whole again.
[[nodiscard]] std::optional<Unrestored> RollBack(const std::wstring& folder, const Journal& j);

// The two halves of RollBack: the files, then the folders (which must no longer be held
// open, FolderPins, to be removed).
[[nodiscard]] std::optional<Unrestored> RollBackFiles(const std::wstring& folder, const Journal& j);
void RemoveFolders(const std::wstring& folder, const Journal& j);

// The end of a commit: backups (and the second names of new files) deleted. When one is
// left (a program holds it), the code of the first that could not be deleted, so that the
// journal stays for the next run to finish; ERROR_SUCCESS when none is left.
[[nodiscard]] DWORD FinishCommit(const std::wstring& folder, const Journal& j, const StepHook& hook);

// What the user is told when a rollback stops at a file: the failure that started it
// (`before`, when there was one), the file, the reason, and what to do; the journal stays,
// and the next run finishes the rollback before anything else.
[[noreturn]] void ThrowUnrestored(const win::Error* before, const Unrestored& failed);

// A run killed before its commit is rolled back; one killed while committing had every
// new file in place and only its backups are deleted. Either way the journal goes last.
// A journal temporary left over was never given its name: it is deleted. A journal that
// names anything but the archive's `entries` is foreign and refused.
void RecoverKilledRun(const std::wstring& folder, const std::vector<Entry>& entries);

}  // namespace zip::detail

// Undoing a run from its journal: the rollback of a run that failed (or was killed)
// before its commit, and the end of one killed while committing.
#pragma once

#include "../zip_extract.h"
#include "journal.h"

#include <string>

namespace zip::detail {

// Undoes a run of the given phase (writing or placing): temporaries deleted, with the
// backups made for them; every file renamed in replaced by its backup again, or removed
// when its name was free; the folders the run created removed when empty. Returns the
// first target that could not be put back, empty when the folder is whole again.
std::wstring RollBack(const std::wstring& folder, const Journal& j);

void DeleteBackups(const std::wstring& folder, const Journal& j, const StepHook& hook);

// A run killed before its commit is rolled back; one killed while committing had every
// new file in place and only its backups are deleted. Either way the journal goes last.
void RecoverKilledRun(const std::wstring& folder);

}  // namespace zip::detail

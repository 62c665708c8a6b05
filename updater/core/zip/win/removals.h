// Files a run takes out of the folder in the same transaction as it places the archive's:
// an undo of a deployment removes what that deployment added. A removal is a placing
// without a new file: the file is renamed to its backup name while placing, the backup
// deleted at the commit and renamed back by a rollback, so the journal, the recovery of a
// killed run and the commit treat it as a replaced file whose new file never came.
#pragma once

#include "updater/core/zip/win/extract_support.h"
#include "updater/core/zip/win/plan.h"

#include <string>
#include <vector>

namespace zip::detail {

// The files of `names` (relative, "\" separators) that are in `folder` now, as items of
// `plan.removals` with their identities; every folder on the way held in `pins` (a link
// there is refused). A name that the archive places too, or that leads outside the folder,
// is refused; one with no file is left out; a folder, a link, or a read-only, hidden or
// system file in its place is refused, as a replaced one would be.
void PlanRemovals(Plan& plan, const std::vector<std::wstring>& names, const std::wstring& folder, FolderPins& pins);

}  // namespace zip::detail

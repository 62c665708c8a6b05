// Files in use replaced at the next restart of Windows: the deployment program's answer to
// a host that cannot be closed (--if-in-use restart). The window never schedules anything.
//
// Everything ExtractAll checks and writes is done now, up to every new file flushed beside
// its target and verified; each earlier file gets its backup (a second name, so that a
// restart cut short can still be undone); then, instead of renaming the new files in, the
// run hands the renames to the system (MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT, which
// needs the administrators' rights), followed by the deletion of the backups and, last, of
// the journal. The journal says so (phase Scheduled) before the first rename is handed
// over. Until the restart the targets are not touched: the running host keeps its runtime.
//
// What the journal's next reader does with such a run (RecoverKilledRun, Install):
//   - while the system still holds one of its renames, nothing: every install of that
//     folder is refused with Failure::RestartPending, so nothing is scheduled twice and no
//     other run's journal can be there when the restart deletes the journal by its name;
//   - after a restart that did them all, there is nothing left to read;
//   - after one cut short (or renames the administrator took back), the run is finished
//     from the journal when its new files can still be told by their identities, and
//     otherwise rolled back, with the checks every recovery makes: a file put under a
//     temporary's name by someone else is never renamed in.
#pragma once

#include "updater/core/zip/zip_extract.h"

#include <string>

namespace zip {

// As ExtractAll from memory, up to the renames, which wait for the restart; files that
// programs hold open are expected. Throws as ExtractAll does (nothing then waits for the
// restart); after the first rename was handed over, a failure leaves the journal for the
// run after the restart.
void ScheduleAtRestart(const ArchiveView& archive, const FolderLock& lock);

// Whether `folder` holds the journal of a run whose renames the system still holds for
// its next restart. Only reads.
[[nodiscard]] bool WaitsForRestart(const std::wstring& folder);

}  // namespace zip

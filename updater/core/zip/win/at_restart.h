// The recovery's half of a run scheduled for the restart (zip_at_restart.h).
#pragma once

#include "updater/core/zip/win/journal.h"

#include <string>

namespace zip::detail {

// A journal of phase Scheduled: refused (Failure::RestartPending) while the system holds
// one of its renames; otherwise the new files the restart did not rename in are renamed
// in now, when each is still the file the run wrote (its identity), and true is returned:
// what is left is the commit's end (FinishCommit). False when one of them is gone or not
// the run's, or when none was renamed in: then the run is to be rolled back.
[[nodiscard]] bool PlaceScheduled(const std::wstring& folder, const Journal& j);

}  // namespace zip::detail

// The writers: every entry inflated into its temporary beside its target, verified and
// flushed, the largest ones on a second thread when a second core is there.
#pragma once

#include "../zip_archive.h"
#include "../zip_extract.h"
#include "mapped_archive.h"
#include "plan.h"

#include <string>
#include <vector>

namespace zip::detail {

// Every temporary written; an error of either thread is thrown once both have stopped,
// this thread's first.
void WriteTemps(const std::vector<Entry>& entries, const Plan& plan, const MappedArchive& archive, const std::wstring& archivePath,
                const Progress& progress);

}  // namespace zip::detail

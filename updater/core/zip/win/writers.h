// The writers: every entry inflated into its temporary beside its target, verified and
// flushed, the largest ones on a second thread when a second core is there.
#pragma once

#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/zip_extract.h"
#include "updater/core/zip/win/mapped_archive.h"
#include "updater/core/zip/win/plan.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zip::detail {

// Every temporary written; an error of either thread is thrown once both have stopped,
// this thread's first. `hook` is told Writing and Written on the thread that writes.
// Returns each temporary's identity, taken from the handle that created it, by item.
// `alongside`, when given, runs on this thread before its own entries (ArchiveView's).
std::vector<std::optional<FileId>> WriteTemps(const std::vector<Entry>& entries, const Plan& plan, const MappedArchive& archive,
                                              const std::wstring& archivePath, const Progress& progress, const StepHook& hook,
                                              const std::function<void()>& alongside = {});

}  // namespace zip::detail

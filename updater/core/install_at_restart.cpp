// The install sequence's form for files in use replaced at the next restart (install_core.h).
#include "updater/core/install_core.h"

#include "updater/core/zip/zip_at_restart.h"
#include "updater/core/zip/zip_extract.h"

namespace ardvane {

InstallResult ScheduleInstallAtRestart(const std::wstring& folder, const Payload& payload) {
    if (!HoldsHost(folder)) return InstallResult::NoHost;
    const zip::FolderLock lock(folder);
    zip::ScheduleAtRestart(zip::ArchiveView{payload.Archive().data, payload.Archive().size, payload.Name(), &payload.Entries()}, lock);
    return InstallResult::Scheduled;
}

bool WaitsForRestart(const std::wstring& folder) { return zip::WaitsForRestart(folder); }

}  // namespace ardvane

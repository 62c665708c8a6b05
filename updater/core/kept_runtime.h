// The runtime a deployment replaced, kept so that an administrator can put it back: the
// earlier files of an installation as one ZIP archive, deflated, whose comment is the
// manifest (the folder, the names the install added, and the name, size and CRC-32 of each
// file it installed). Where the archive lies and who may have written it is the
// deployment program's business (updater/deploy/kept_store.h); this is what it holds and
// how it is put back.
#pragma once

#include "updater/core/install_core.h"
#include "updater/core/install_observer.h"
#include "updater/core/zip/zip_archive.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace ardvane {

struct KeptManifest {
    std::wstring folder;                // the installation, full path ending in "\"
    std::vector<std::wstring> added;    // relative, "\" separators: no file of the name was there before
    std::vector<std::wstring> folders;  // relative, parents first: the folders that were not there before
    std::vector<zip::Entry> installed;  // name, size and CRC-32 of each file the deployment installed
};

// What was kept: the files and their bytes before and after deflating.
struct KeptSize {
    std::size_t files = 0;
    std::uint64_t bytes = 0, compressed = 0;
};

// Writes to `file` (open for writing, empty) every file of the payload that is in `folder`
// now, deflated, and the manifest of an install of `payload` there. Throws win::Error
// naming the file it could not read (Failure::InUse when another program locks it) or
// `displayName` when it could not write.
KeptSize WriteKeptArchive(HANDLE file, const std::wstring& displayName, const std::wstring& folder, const Payload& payload);

// The manifest in the comment of the kept archive open as `file`; nothing when there is
// none or it is damaged.
[[nodiscard]] std::optional<KeptManifest> ReadKeptManifest(HANDLE file);

struct Restored {
    enum Result { Done, NoHost, Changed } result;
    std::wstring changed;  // with Changed: the first file that is no longer what was installed
};

// Puts the kept runtime back as an install does (the folder's lock, the recovery of a run
// that was cut short, the same checks, all or nothing): only when the folder still holds
// every file the manifest says was installed, with its size and CRC-32; then in one
// transaction the kept archive's files are put in place and the files the install added
// are removed; then the folders it made are removed when they are empty. Otherwise
// nothing is written and the first file that differs is named.
// Throws as Install does.
[[nodiscard]] Restored RestoreKept(HANDLE kept, const std::wstring& keptName, const KeptManifest& manifest, InstallObserver& observer);

}  // namespace ardvane

// The install sequence, without any window or console: the updater's window
// (updater/window/) and the unattended deployment program (updater/deploy/) each call it
// and only show what it reports.
//
//   1. host check   the folder holds the host executable, or nothing is done;
//   2. lock         the folder is this run's alone: a second install of it is refused;
//   3. recovery     a run that was killed in this folder is rolled back (or finished);
//   4. staging      (the window only) the archive's copy created next to the updater;
//   5. extraction   plan, checks, writing and placing, all or nothing (zip/zip_extract.h),
//                   from the archive in memory; the window's thread writes the staged
//                   copy while the second writer starts, and nothing is placed before
//                   the copy is whole (a failure to write it rolls the run back);
//   6. the result.
//
// The lock comes first so that two installs never see each other's half-done work, and
// the recovery before the staging so that a staging failure never leaves a half-placed
// folder waiting for the next run.
#pragma once

#include "updater/core/failure.h"
#include "updater/core/install_observer.h"
#include "updater/core/zip/zip_archive.h"

#include "common/win/own_module.h"
#include "common/win/system_error.h"
#include "common/win/unique.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ardvane {

// The archive a program carries, its directory read once: what a front end needs to know
// of it before and while it installs.
class Payload {
public:
    // The archive embedded in this program (payload.h); `name` stands for it in messages.
    [[nodiscard]] static Payload Embedded(std::wstring name);
    Payload(win::RawResource archive, std::wstring name);

    [[nodiscard]] const win::RawResource& Archive() const { return archive_; }
    [[nodiscard]] const std::wstring& Name() const { return name_; }
    // Why the archive cannot be read ("This program carries no archive", or the reader's
    // reason); empty when it can.
    [[nodiscard]] const std::wstring& Damage() const { return damage_; }
    // What its entries hold uncompressed; 0 when it cannot be read.
    [[nodiscard]] std::uint64_t ContentBytes() const { return content_; }
    // The entries in central-directory order, every local header checked. Throws a
    // win::Error of kind Failure::ArchiveDamaged, naming the archive, when it cannot be read.
    [[nodiscard]] const std::vector<zip::Entry>& Entries() const;

private:
    win::RawResource archive_;
    std::wstring name_;
    std::vector<zip::Entry> entries_;
    std::wstring damage_;
    std::uint64_t content_ = 0;
};

// The window's copy of the archive next to it, in two steps. `create` makes the file at
// `stagedPath`, always a new one, and gives it back open, shared for reading only, so that
// nobody can write, replace, rename or delete it until the install is over; an empty
// handle when it cannot be created. `write` writes the whole archive into it, telling
// `written` the bytes written so far; false when it could not (the file is then deleted
// through the handle).
struct StageArchive {
    std::function<win::UniqueHandle(const std::wstring& stagedPath)> create;
    std::function<bool(HANDLE staged, const std::function<void(std::uint64_t written)>& written)> write;
    explicit operator bool() const { return create && write; }
};

struct InstallRequest {
    std::wstring folder;  // the installation folder, with its trailing backslash
    const Payload& payload;
    // The window stages the archive next to it; either way the archive is extracted
    // straight from memory, and without `stage` nothing is written elsewhere.
    StageArchive stage = {};
    std::wstring stagedPath = {};
    std::wstring stagedName = {};  // shown while staging
};

enum class InstallResult { Installed, NoHost, StagingFailed, Scheduled /* ScheduleInstallAtRestart's */ };

// Runs the sequence above. The two refusals before anything is written come back as
// results; every other failure is thrown as win::Error (the folder is then as it was
// before the call, or the message says what could not be put back).
[[nodiscard]] InstallResult Install(const InstallRequest& request, InstallObserver& observer);

[[nodiscard]] bool HoldsHost(const std::wstring& folder);

// Whether an install that was cut short (killed, or the power lost) left its journal in
// `folder`: its files may then match the archive by chance while its backups and journal
// stay behind. Only reads.
[[nodiscard]] bool HoldsKilledRun(const std::wstring& folder);

// Takes the folder's lock and rolls back (or finishes) the install that was cut short
// there, as Install does first; throws as Install does.
void RecoverKilledRun(const std::wstring& folder, const Payload& payload);

// For files in use that cannot be let go (the deployment's --if-in-use restart): the
// host check, the lock and the recovery as Install does them, then every new file written
// beside its target and its rename handed to the system for the next restart
// (zip/zip_at_restart.h). Needs the administrators' rights; throws as Install does.
[[nodiscard]] InstallResult ScheduleInstallAtRestart(const std::wstring& folder, const Payload& payload);

// Whether an earlier run's new files in `folder` wait for the next restart of Windows (the
// system still holds their renames). Only reads.
[[nodiscard]] bool WaitsForRestart(const std::wstring& folder);

// The kind of a failure that Install, FolderMatches or Payload::Entries threw.
[[nodiscard]] Failure FailureOf(const win::Error& error);

// A failure's message as a log gives it: each of the system's texts followed by its error
// number, and a rollback that stopped at a file telling the reader to start again as
// `again` says ("run the deployment again") where the window's message says "press
// Install Patch again".
[[nodiscard]] std::wstring LoggedMessage(const win::Error& error, const std::wstring& again);

// True when every file entry of the payload is in `folder` with its size and CRC-32, and
// every folder entry is a folder there. Only reads; nothing is locked or written. Throws
// as Payload::Entries does.
[[nodiscard]] bool FolderMatches(const std::wstring& folder, const Payload& payload);

// Whether `folder` holds the entry as the archive has it: a file of its size and CRC-32, or
// a folder. Only reads.
[[nodiscard]] bool HoldsEntry(const std::wstring& folder, const zip::Entry& entry);

// The full paths of the payload's files that exist in `folder` now (the files a program
// may hold open there).
[[nodiscard]] std::vector<std::wstring> ExistingTargets(const std::wstring& folder, const Payload& payload);

}  // namespace ardvane

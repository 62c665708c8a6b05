// The install sequence, without any window or console: the updater's window and the
// unattended deployment program (deploy/) each call it and only show what it reports.
//
//   1. host check   the folder holds the host executable, or nothing is done;
//   2. lock         the folder is this run's alone: a second install of it is refused;
//   3. recovery     a run that was killed in this folder is rolled back (or finished);
//   4. staging      (the window only) the archive written next to the updater;
//   5. extraction   plan, checks, writing and placing, all or nothing (platform/zip);
//   6. the result.
//
// The lock comes first so that two installs never see each other's half-done work, and
// the recovery before the staging so that a staging failure never leaves a half-placed
// folder waiting for the next run.
#pragma once

#include "common/win/own_module.h"
#include "common/win/system_error.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ardvane {

// Told what the install is doing; every call comes on the thread that runs the install,
// which is free to pump window messages in it. Nothing can be stopped from here.
class InstallObserver {
public:
    virtual ~InstallObserver() = default;
    // The folder holds the host; nothing has been written yet.
    virtual void Starting() {}
    // Staging writes the archive in parts: before, after each part (the bytes written so
    // far) and once done, whether it succeeded or not.
    virtual void Staging(const std::wstring& /*stagedName*/) {}
    virtual void StagingWritten(std::uint64_t /*written*/) {}
    virtual void Staged() {}
    // The extractor's progress report (platform/zip/zip_extract.h).
    virtual void Extracting(std::uint64_t /*done*/, std::uint64_t /*total*/, const std::wstring& /*entry*/) {}
};

// Writes the archive to `stagedPath`, telling `written` the bytes written so far; false
// when it could not be written whole.
using StageArchive = std::function<bool(const std::wstring& stagedPath, const std::function<void(std::uint64_t written)>& written)>;

struct InstallRequest {
    std::wstring folder;       // the installation folder, with its trailing backslash
    win::RawResource archive;  // the payload, where the loader mapped it
    std::wstring archiveName;  // how messages name the archive
    // The window stages the archive and extracts from that file; without `stage` the
    // archive is extracted straight from memory and nothing is written elsewhere.
    StageArchive stage;
    std::wstring stagedPath;
    std::wstring stagedName;  // shown while staging
};

enum class InstallResult { Installed, NoHost, StagingFailed };

// Runs the sequence above. The two refusals before anything is written come back as
// results; every other failure is thrown as win::Error (the folder is then as it was
// before the call, or the message says what could not be put back).
[[nodiscard]] InstallResult Install(const InstallRequest& request, InstallObserver& observer);

[[nodiscard]] bool HoldsHost(const std::wstring& folder);

// What went wrong, as far as a caller that must sort failures needs to know.
enum class Failure { Other, ArchiveDamaged, NotWritable, NoRoom, InUse, FolderBusy };
[[nodiscard]] Failure FailureOf(const win::Error& error);

// True when every file entry of the archive is in `folder` with its size and CRC-32, and
// every folder entry is a folder there. Only reads; nothing is locked or written. Throws
// win::Error when the archive cannot be read.
[[nodiscard]] bool FolderMatchesArchive(const std::wstring& folder, const win::RawResource& archive, const std::wstring& archiveName);

// The payload embedded in this module: the archive where the loader mapped it (empty when
// there is none) and its entries' uncompressed total (0 when the archive cannot be read;
// the extraction reports it then).
struct EmbeddedPayload {
    win::RawResource archive;
    std::uint64_t content = 0;
};
[[nodiscard]] EmbeddedPayload FindEmbeddedPayload(const wchar_t* resourceName);

}  // namespace ardvane

// Keeps the window alive while Install Patch runs on the GUI thread. Writing the payload
// takes seconds on a fast disk and much longer on a slow one or under a virus scanner;
// without this the window stops answering, the system offers to kill it, and a user who
// agrees leaves a half-written installation behind.
//
// For its lifetime the command owns the window: the list, the path edit and Install Patch
// are disabled, closing is refused, and input aimed at a disabled control is dropped (the
// system does that for real input; messages posted by other programs need it done here).
// Between chunks it shows the bytes written out of the staged archive plus its content,
// and the name of the file being written, and lets the window paint and answer
// (Application->ProcessMessages()). Log-off and shutdown are refused meanwhile, with the
// reason shown by the system (platform/vcl/shutdown_block.h). The
// window is brought up to date by time, about ten times a second and at the end, not on
// every chunk: under a slow machine each update costs milliseconds, and an update per
// MiB made the window, not the writing, the larger part of an install.
#pragma once

#include "common/win/own_module.h"
#include "platform/vcl/shutdown_block.h"

#include <cstdint>
#include <optional>
#include <string>

class TForm3;

namespace ardvane {

class InstallProgress {
public:
    // `stagedBytes`: the archive written next to the updater; `contentBytes`: what its
    // entries hold uncompressed, when known in advance (0 when not: the first report of
    // the extraction gives it).
    InstallProgress(TForm3& form, std::uint64_t stagedBytes, std::uint64_t contentBytes);
    // Leaves the window as a finished command would; the controls follow the path again.
    ~InstallProgress();
    InstallProgress(const InstallProgress&) = delete;
    InstallProgress& operator=(const InstallProgress&) = delete;

    // Staging writes the archive in parts: before, after each part (the bytes written so
    // far) and once done.
    void Staging(const std::wstring& stagedName);
    void StagingWritten(std::uint64_t written);
    void Staged();
    // The extractor's progress report (platform/zip/zip_extract.h).
    void Extracting(std::uint64_t done, std::uint64_t total, const std::wstring& entry);
    // Hides the bar and the name, before the closing message is shown.
    void Hide();

private:
    // Shows `done` and `entry` when the last update is old enough or `now` asks for it.
    void Update(std::uint64_t done, const std::wstring& entry, bool now);
    void Show(std::uint64_t done, const std::wstring& entry);
    void SetControlsEnabled(bool enabled);

    TForm3& form_;
    std::uint64_t staged_;
    std::uint64_t total_;
    std::wstring shownEntry_;
    bool visible_ = false;
    bool endShown_ = false;
    std::uint64_t lastShown_ = 0;  // GetTickCount64 of the last update; 0: none yet
    // Log-off and shutdown wait for the command's end.
    std::optional<vcl::ShutdownBlock> shutdownBlock_;
};

// The payload embedded in this module: the archive where the loader mapped it (empty when
// there is none) and its entries' uncompressed total (0 when the archive cannot be read;
// the extraction reports it then).
struct EmbeddedPayload {
    win::RawResource archive;
    std::uint64_t content = 0;
};
[[nodiscard]] EmbeddedPayload FindEmbeddedPayload(const wchar_t* resourceName);

}  // namespace ardvane

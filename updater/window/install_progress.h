// Keeps the window alive while Install Patch runs on the window's thread. Writing the
// payload takes seconds on a fast disk and much longer on a slow one or under a virus
// scanner; without this the window stops answering, the system offers to kill it, and a
// user who agrees leaves a half-written installation behind.
//
// For its lifetime the command owns the window: the list, the path edit and Install Patch
// are disabled, closing is refused, and input aimed at a disabled control is dropped (the
// system does that for real input; messages posted by other programs need it done here).
// Between chunks it shows the bytes written out of the staged archive plus its content,
// and the name of the file being written, and lets the window paint and answer.
//
// The window is brought up to date by time, about ten times a second and at the end, not
// on every chunk: under a slow machine each update costs milliseconds, and an update per
// MiB made the window, not the writing, the larger part of an install.
//
// Portable: the window and the clock come in from outside, so that the logic is tested
// natively with a fake window and a clock the test sets.
#pragma once

#include "updater/core/install_observer.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ardvane {

// What the progress view needs of the window (the form implements it).
class InstallWindow {
public:
    // Begin: the list, the path edit and Install Patch disabled, closing and a second
    // command refused, the hourglass shown. End: the hourglass gone, then the controls
    // follow the path again and the focus is back.
    virtual void BeginInstall() = 0;
    virtual void EndInstall() = 0;
    // The bar (in its own units), the name above it, and both shown or hidden.
    virtual void SetProgressRange(int max) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void SetProgressEntry(const std::wstring& entry) = 0;
    virtual void SetProgressVisible(bool visible) = 0;
    // Lets the window paint and answer before the install goes on.
    virtual void ProcessMessages() = 0;

protected:
    ~InstallWindow() = default;
};

// The install core's observer itself: the window is taken when the install starts (the
// folder holds the host), not before, so that a refusal's box shows over the window as it was.
class InstallProgress : public InstallObserver {
public:
    // `stagedBytes`: the archive written next to the updater; `contentBytes`: what its
    // entries hold uncompressed, when known in advance (0 when not: the first report of
    // the extraction gives it).
    // `clock`: milliseconds from any fixed start (the window passes GetTickCount64).
    using Clock = std::function<std::uint64_t()>;
    InstallProgress(InstallWindow& window, std::uint64_t stagedBytes, std::uint64_t contentBytes, Clock clock);
    // Gives the window back (End) if the install took it.
    ~InstallProgress() override;
    InstallProgress(const InstallProgress&) = delete;
    InstallProgress& operator=(const InstallProgress&) = delete;

    // Takes the window for the command: BeginInstall, an empty bar.
    void Starting() override;
    void Staging(const std::wstring& stagedName) override;
    void StagingWritten(std::uint64_t written) override;
    void Staged() override;
    void Extracting(std::uint64_t done, std::uint64_t total, const std::wstring& entry) override;
    // Hides the bar and the name, before the closing message is shown.
    void Hide();
    // Leaves the window as a finished command would; the controls follow the path again.
    void End();

private:
    // Shows `done` and `entry` when the last update is old enough or `now` asks for it.
    void Update(std::uint64_t done, const std::wstring& entry, bool now);
    void Show(std::uint64_t done, const std::wstring& entry);

    InstallWindow& window_;
    bool began_ = false;
    std::uint64_t staged_;
    std::uint64_t total_;
    std::wstring shownEntry_;
    bool visible_ = false;
    bool endShown_ = false;
    Clock clock_;
    std::uint64_t lastShown_ = 0;  // the clock at the last update
    bool shownOnce_ = false;
};

}  // namespace ardvane

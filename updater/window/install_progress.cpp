#include "updater/window/install_progress.h"
#include "common/win/bench_trace.h"

#include <algorithm>
#include <climits>

namespace ardvane {

namespace {

// How often the window is brought up to date while the install writes: often enough to
// look smooth and to answer well within a second, rarely enough to cost nothing.
constexpr std::uint64_t kUpdateIntervalMs = 100;

// The bar counts KiB so that any realistic payload fits its 32-bit range.
int BarUnits(std::uint64_t bytes) { return static_cast<int>(std::min<std::uint64_t>(bytes / 1024, INT_MAX)); }

}  // namespace

InstallProgress::InstallProgress(InstallWindow& window, std::uint64_t stagedBytes, std::uint64_t contentBytes, Clock clock)
    : window_(window), staged_(stagedBytes), total_(stagedBytes + contentBytes), clock_(std::move(clock)) {}

InstallProgress::~InstallProgress() { End(); }

void InstallProgress::Starting() {
    if (began_) return;
    window_.BeginInstall();
    began_ = true;
    window_.SetProgressRange(BarUnits(total_));
    window_.SetProgressPosition(0);
}

void InstallProgress::End() {
    if (!began_) return;
    Hide();
    window_.EndInstall();
    began_ = false;
}

void InstallProgress::Hide() {
    window_.SetProgressVisible(false);
    window_.SetProgressPosition(0);
    window_.SetProgressEntry(L"");
    shownEntry_.clear();
    visible_ = false;
}

void InstallProgress::Update(std::uint64_t done, const std::wstring& entry, bool now) {
    if (!now && shownOnce_ && clock_() - lastShown_ < kUpdateIntervalMs) return;
    Show(done, entry);
    lastShown_ = clock_();  // after the update, which may have taken its time
    shownOnce_ = true;
}

void InstallProgress::Show(std::uint64_t done, const std::wstring& entry) {
    ARDVANE_TRACE_SPAN("window redrawn and its messages answered");
    if (entry != shownEntry_) {
        window_.SetProgressEntry(entry);
        shownEntry_ = entry;
    }
    window_.SetProgressPosition(BarUnits(done));
    if (!visible_) {
        window_.SetProgressVisible(true);
        visible_ = true;
    }
    window_.ProcessMessages();
}

void InstallProgress::Staging(const std::wstring& stagedName) { Update(0, stagedName, true); }

void InstallProgress::StagingWritten(std::uint64_t written) { Update(written, shownEntry_, false); }

void InstallProgress::Staged() { Update(staged_, shownEntry_, true); }

void InstallProgress::Extracting(std::uint64_t done, std::uint64_t total, const std::wstring& entry) {
    if (staged_ + total != total_) {
        total_ = staged_ + total;
        window_.SetProgressRange(BarUnits(total_));
    }
    // The full bar is shown once, however many empty entries come after the last byte.
    const bool end = done == total && !endShown_;
    endShown_ = endShown_ || end;
    Update(staged_ + done, entry, end);
}

}  // namespace ardvane

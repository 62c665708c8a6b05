#include "InstallProgress.h"

#include "MainUnit.h"

#include "platform/zip/zip_archive.h"

#include <windows.h>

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

EmbeddedPayload FindEmbeddedPayload(const wchar_t* resourceName) {
    EmbeddedPayload payload;
    payload.archive = win::FindRawResource(resourceName);
    if (!payload.archive) return payload;
    try {
        for (const zip::Entry& entry : zip::ReadCentralDirectory({payload.archive.data, payload.archive.size}))
            payload.content += entry.size;
    } catch (const zip::Error&) {
        payload.content = 0;  // the extraction will refuse the archive with the reason
    }
    return payload;
}

InstallProgress::InstallProgress(TForm3& form, std::uint64_t stagedBytes, std::uint64_t contentBytes)
    : form_(form), staged_(stagedBytes), total_(stagedBytes + contentBytes) {
    shutdownBlock_.emplace(form_.Handle(), L"Installing the browser runtime");
    form_.Installing = true;
    SetControlsEnabled(false);
    form_.ProgressBar1->SetMax(BarUnits(total_));
    form_.ProgressBar1->SetPosition(0);
}

InstallProgress::~InstallProgress() {
    Hide();
    form_.Installing = false;
    SetControlsEnabled(true);
    form_.Action1->Update();
    form_.RestoreFocus();  // the focused control was disabled and lost the focus
}

void InstallProgress::SetControlsEnabled(bool enabled) {
    form_.ListBox1->SetEnabled(enabled);
    form_.fpath->SetEnabled(enabled);  // with its browse button
    if (!enabled) form_.Action1->SetEnabled(false);
}

void InstallProgress::Hide() {
    vcl::SetVisible(*form_.ProgressBar1, false);
    vcl::SetVisible(*form_.ProgressEntry, false);
    form_.ProgressBar1->SetPosition(0);
    form_.ProgressEntry->SetCaption(L"");
    shownEntry_.clear();
    visible_ = false;
}

void InstallProgress::Update(std::uint64_t done, const std::wstring& entry, bool now) {
    const std::uint64_t tick = GetTickCount64();
    if (!now && lastShown_ != 0 && tick - lastShown_ < kUpdateIntervalMs) return;
    Show(done, entry);
    lastShown_ = GetTickCount64();
}

void InstallProgress::Show(std::uint64_t done, const std::wstring& entry) {
    if (entry != shownEntry_) {
        form_.ProgressEntry->SetCaption(entry);
        shownEntry_ = entry;
    }
    form_.ProgressBar1->SetPosition(BarUnits(done));
    if (!visible_) {
        vcl::SetVisible(*form_.ProgressEntry, true);
        vcl::SetVisible(*form_.ProgressBar1, true);
        visible_ = true;
    }
    vcl::Application->ProcessMessages();
}

void InstallProgress::Staging(const std::wstring& stagedName) { Update(0, stagedName, true); }

void InstallProgress::StagingWritten(std::uint64_t written) { Update(written, shownEntry_, false); }

void InstallProgress::Staged() { Update(staged_, shownEntry_, true); }

void InstallProgress::Extracting(std::uint64_t done, std::uint64_t total, const std::wstring& entry) {
    if (staged_ + total != total_) {
        total_ = staged_ + total;
        form_.ProgressBar1->SetMax(BarUnits(total_));
    }
    // The full bar is shown once, however many empty entries come after the last byte.
    const bool end = done == total && !endShown_;
    endShown_ = endShown_ || end;
    Update(staged_ + done, entry, end);
}

}  // namespace ardvane

// The Install Patch command: the one place where the window changes an installation. The
// install sequence itself (install_core.h) knows no window; this file starts it on the
// chosen folder, shows its progress and answers with the closing message.
#include <windows.h>
#include <shellapi.h>  // HDROP, which the path edit's header uses

#include "updater/window/install_progress.h"
#include "updater/window/MainUnit.h"
#include "updater/core/payload.h"
#include "updater/core/install_core.h"

#include "common/text/path_rules.h"
#include "common/win/own_module.h"
#include "updater/platform/pathedit/path_text.h"

#include <optional>
#include <string>

namespace {

constexpr wchar_t kNoHost[] = L"Could not find existing Quillmere executable";
constexpr wchar_t kStagingFailed[] = L"An Error occured extracting archived files";
constexpr wchar_t kFinished[] = L"Finished updating files..";

// The window's side of one install: from the moment the folder is known to hold the host,
// the hourglass and the progress view (which disables the controls) until the end. The
// check that refuses the folder shows its box over the window as it was before the click.
class WindowInstall : public ardvane::InstallObserver {
public:
    WindowInstall(ardvane::InstallWindow& window, const ardvane::EmbeddedPayload& payload) : window_(window), payload_(payload) {}

    void Starting() override {
        progress_.emplace(window_, payload_.archive.size, payload_.content);
        hourglass_.emplace();
    }
    void Staging(const std::wstring& stagedName) override { progress_->Staging(stagedName); }
    void StagingWritten(std::uint64_t written) override { progress_->StagingWritten(written); }
    void Staged() override { progress_->Staged(); }
    void Extracting(std::uint64_t done, std::uint64_t total, const std::wstring& entry) override {
        progress_->Extracting(done, total, entry);
    }
    // The closing message of a finished install comes while the window is still the
    // command's; a refusal's after the window is given back.
    void Finish(ardvane::InstallResult result) {
        if (result == ardvane::InstallResult::Installed) {
            progress_->Hide();
            vcl::ShowMessage(kFinished);
            return;
        }
        hourglass_.reset();
        progress_.reset();
        vcl::ShowMessage(result == ardvane::InstallResult::NoHost ? kNoHost : kStagingFailed);
    }

private:
    ardvane::InstallWindow& window_;
    const ardvane::EmbeddedPayload& payload_;
    std::optional<ardvane::InstallProgress> progress_;
    std::optional<vcl::HourGlass> hourglass_;  // destroyed first: the cursor comes back before the controls
};

}  // namespace

// Errors of the install are not caught here: the default error box shows them, with the
// file concerned and the reason, once the window is given back; the installation is as it
// was before the click, unless the message names an earlier file that could not be put back
// (a program opened it meanwhile), which the next Install Patch puts back first.
void TForm3::Action1Execute(vcl::TObject* /*Sender*/) {
    // While it writes, the window answers messages, so a second click can arrive.
    if (Installing) return;
    InstallInto(text::FolderPart(fpath->FileName()));
}

// The window stays responsive throughout (install_progress.h) but refuses to close or to
// take another command until the closing message has been answered.
void TForm3::InstallInto(const std::wstring& folder) {
    const ardvane::EmbeddedPayload payload = ardvane::FindEmbeddedPayload(ardvane::kPayloadResource);
    const std::wstring updaterFolder = win::ProgramFolder();
    ardvane::InstallRequest request;
    request.folder = folder;
    request.archive = payload.archive;
    request.archiveName = ardvane::kStagedName;
    request.stage = [&payload](const std::wstring& staged, const std::function<void(std::uint64_t)>& written) {
        return UnloadFiles(payload.archive, staged, written);
    };
    request.stagedPath = updaterFolder.empty() ? std::wstring() : updaterFolder + ardvane::kStagedName;
    request.stagedName = ardvane::kStagedName;
    WindowInstall install(*this, payload);
    install.Finish(ardvane::Install(request, install));
}

void TForm3::BeginInstall() {
    shutdownBlock_.emplace(Handle(), L"Installing the browser runtime");
    Installing = true;
    ListBox1->SetEnabled(false);
    fpath->SetEnabled(false);  // with its browse button
    Action1->SetEnabled(false);
}

void TForm3::EndInstall() {
    Installing = false;
    ListBox1->SetEnabled(true);
    fpath->SetEnabled(true);
    Action1->Update();
    RestoreFocus();  // the focused control was disabled and lost the focus
    shutdownBlock_.reset();
}

void TForm3::SetProgressRange(int max) { ProgressBar1->SetMax(max); }
void TForm3::SetProgressPosition(int position) { ProgressBar1->SetPosition(position); }
void TForm3::SetProgressEntry(const std::wstring& entry) { ProgressEntry->SetCaption(entry); }

void TForm3::SetProgressVisible(bool visible) {
    vcl::SetVisible(*ProgressEntry, visible);
    vcl::SetVisible(*ProgressBar1, visible);
}

void TForm3::ProcessMessages() { vcl::Application->ProcessMessages(); }

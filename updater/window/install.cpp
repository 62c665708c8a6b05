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
#include "common/win/bench_trace.h"
#include "common/win/own_module.h"

#include <string>

namespace {

constexpr wchar_t kNoHost[] = L"Could not find existing Quillmere executable";
constexpr wchar_t kStagingFailed[] = L"An Error occured extracting archived files";
constexpr wchar_t kFinished[] = L"Finished updating files..";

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
//
// The progress view is the core's observer: it takes the window once the folder is known to
// hold the host, so a refusal shows its box over the window as it was before the click.
// The closing message of a finished install comes while the window is still the
// command's; a refusal's after the window is given back. On an error the view gives the
// window back as it goes, before the error box.
void TForm3::InstallInto(const std::wstring& folder) {
    ARDVANE_TRACE_MARK("click: the install starts");
    const ardvane::Payload payload = ardvane::Payload::Embedded(ardvane::kStagedName);
    const std::wstring updaterFolder = win::ProgramFolder();
    // A program without an archive stages nothing, and says so as for a failed staging.
    ardvane::StageArchive stage;
    stage.create = [&payload](const std::wstring& staged) { return payload.Archive() ? CreateStaged(staged) : win::UniqueHandle(); };
    stage.write = [&payload](HANDLE file, const std::function<void(std::uint64_t)>& written) {
        return WriteStaged(payload.Archive(), file, written);
    };
    const ardvane::InstallRequest request{
        folder, payload, stage, updaterFolder.empty() ? std::wstring() : updaterFolder + ardvane::kStagedName, ardvane::kStagedName};
    ardvane::InstallProgress progress(*this, payload.Archive().size, payload.ContentBytes(), [] { return GetTickCount64(); });
    const ardvane::InstallResult result = ardvane::Install(request, progress);
    if (result == ardvane::InstallResult::Installed) {
        progress.Hide();
        ARDVANE_TRACE_MARK("the closing box to be shown");
        ARDVANE_TRACE_DUMP();
        vcl::ShowMessage(kFinished);
        return;
    }
    progress.End();
    vcl::ShowMessage(result == ardvane::InstallResult::NoHost ? kNoHost : kStagingFailed);
}

void TForm3::BeginInstall() {
    shutdownBlock_.emplace(Handle(), L"Installing the browser runtime");
    Installing = true;
    ListBox1->SetEnabled(false);
    fpath->SetEnabled(false);  // with its browse button
    Action1->SetEnabled(false);
    hourglass_.emplace();
}

void TForm3::EndInstall() {
    hourglass_.reset();  // the cursor comes back before the controls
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

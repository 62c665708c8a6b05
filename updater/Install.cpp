// The Install Patch command: the one place where the updater changes an installation.
// It checks the chosen folder, stages the payload next to the updater and has the ZIP
// reader put the archive's files in place, all or nothing (platform/zip/zip_extract.h).
#include <windows.h>
#include <shellapi.h>  // HDROP, which the path edit's header uses

#include "InstallProgress.h"
#include "MainUnit.h"
#include "Payload.h"

#include "common/win/own_module.h"
#include "platform/pathedit/path_text.h"
#include "platform/zip/zip_extract.h"

#include <string>

namespace {

constexpr wchar_t kHostExecutable[] = L"Quillmere.exe";
constexpr wchar_t kNoHost[] = L"Could not find existing Quillmere executable";
constexpr wchar_t kStagingFailed[] = L"An Error occured extracting archived files";
constexpr wchar_t kFinished[] = L"Finished updating files..";

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// The two refusals before anything is installed show their box over the window as it was
// before the click. Errors of the extraction are not caught here: the default error box
// shows them, with the file concerned and the reason; the installation is as it was
// before the click, unless the message names an earlier file that could not be put back
// (a program opened it meanwhile), which the next Install Patch puts back first.
void TForm3::Action1Execute(vcl::TObject* /*Sender*/) {
    // While it writes, the window answers messages, so a second click can arrive.
    if (Installing) return;
    const std::wstring folder = jvcl::FolderPart(fpath->FileName());
    if (!IsFile(folder + kHostExecutable)) {
        vcl::ShowMessage(kNoHost);
        return;
    }
    if (!InstallInto(folder)) vcl::ShowMessage(kStagingFailed);
}

// The window stays responsive throughout (InstallProgress.h) but refuses to close or to
// take another command until the closing message has been answered.
bool TForm3::InstallInto(const std::wstring& folder) {
    // The folder is held first, so that a second updater on it is refused before anything
    // happens, and a run killed there is undone before staging.
    const zip::FolderLock lock(folder);
    zip::RecoverKilledRun(lock);
    const ardvane::EmbeddedPayload payload = ardvane::FindEmbeddedPayload(ardvane::kPayloadResource);
    const std::wstring updaterFolder = win::ProgramFolder();
    const std::wstring staged = updaterFolder + ardvane::kStagedName;
    ardvane::InstallProgress progress(*this, payload.archive.size, payload.content);
    {
        const vcl::HourGlass hourglass;
        progress.Staging(ardvane::kStagedName);
        const auto written = [&progress](std::uint64_t bytes) { progress.StagingWritten(bytes); };
        const bool unloaded = !updaterFolder.empty() && UnloadFiles(payload.archive, staged, written);
        progress.Staged();
        if (!unloaded) return false;
    }
    const vcl::HourGlass hourglass;
    zip::ExtractAll(staged, lock, [&progress](std::uint64_t done, std::uint64_t total, const std::wstring& entry) {
        progress.Extracting(done, total, entry);
    });
    progress.Hide();
    vcl::ShowMessage(kFinished);
    return true;
}

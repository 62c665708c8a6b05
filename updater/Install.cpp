// The Install Patch command: the one place where the updater changes an installation.
// It checks the chosen folder, stages the payload next to the updater and has the ZIP
// reader put the archive's files in place, all or nothing (platform/zip/zip_extract.h).
#include <windows.h>
#include <shellapi.h>  // HDROP, which the path edit's header uses

#include "InstallProgress.h"
#include "MainUnit.h"

#include "common/win/own_module.h"
#include "platform/pathedit/path_text.h"
#include "platform/zip/zip_extract.h"

#include <optional>
#include <string>

namespace {

constexpr wchar_t kHostExecutable[] = L"Quillmere.exe";
constexpr wchar_t kStagedName[] = L"107.1.11.zip";
constexpr wchar_t kPayloadResource[] = L"CHROME_ZIP_FILES";
constexpr wchar_t kNoHost[] = L"Could not find existing Quillmere executable";
constexpr wchar_t kStagingFailed[] = L"An Error occured extracting archived files";
constexpr wchar_t kFinished[] = L"Finished updating files..";

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder of this executable, with its trailing backslash: where the archive is staged.
std::wstring OwnFolder() {
    std::wstring folder = win::ProgramFolder();
    if (folder.empty()) win::ThrowSystemError(L"Cannot find the updater's own folder");
    return folder;
}

// Once progress is shown, the extractor's callback pumps window messages, so a second
// click could arrive while a command is still running; it is ignored.
class Busy {
public:
    explicit Busy(bool& flag) : flag_(flag), entered_(!flag) { flag_ = true; }
    ~Busy() {
        if (entered_) flag_ = false;
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    [[nodiscard]] bool entered() const { return entered_; }

private:
    bool& flag_;
    bool entered_;
};

bool commandRunning = false;

}  // namespace

// Errors of the extraction are not caught here: the default error box shows them, with
// the file concerned and the reason, and the installation is as it was before the click.
// The window stays responsive throughout (InstallProgress.h) but refuses to close or to
// take another command until the closing message has been answered. The two refusals
// before anything is installed show their box over the window as it was before the click.
void TForm3::Action1Execute(vcl::TObject* /*Sender*/) {
    const Busy busy(commandRunning);
    if (!busy.entered()) return;
    if (!IsFile(jvcl::FolderPart(fpath->FileName()) + kHostExecutable)) {
        vcl::ShowMessage(kNoHost);
        return;
    }
    const ardvane::PayloadSize payload = ardvane::EmbeddedPayloadSize(kPayloadResource);
    std::optional<ardvane::InstallProgress> progress(std::in_place, *this, payload.archive, payload.content);
    bool unloaded = false;
    {
        const vcl::HourGlass hourglass;
        progress->Staging(kStagedName);
        unloaded = UnloadFiles([&progress](std::uint64_t written) { progress->StagingWritten(written); });
        progress->Staged();
    }
    if (!unloaded) {
        progress.reset();
        vcl::ShowMessage(kStagingFailed);
        return;
    }
    const std::wstring staged = OwnFolder() + kStagedName;
    const std::wstring destination = jvcl::FolderPart(fpath->FileName());
    const vcl::HourGlass hourglass;
    zip::ExtractAll(staged, destination, [&progress](std::uint64_t done, std::uint64_t total, const std::wstring& entry) {
        progress->Extracting(done, total, entry);
    });
    progress->Hide();
    vcl::ShowMessage(kFinished);
}

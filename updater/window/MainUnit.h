// The updater's one window: where the user settles which installation is patched.
#pragma once

#include "updater/window/install_progress.h"

#include "common/win/own_module.h"
#include "common/win/unique.h"
#include "updater/platform/pathedit/filename_edit.h"
#include "updater/platform/vcl/forms.h"
#include "updater/platform/vcl/progress.h"
#include "updater/platform/vcl/shutdown_block.h"
#include "updater/platform/vcl/vcl.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TForm3 : public vcl::TForm, private ardvane::InstallWindow {
public:
    TForm3();

    vcl::TLabel* Label1 = nullptr;
    vcl::TActionManager* ActionManager1 = nullptr;
    jvcl::TJvFilenameEdit* fpath = nullptr;
    vcl::TLabel* Label2 = nullptr;
    vcl::TBitBtn* BitBtn1 = nullptr;
    vcl::TAction* Action1 = nullptr;
    vcl::TImageList* ImageList1 = nullptr;
    vcl::TLabel* Label3 = nullptr;
    vcl::TListBox* ListBox1 = nullptr;
    vcl::TStaticText* ProgressEntry = nullptr;
    vcl::TProgressBar* ProgressBar1 = nullptr;

    // True while Install Patch writes (set and cleared through its progress view, install_progress.h):
    // the window keeps painting and answering, but refuses to close, to take a new choice
    // and to start the command again.
    bool Installing = false;

    void FormShow(vcl::TObject* Sender);
    void Action1Update(vcl::TObject* Sender);
    void Action1Execute(vcl::TObject* Sender);
    void ListBox1Click(vcl::TObject* Sender);

private:
    friend struct TForm3Access;  // the tests' door to the private methods

    vcl::TLabel* AddLabel(int id, const wchar_t* text, int left, int top);

    static void FindFiles(vcl::TStringList& FilesList, std::wstring StartDir, const std::wstring& FileMask);
    static bool IsRunningWithAdminPrivs();
    // Stages `archive` as the file `staged`; tells `written` the bytes staged so far after
    // each part written. Gives back the file, open and shared for reading only
    // (install_core.h, StageArchive); empty when there is no archive or it could not be
    // written whole.
    static win::UniqueHandle UnloadFiles(const win::RawResource& archive, const std::wstring& staged,
                                         const std::function<void(std::uint64_t written)>& written = {});
    // The two steps of UnloadFiles, which the install takes apart (install_core.h,
    // StageArchive): the new file, then the archive written into it.
    static win::UniqueHandle CreateStaged(const std::wstring& staged);
    static bool WriteStaged(const win::RawResource& archive, HANDLE file, const std::function<void(std::uint64_t written)>& written);
    // Runs the install sequence (install_core.h) on `folder`, showing its progress and
    // its closing message.
    void InstallInto(const std::wstring& folder);

    // What the progress view asks of the window (install_progress.h); in install.cpp.
    void BeginInstall() override;
    void EndInstall() override;
    void SetProgressRange(int max) override;
    void SetProgressPosition(int position) override;
    void SetProgressEntry(const std::wstring& entry) override;
    void SetProgressVisible(bool visible) override;
    void ProcessMessages() override;

    // Log-off and shutdown wait while an install runs, with the reason shown by the system.
    std::optional<vcl::ShutdownBlock> shutdownBlock_;
    std::optional<vcl::HourGlass> hourglass_;  // while an install runs
};

extern TForm3* Form3;

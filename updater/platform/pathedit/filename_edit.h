// The path edit: a read-only edit with a browse button at its right end. The button (or
// Alt+Down while the edit has the focus) opens the file-open dialog; files dropped from the
// shell are accepted too. Both only set the selected path, read back through FileName().
#pragma once

#include "updater/platform/pathedit/path_text.h"
#include "updater/platform/vcl/forms.h"

#include "common/win/message_filter.h"

#include <shellapi.h>

namespace jvcl {

class TJvFilenameEdit : public vcl::TControl {
public:
    // The edit gets control id `id`, its browse button `buttonId`.
    TJvFilenameEdit(vcl::TForm& owner, int id, int buttonId);

    // The selected path, without the quotes the edit may show around it.
    std::wstring FileName() const;
    void SetFileName(const std::wstring& path);

    std::wstring Filter;  // "Description|Pattern"
    int FilterIndex = 0;
    std::wstring DialogTitle = L"Browse";
    // Accepting drops also lets them through when the program runs elevated and Explorer
    // does not (see DropFilter).
    void SetAcceptFiles(bool accept);
    // Where the drop messages are let through from lower integrity levels: this edit (7
    // and later), the process (Vista), or nowhere.
    win::MessageFilterScope DropFilter() const { return dropFilter_; }

    // Opens the file-open dialog; on OK the chosen file becomes the selected path. The
    // focus is on the edit afterwards, whatever the answer.
    void Browse();
    void Rescale() override;
    // The browse button with the edit.
    void SetEnabled(bool enabled) override;

    // The browse button: a sibling above the edit's right end, so that the edit's own
    // painting never covers it; its clicks come back to the edit.
    class TBrowseButton : public vcl::TControl {
    public:
        TBrowseButton(vcl::TForm& owner, int id, TJvFilenameEdit& edit);
        void Rescale() override;
        void Command(WORD code) override;

    private:
        TJvFilenameEdit& edit_;
    };

private:
    static LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnDropFiles(HDROP drop);
    void SetTextMargin();

    std::unique_ptr<TBrowseButton> button_;
    win::MessageFilterScope dropFilter_ = win::MessageFilterScope::kNone;
};

}  // namespace jvcl

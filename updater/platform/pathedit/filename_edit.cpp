#include "updater/platform/pathedit/filename_edit.h"

#include "updater/platform/vcl/accessibility.h"
#include "updater/platform/vcl/dpi.h"

#include "common/win/long_path.h"

#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>

namespace jvcl {

namespace {

// Hands a dropped-files block back to the shell on every path.
class DropFinisher {
public:
    explicit DropFinisher(HDROP drop) : drop_(drop) {}
    ~DropFinisher() { DragFinish(drop_); }
    DropFinisher(const DropFinisher&) = delete;
    DropFinisher& operator=(const DropFinisher&) = delete;

private:
    HDROP drop_;
};

// Gives a control the focus when it goes, on every path out of a scope.
class FocusOnExit {
public:
    explicit FocusOnExit(vcl::TControl& control) : control_(control) {}
    ~FocusOnExit() { control_.SetFocus(); }
    FocusOnExit(const FocusOnExit&) = delete;
    FocusOnExit& operator=(const FocusOnExit&) = delete;

private:
    vcl::TControl& control_;
};

bool FolderExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(win::LongPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

TJvFilenameEdit::TJvFilenameEdit(vcl::TForm& owner, int id, int buttonId)
    : TControl(owner, id, L"EDIT", ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP | WS_CLIPSIBLINGS, WS_EX_CLIENTEDGE),
      button_(std::make_unique<TBrowseButton>(owner, buttonId, *this)) {
    if (!SetWindowSubclass(Handle(), EditProc, 1, reinterpret_cast<DWORD_PTR>(this))) {
        const DWORD code = GetLastError();
        win::ThrowSystemError(code, L"Cannot subclass the path edit");
    }
}

std::wstring TJvFilenameEdit::FileName() const { return PathFromDisplayText(Caption()); }

void TJvFilenameEdit::SetFileName(const std::wstring& path) { SetCaption(DisplayText(path)); }

void TJvFilenameEdit::SetAcceptFiles(bool accept) {
    DragAcceptFiles(Handle(), accept);
    // Once let through, the messages stay allowed: without WS_EX_ACCEPTFILES the shell
    // drops nothing here anyway.
    if (accept && dropFilter_ == win::MessageFilterScope::kNone)
        dropFilter_ = win::AllowFromLowerIntegrity(Handle(), {WM_DROPFILES, WM_COPYDATA, win::kCopyGlobalData});
}

void TJvFilenameEdit::SetEnabled(bool enabled) {
    TControl::SetEnabled(enabled);
    button_->SetEnabled(enabled);
}

void TJvFilenameEdit::Rescale() {
    TControl::Rescale();
    SetTextMargin();
    button_->Rescale();
}

// Keeps the text clear of the button.
void TJvFilenameEdit::SetTextMargin() {
    RECT button{};
    GetWindowRect(button_->Handle(), &button);
    SendMessageW(Handle(), EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, button.right - button.left + 2));
}

TJvFilenameEdit::TBrowseButton::TBrowseButton(vcl::TForm& owner, int id, TJvFilenameEdit& edit)
    : TControl(owner, id, L"BUTTON", BS_PUSHBUTTON), edit_(edit) {
    SetCaption(L"...");
    // Where annotations are missing, readers say "..." instead.
    (void)vcl::SetAccessibleName(*this, L"Browse");
}

void TJvFilenameEdit::TBrowseButton::Rescale() {
    vcl::TForm& form = Owner();
    SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(form.Font()), FALSE);
    // Inside the edit's sunken border, at its right end.
    const int border = vcl::SystemMetricForDpi(SM_CXEDGE, form.Dpi());
    const int width = form.Scale(19);
    const int right = form.Scale(edit_.Left() + edit_.Width()) - border;
    const int top = form.Scale(edit_.Top()) + border;
    const int height = form.Scale(edit_.Height()) - 2 * border;
    SetWindowPos(Handle(), HWND_TOP, right - width, top, width, height, SWP_NOACTIVATE);
}

void TJvFilenameEdit::TBrowseButton::Command(WORD code) {
    if (code == BN_CLICKED) edit_.Browse();
}

LRESULT CALLBACK TJvFilenameEdit::EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self) {
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, EditProc, 1);
        return DefSubclassProc(hwnd, message, wParam, lParam);
    }
    LRESULT result = 0;
    vcl::Guarded([&] { result = reinterpret_cast<TJvFilenameEdit*>(self)->OnMessage(message, wParam, lParam); });
    return result;
}

LRESULT TJvFilenameEdit::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const bool altDown = message == WM_SYSKEYDOWN || GetKeyState(VK_MENU) < 0;
    switch (message) {
    case WM_SYSKEYDOWN:
    case WM_KEYDOWN:
        if (wParam == VK_DOWN && altDown) {
            Browse();
            return 0;
        }
        break;
    case WM_DROPFILES: OnDropFiles(reinterpret_cast<HDROP>(wParam)); return 0;
    }
    return DefSubclassProc(Handle(), message, wParam, lParam);
}

void TJvFilenameEdit::OnDropFiles(HDROP drop) {
    DropFinisher finisher(drop);
    if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 0) return;
    const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    path.resize(DragQueryFileW(drop, 0, path.data(), length + 1));
    SetFileName(DroppedSelection(path, FolderExists(path)));
}

void TJvFilenameEdit::Browse() {
    // A click on the browse button gives that button the focus, and the window gives it back
    // there when the dialog closes; but no Tab reaches the button, so the focus goes to the
    // edit whatever the answer.
    const FocusOnExit focus(*this);
    const std::wstring current = FileName();
    const std::wstring folder = text::FolderPart(current);
    const std::wstring filter = DialogFilter(Filter);
    // Long enough for any path the dialog can return with the default options.
    std::wstring file(32768, L'\0');
    current.copy(file.data(), std::min(current.size() - folder.size(), file.size() - 1), folder.size());

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Owner().Handle();
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = static_cast<DWORD>(FilterIndex);
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = !folder.empty() && FolderExists(folder) ? folder.c_str() : nullptr;
    dialog.lpstrTitle = DialogTitle.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    if (!GetOpenFileNameW(&dialog)) {
        const DWORD error = CommDlgExtendedError();
        if (error != 0) throw vcl::Exception(L"The file dialog failed (error " + std::to_wstring(error) + L")");
        return;  // cancelled
    }
    SetFileName(file.c_str());
}

}  // namespace jvcl

#include "updater/platform/vcl/forms.h"

#include "updater/platform/vcl/dpi.h"
#include "updater/platform/vcl/glyphs.h"

#include "common/win/gdi.h"

#include <objbase.h>   // CoInitializeEx
#include <shellapi.h>  // DragFinish
#include <windowsx.h>

namespace vcl {

namespace {
TApplication application;
}
TApplication* Application = &application;

HWND MainWindowHandle() {
    TForm* form = Application->MainForm();
    return form ? form->Handle() : nullptr;
}

void HandleException(std::exception_ptr error) noexcept {
    try {
        ShowException(error);
    } catch (...) {
        // Showing the box itself failed (out of memory); there is nobody left to tell.
    }
}

// ---------------------------------------------------------------------------------------
// TControl

TControl::TControl(TForm& owner, int id, const wchar_t* windowClass, DWORD style, DWORD exStyle)
    : TControl(owner, id,
               CreateWindowExW(exStyle, windowClass, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, owner.Handle(),
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr)) {}

TControl::TControl(TForm& owner, int id, HWND handle) : owner_(owner), id_(id), handle_(handle) {
    if (!handle_) {
        const DWORD code = GetLastError();
        win::ThrowSystemError(code, L"Cannot create control " + std::to_wstring(id));
    }
    SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(owner.Font()), FALSE);
    if (!SetWindowSubclass(handle_, FocusProc, 0, reinterpret_cast<DWORD_PTR>(&owner))) {
        const DWORD code = GetLastError();
        win::ThrowSystemError(code, L"Cannot subclass control " + std::to_wstring(id));
    }
    owner.Register(this);
}

LRESULT CALLBACK TControl::FocusProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR form) {
    if (message == WM_SETFOCUS) reinterpret_cast<TForm*>(form)->ControlFocused(hwnd);
    if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, FocusProc, 0);
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

void TControl::SetBounds(int left, int top, int width, int height) {
    left_ = left, top_ = top, width_ = width, height_ = height;
    Rescale();
}

SIZE TControl::ScaledSize() const { return SIZE{owner_.Scale(width_), owner_.Scale(height_)}; }

void TControl::Rescale() {
    SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(owner_.Font()), FALSE);
    const SIZE size = ScaledSize();
    SetWindowPos(handle_, nullptr, owner_.Scale(left_), owner_.Scale(top_), size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(handle_, nullptr, TRUE);
}

std::wstring TControl::Caption() const {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(handle_)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(handle_, text.data(), static_cast<int>(text.size()))));
    return text;
}

void TControl::SetCaption(const std::wstring& text) {
    SetWindowTextW(handle_, text.c_str());
    Rescale();
}

bool TControl::Enabled() const { return IsWindowEnabled(handle_) != FALSE; }
void TControl::SetEnabled(bool enabled) { EnableWindow(handle_, enabled); }
void TControl::SetFocus() { ::SetFocus(handle_); }

// ---------------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TForm& owner, int id) : TControl(owner, id, L"STATIC", SS_LEFT) {}

SIZE TLabel::ScaledSize() const {
    const std::wstring text = Caption();
    const win::ScopedGetDC dc(Handle());
    const win::ScopedSelectObject font(dc.get(), Owner().Font());
    RECT rect{0, 0, 0, 0};
    DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &rect, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc.get(), &metrics);
    return SIZE{rect.right, metrics.tmHeight};
}

// ---------------------------------------------------------------------------------------
// TListBox

TListBox::TListBox(TForm& owner, int id)
    : TControl(owner, id, L"LISTBOX", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE) {}

int TListBox::Count() const { return static_cast<int>(SendMessageW(Handle(), LB_GETCOUNT, 0, 0)); }

std::wstring TListBox::Item(int index) const {
    const LRESULT length = SendMessageW(Handle(), LB_GETTEXTLEN, index, 0);
    if (length == LB_ERR) throw Exception(L"List index out of bounds (" + std::to_wstring(index) + L")");
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(SendMessageW(Handle(), LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

std::vector<std::wstring> TListBox::Items() const {
    std::vector<std::wstring> items;
    for (int i = 0, n = Count(); i < n; ++i) items.push_back(Item(i));
    return items;
}

void TListBox::SetItems(const std::vector<std::wstring>& items) {
    SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
    SendMessageW(Handle(), LB_RESETCONTENT, 0, 0);
    for (const auto& item : items) AddItem(item);
    SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
    InvalidateRect(Handle(), nullptr, TRUE);
}

void TListBox::AddItem(const std::wstring& item) {
    const LRESULT result = SendMessageW(Handle(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    if (result == LB_ERR || result == LB_ERRSPACE) throw Exception(L"Cannot add a list entry: out of memory");
}

int TListBox::ItemIndex() const { return static_cast<int>(SendMessageW(Handle(), LB_GETCURSEL, 0, 0)); }

void TListBox::SetItemHeight(int designHeight) {
    itemHeight_ = designHeight;
    Rescale();
}

void TListBox::Rescale() {
    TControl::Rescale();
    SendMessageW(Handle(), LB_SETITEMHEIGHT, 0, Owner().Scale(itemHeight_));
}

void TListBox::Command(WORD code) {
    if (code == LBN_SELCHANGE && OnClick) OnClick(this);
}

// ---------------------------------------------------------------------------------------
// TImageList

TImageList::TImageList(TForm& owner, int designSize) : owner_(owner), designSize_(designSize) { owner.Register(this); }

void TImageList::AddGlyphResource(const wchar_t* name) {
    resources_.push_back(name);
    icons_.emplace_back();
    disabledIcons_.emplace_back();
}

int TImageList::Size() const { return owner_.Scale(designSize_); }

HICON TImageList::Icon(int index) { return Cached(index, false); }
HICON TImageList::DisabledIcon(int index) { return Cached(index, true); }

HICON TImageList::Cached(int index, bool disabled) {
    if (index < 0 || index >= Count()) return nullptr;
    win::UniqueIcon& icon = (disabled ? disabledIcons_ : icons_)[static_cast<size_t>(index)];
    if (!icon) {
        // The image drawn for the size nearest the one wanted, so each DPI gets a glyph drawn for it.
        GlyphPixels glyph = LoadGlyph(GetModuleHandleW(nullptr), resources_[static_cast<size_t>(index)], Size());
        if (HighContrastOn())
            glyph = InSystemColours(std::move(glyph), GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT), GetSysColor(COLOR_BTNFACE));
        else if (disabled) glyph = Greyed(std::move(glyph));
        icon = IconFromPixels(glyph);
    }
    return icon.get();
}

void TImageList::Rescale() {
    for (auto& icon : icons_) icon.reset();
    for (auto& icon : disabledIcons_) icon.reset();
}

// ---------------------------------------------------------------------------------------
// Actions

TActionManager::TActionManager(TForm& owner) { owner.Register(this); }

void TActionManager::AddAction(TAction* action) {
    action->Manager = this;
    actions_.push_back(action);
}

void TActionManager::UpdateActions() {
    for (TAction* action : actions_) action->Update();
}

TAction::TAction(TForm&) {}

void TAction::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    for (auto& changed : clients_) changed();
}

void TAction::Update() {
    if (OnUpdate) OnUpdate(this);
}

void TAction::Execute() {
    Update();
    if (enabled_ && OnExecute) OnExecute(this);
}

// ---------------------------------------------------------------------------------------
// TBitBtn

TBitBtn::TBitBtn(TForm& owner, int id) : TControl(owner, id, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP) {}

void TBitBtn::SetAction(TAction* action) {
    action_ = action;
    action->Link([this] { ActionChanged(); });
    ActionChanged();
}

void TBitBtn::ActionChanged() {
    SetWindowTextW(Handle(), action_->Caption.c_str());
    SetEnabled(action_->Enabled());
    Rescale();
}

void TBitBtn::Rescale() {
    TControl::Rescale();
    if (!action_ || !action_->Manager || !action_->Manager->Images) return;
    TImageList& images = *action_->Manager->Images;
    HICON icon = images.Icon(action_->ImageIndex);
    if (!icon) return;
    // One image per button state, in the order of the states (normal, hot, pressed,
    // disabled, default, stylus hot): the disabled state shows the greyed glyph.
    HICON disabled = images.DisabledIcon(action_->ImageIndex);
    const HICON states[] = {icon, icon, icon, disabled ? disabled : icon, icon, icon};
    win::UniqueImageList glyph(ImageList_Create(images.Size(), images.Size(), ILC_COLOR32 | ILC_MASK, 6, 0));
    if (!glyph) return;  // the caption alone still works
    for (HICON state : states)
        if (ImageList_AddIcon(glyph.get(), state) < 0) return;
    // The glyph at the left with a little air, the caption centred in the rest.
    BUTTON_IMAGELIST list{glyph.get(), RECT{Owner().Scale(4), 0, 0, 0}, BUTTON_IMAGELIST_ALIGN_LEFT};
    SendMessageW(Handle(), BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&list));
    glyph_ = std::move(glyph);
}

void TBitBtn::Command(WORD code) {
    if (code != BN_CLICKED) return;
    if (action_) action_->Execute();
}

// ---------------------------------------------------------------------------------------
// TForm

TForm::TForm(const wchar_t* className) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = StaticWndProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    windowClass.hIcon = LoadIconW(windowClass.hInstance, L"MAINICON");
    if (!RegisterClassExW(&windowClass)) {
        const DWORD code = GetLastError();
        if (code != ERROR_CLASS_ALREADY_EXISTS) win::ThrowSystemError(code, L"Cannot register the window class");
    }

    HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, className, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                CW_USEDEFAULT, 0, 0, nullptr, nullptr, windowClass.hInstance, this);
    if (!hwnd) {
        const DWORD code = GetLastError();
        win::ThrowSystemError(code, L"Cannot create the window");
    }
    dpi_ = WindowDpi(hwnd);
    font_.reset(CreateFontW(Scale(fontHeight_), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, fontFace_.c_str()));
}

// The window goes first, while the controls it reports to still exist.
TForm::~TForm() { handle_.reset(); }

LRESULT CALLBACK TForm::StaticWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->handle_.reset(hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!form) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        form->handle_.release();  // the window is gone; nothing left to destroy
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    LRESULT result = 0;
    Guarded([&] { result = form->WndProc(message, wParam, lParam); });
    return result;
}

LRESULT TForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: OnCommand(wParam, lParam); return 0;
    case WM_DPICHANGED: OnDpiChanged(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam)); return 0;
    case WM_SHOWWINDOW:
        if (wParam) OnFirstShow();
        break;
    case WM_ACTIVATE:
        if (OnActivate(wParam)) return 0;
        break;
    case WM_SETFOCUS: RestoreFocus(); return 0;
    case WM_SYSCOLORCHANGE: OnSystemColoursChanged(); break;
    case WM_SETCURSOR:
        if (OnSetCursor()) return TRUE;
        break;
    case WM_CLOSE:
        if (OnCloseQuery && !OnCloseQuery()) return 0;
        break;
    case WM_DESTROY:
        if (MainWindowHandle() == Handle()) PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(Handle(), message, wParam, lParam);
}

void TForm::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (lParam == 0) return;  // menus and accelerators: this form has none
    auto found = controls_.find(LOWORD(wParam));
    if (found != controls_.end()) found->second->Command(HIWORD(wParam));
}

bool TForm::OnSetCursor() {
    if (ScreenCursor() == TCursor::crDefault) return false;
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return true;
}

// Activation by the user, the system, or a box closing: the focus goes back to the control
// instead of staying on the bare window, where the system would put it.
bool TForm::OnActivate(WPARAM wParam) {
    if (LOWORD(wParam) == WA_INACTIVE || HIWORD(wParam)) return false;  // leaving, or minimised
    RestoreFocus();
    return true;
}

void TForm::RestoreFocus() {
    if (!Handle() || GetActiveWindow() != Handle()) return;
    const auto takesFocus = [this](HWND control) {
        return control && IsWindow(control) && IsChild(Handle(), control) && IsWindowEnabled(control) && IsWindowVisible(control);
    };
    HWND target = activeControl_;
    if (!takesFocus(target)) target = GetNextDlgTabItem(Handle(), nullptr, FALSE);
    if (takesFocus(target)) ::SetFocus(target);
}

// Colours or theme changed (a high-contrast theme switched on or off): the controls hear
// of it as a dialog's would, and the glyphs are drawn again in the new colours.
void TForm::OnSystemColoursChanged() {
    for (TImageList* images : imageLists_) images->Rescale();
    for (auto& [id, control] : controls_) {
        SendMessageW(control->Handle(), WM_SYSCOLORCHANGE, 0, 0);
        control->Rescale();
    }
}

void TForm::OnFirstShow() {
    if (shown_) return;
    shown_ = true;
    if (OnShow) OnShow(this);
}

void TForm::OnDpiChanged(UINT dpi, const RECT& suggested) {
    if (dpi == 0 || dpi == dpi_) return;
    dpi_ = dpi;
    SetWindowPos(Handle(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left, suggested.bottom - suggested.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ApplyScale();
}

void TForm::ApplyScale() {
    font_.reset(CreateFontW(Scale(fontHeight_), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, fontFace_.c_str()));
    for (TImageList* images : imageLists_) images->Rescale();
    for (auto& [id, control] : controls_) control->Rescale();
    ApplyClientSize();
}

void TForm::ApplyClientSize() {
    if (clientWidth_ == 0 || clientHeight_ == 0) return;
    // The frame as it is drawn now, rather than as AdjustWindowRectEx predicts it: a
    // system that keeps the frame's size across a DPI change would otherwise skew the client.
    RECT window{}, client{};
    GetWindowRect(Handle(), &window);
    GetClientRect(Handle(), &client);
    const int frameWidth = (window.right - window.left) - client.right;
    const int frameHeight = (window.bottom - window.top) - client.bottom;
    SetWindowPos(Handle(), nullptr, 0, 0, Scale(clientWidth_) + frameWidth, Scale(clientHeight_) + frameHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetCaption(const std::wstring& caption) { SetWindowTextW(Handle(), caption.c_str()); }

void TForm::SetClientSize(int designWidth, int designHeight) {
    clientWidth_ = designWidth, clientHeight_ = designHeight;
    ApplyClientSize();
}

void TForm::SetFont(const std::wstring& face, int designHeight) {
    fontFace_ = face, fontHeight_ = designHeight;
    ApplyScale();
}

void TForm::CenterOnScreen() {
    RECT rect{};
    GetWindowRect(Handle(), &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(Handle(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::Show() {
    ShowWindow(Handle(), SW_SHOWNORMAL);
    UpdateWindow(Handle());
}

void TForm::UpdateActions() {
    for (TActionManager* manager : managers_) manager->UpdateActions();
}

// ---------------------------------------------------------------------------------------
// TApplication

void TApplication::Initialize() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // For the file dialog's shell parts and the controls' names for screen readers. Without
    // COM both still work, the dialog plainer and the names those of the controls' texts.
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    inputRefusal_.emplace();
}

void TApplication::Dispatch(MSG& msg) {
    if (mainForm_ && mainForm_->Handle() && IsDialogMessageW(mainForm_->Handle(), &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void TApplication::Idle() {
    Guarded([this] {
        for (auto& form : forms_)
            if (form->Handle()) form->UpdateActions();
    });
}

namespace {

bool IsInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) || message == WM_DROPFILES || message == BM_CLICK;
}

// A child window is disabled for input when it or any of its parents is.
bool AcceptsInput(HWND window) {
    for (HWND w = window; w; w = (GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) ? GetParent(w) : nullptr)
        if (!IsWindowEnabled(w)) return false;
    return true;
}

// Whether `msg` is input for a window that takes none; a refused drop's file list, the
// receiver's to free, is freed.
bool Refused(const MSG& msg) {
    if (!msg.hwnd || !IsInput(msg.message) || AcceptsInput(msg.hwnd)) return false;
    if (msg.message == WM_DROPFILES) DragFinish(reinterpret_cast<HDROP>(msg.wParam));
    return true;
}

}  // namespace

InputRefusal::InputRefusal() : hook_(SetWindowsHookExW(WH_GETMESSAGE, OnGetMessage, nullptr, GetCurrentThreadId())) {}

InputRefusal::~InputRefusal() {
    if (hook_) UnhookWindowsHookEx(hook_);
}

LRESULT CALLBACK InputRefusal::OnGetMessage(int code, WPARAM removal, LPARAM message) {
    // A message only looked at stays in the queue: it is judged when it is taken.
    auto* msg = reinterpret_cast<MSG*>(message);
    if (code == HC_ACTION && removal == PM_REMOVE && Refused(*msg)) *msg = MSG{nullptr, WM_NULL, 0, 0, msg->time, msg->pt};
    return CallNextHookEx(nullptr, code, removal, message);
}

void TApplication::ProcessMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (!Refused(msg)) Dispatch(msg);
    }
}

void TApplication::Run() {
    if (!mainForm_) return;
    Idle();  // the window's first frame shows its actions' states, not their defaults
    mainForm_->Show();
    for (;;) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return;
            Dispatch(msg);
            continue;
        }
        Idle();
        WaitMessage();
    }
}

}  // namespace vcl

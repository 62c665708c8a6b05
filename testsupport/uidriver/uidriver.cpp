/*
 * Starts the updater as a separate process and works its window from outside: finds it, reads its
 * controls with messages, posts input to it and waits for what follows. The constructor must find
 * the main window before anything else can work, since the other methods start from window_ or
 * process_. Reads are sent with a time limit and throw when no answer comes; clicks, keys and
 * drops are posted, so a handler that opens a modal box cannot hold up the caller, and AfterInput
 * then lets the program settle. Conditions are polled through WaitFor, which also feeds the hang
 * watch shared by Settle and Responds.
 */
#include "testsupport/uidriver/uidriver.h"

#include <commctrl.h>
#include <shlobj.h>

#include "updater/platform/vcl/dpi.h"
#include "testsupport/temp_folder.h"

#include <stdexcept>

namespace uidriver {

namespace {

// In milliseconds, for one message or one wait for idle input, not for a whole method: a method
// that sends several messages can take several times as long.
constexpr DWORD kMessageTimeout = 10000;

// Exception texts are narrow, so each UTF-16 unit outside ASCII becomes a question mark; the
// result is for messages only, not for paths.
std::string Narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text) result.push_back(c < 128 ? static_cast<char>(c) : '?');
    return result;
}

[[noreturn]] void Fail(const std::wstring& what) { throw std::runtime_error(Narrow(what)); }

// The answer comes back through result, apart from the success of the call, so an answer of 0 is
// not mistaken for a timeout. Throws if the window is gone or does not answer in time.
LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kMessageTimeout, &result))
        Fail(L"The program did not answer message " + std::to_wstring(message));
    return static_cast<LRESULT>(result);
}

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> found;
    bool hiddenToo = false;
};

// Returning TRUE keeps the enumeration going, so that all matching windows are gathered. The
// search lives on the caller's stack, which is fine because EnumWindows returns only when the
// enumeration is over.
BOOL CALLBACK CollectWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && (search->hiddenToo || IsWindowVisible(window))) search->found.push_back(window);
    return TRUE;
}

std::vector<HWND> TopLevelWindows(DWORD processId, bool hiddenToo = false) {
    WindowSearch search{processId, {}, hiddenToo};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Direct children only, hidden ones included, in the window manager's order; ReadBox joins texts
// and lists buttons in this order.
std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> found;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) found.push_back(child);
    return found;
}

// The type of a static control is a number in the low style bits, not a flag, so it has to be
// masked out and compared whole.
bool IsIconStatic(HWND window) { return ClassName(window) == L"Static" && (GetWindowLongW(window, GWL_STYLE) & SS_TYPEMASK) == SS_ICON; }

}  // namespace

std::wstring UpdaterPath() {
#ifdef ARDVANE_EXE
    return testsupport::WindowsPath(ARDVANE_EXE);
#else
    // A bare name leaves the constructor no folder to start in, and the updater then inherits this
    // process's current one.
    return L"Ardvane.exe";
#endif
}

// The text may change between the two messages (the progress view names another entry ten
// times a second): a copy that fills the buffer may be cut short, and is taken again with
// more room.
std::wstring WindowText(HWND window) {
    for (std::size_t room = static_cast<std::size_t>(Send(window, WM_GETTEXTLENGTH)) + 2;; room *= 2) {
        std::wstring text(room, L'\0');
        const auto copied = static_cast<std::size_t>(Send(window, WM_GETTEXT, room, reinterpret_cast<LPARAM>(text.data())));
        // A full buffer holds room - 1 characters. For a length of 5 room is 7: copying 5 is
        // complete (6 < 7), while copying 6 may be a cut text, so the next try has room 14.
        if (copied + 1 < room) {
            text.resize(copied);
            return text;
        }
    }
}

// Asks the system, not the window, so it works even while the program answers no messages. On
// failure the name is empty and matches no class.
std::wstring ClassName(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// ---------------------------------------------------------------------------------------

Updater::Updater(const std::wstring& exePath, DWORD timeoutMs) {
    // Quoted because the path may contain spaces, and kept in a writable string because
    // CreateProcessW may modify the command line.
    std::wstring commandLine = L"\"" + exePath + L"\"";
    // Keeps the final backslash. Without any backslash rfind gives npos, npos + 1 wraps to 0 and
    // the folder is empty, which is passed on as null.
    const std::wstring folder = exePath.substr(0, exePath.rfind(L'\\') + 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup, &info))
        Fail(L"Cannot start " + exePath + L" (error " + std::to_wstring(GetLastError()) + L")");
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    processId_ = info.dwProcessId;
    // Ready once the window shows, or once a box comes up first from the first-show handler.
    const auto BoxShown = [&] {
        for (HWND window : TopLevelWindows(processId_))
            if (ClassName(window) == L"#32770") return true;
        return false;
    };
    // Hidden windows are searched as well, because the main window can exist unshown while a box
    // is already up. An exit of the process ends the wait early and also counts as found, hence
    // the separate test of window_ afterwards.
    const bool found = WaitFor(
        [&] {
            for (HWND window : TopLevelWindows(processId_, true))
                if (ClassName(window) == ardvane::kMainWindowClass) window_ = window;
            return (window_ && (IsWindowVisible(window_) || BoxShown())) || WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
        },
        timeoutMs);
    if (!found || !window_) {
        // The destructor does not run for an object whose constructor throws, so the process has
        // to be ended here.
        TerminateProcess(process_.get(), 1);
        Fail(L"The updater's window did not appear");
    }
}

// Asks the window to close, gives it 5 s, then ends the process by force. The close is posted, so
// a window that no longer answers cannot block the destructor, and the last wait lets the process
// be gone before the caller goes on, for instance to delete its files.
Updater::~Updater() {
    if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        if (IsWindow(window_)) PostMessageW(window_, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process_.get(), 5000) != WAIT_OBJECT_0) {
            TerminateProcess(process_.get(), 1);
            WaitForSingleObject(process_.get(), 5000);
        }
    }
}

// Never returns null: a wrong id throws with its number, so the readers and input methods built on
// this need no check of their own.
HWND Updater::Control(int id) const {
    HWND control = GetDlgItem(window_, id);
    if (!control) Fail(L"No control with id " + std::to_wstring(id));
    return control;
}

std::wstring Updater::Text(int id) const { return WindowText(Control(id)); }
bool Updater::IsEnabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }
// False for every control while the main window is hidden, as IsWindowVisible takes the parents
// into account.
bool Updater::IsVisible(int id) const { return IsWindowVisible(Control(id)) != FALSE; }

namespace {
// GetFocus sees only the calling thread's windows, so the state of the updater's thread is asked
// for instead. On failure all handles are null, which reads as no focus and no active window.
GUITHREADINFO ThreadInfo(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return GUITHREADINFO{};
    return info;
}
}  // namespace

bool Updater::HasFocus(int id) const { return ThreadInfo(window_).hwndFocus == Control(id); }

// Gives 0 when nothing has the focus and also when it lies in a window that is not a direct child
// of the main one.
int Updater::FocusedControl() const {
    HWND focus = ThreadInfo(window_).hwndFocus;
    return focus && GetParent(focus) == window_ ? GetDlgCtrlID(focus) : 0;
}

RECT Updater::ClientRect() const {
    RECT rect{};
    GetClientRect(window_, &rect);
    return rect;
}

RECT Updater::WindowRect() const {
    RECT rect{};
    GetWindowRect(window_, &rect);
    return rect;
}

RECT Updater::Bounds(int id) const {
    RECT rect{};
    GetWindowRect(Control(id), &rect);
    // Screen to client coordinates; the rectangle is passed as its two corner points, hence the 2.
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

UINT Updater::Dpi() const { return vcl::WindowDpi(window_); }

int Updater::ProgressPosition() const { return static_cast<int>(Send(Control(ardvane::kProgressBar), PBM_GETPOS)); }
// FALSE asks for the upper limit. The range pointer in lParam stays null, since an address from
// this process would mean nothing in the updater.
int Updater::ProgressMax() const { return static_cast<int>(Send(Control(ardvane::kProgressBar), PBM_GETRANGE, FALSE)); }

// Reports silence as false where Send would throw, and can give up before timeoutMs when the
// system already regards the window as hung. Either outcome goes to the hang watch.
bool Updater::Responds(DWORD timeoutMs) const {
    DWORD_PTR ignored = 0;
    const bool answered = SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, timeoutMs, &ignored) != 0;
    hangWatch_.Note(answered, process_.get());
    return answered;
}

std::vector<std::wstring> Updater::ListItems() const {
    HWND list = Control(ardvane::kListBox);
    std::vector<std::wstring> items;
    const int count = static_cast<int>(Send(list, LB_GETCOUNT));
    for (int i = 0; i < count; ++i) {
        // One more than the length leaves room for the terminator, which the count returned by
        // LB_GETTEXT leaves out.
        std::wstring text(static_cast<size_t>(Send(list, LB_GETTEXTLEN, i)) + 1, L'\0');
        text.resize(static_cast<size_t>(Send(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
        items.push_back(text);
    }
    return items;
}

// Gives -1 (LB_ERR) when no item is selected.
int Updater::ListIndex() const { return static_cast<int>(Send(Control(ardvane::kListBox), LB_GETCURSEL)); }

// Each field is read by its own call, so the fields belong to one moment only if the updater is at
// rest; let it settle first.
WindowState Updater::State() const {
    WindowState state;
    state.caption = WindowText(window_);
    state.label1 = Text(ardvane::kLabel1);
    state.label2 = Text(ardvane::kLabel2);
    state.label3 = Text(ardvane::kLabel3);
    state.pathText = Text(ardvane::kPathEdit);
    state.installCaption = Text(ardvane::kInstallButton);
    state.installEnabled = IsEnabled(ardvane::kInstallButton);
    state.items = ListItems();
    state.itemIndex = ListIndex();
    return state;
}

// Follows the Tab key's own order, which leaves out hidden and disabled controls. The walk ends
// when it is back at the first control; should it never return there, it stops at 33 entries.
std::vector<int> Updater::TabOrder() const {
    std::vector<int> order;
    HWND first = GetNextDlgTabItem(window_, nullptr, FALSE);
    for (HWND control = first; control;) {
        order.push_back(GetDlgCtrlID(control));
        control = GetNextDlgTabItem(window_, control, FALSE);
        if (control == first || order.size() > 32) break;
    }
    return order;
}

// ---------------------------------------------------------------------------------------

void Updater::ClickListItem(int index) {
    HWND list = Control(ardvane::kListBox);
    Send(list, LB_SETTOPINDEX, index);
    // The list cannot scroll past its end, so the item may not be on top. With index 8, a top of 6
    // and rows 16 high, the click goes to y = 2 * 16 + 8 = 40, the middle of the row.
    const int top = static_cast<int>(Send(list, LB_GETTOPINDEX));
    const int height = static_cast<int>(Send(list, LB_GETITEMHEIGHT, 0));
    const LPARAM point = MAKELPARAM(4, (index - top) * height + height / 2);
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, point);
    PostMessageW(list, WM_LBUTTONUP, 0, point);
    AfterInput();
}

void Updater::PressKey(int id, WORD virtualKey, bool alt) {
    HWND control = Control(id);
    const UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
    // Repeat count 1, the scan code from bit 16 and Alt in bit 29, as a posted message presses no
    // real key. Enter, scan code 0x1C, gives 0x001C0001, and 0x201C0001 with Alt; the release adds
    // bits 30 and 31 (was down, now going up).
    const LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16) | (alt ? (1 << 29) : 0);
    PostMessageW(control, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, virtualKey, down);
    PostMessageW(control, alt ? WM_SYSKEYUP : WM_KEYUP, virtualKey, down | (1u << 30) | (1u << 31));
    AfterInput();
}

void Updater::Click(int id) {
    // Posted because a button's handler may open a modal box: a sent click would return only after
    // that box had closed.
    PostMessageW(Control(id), BM_CLICK, 0, 0);
    AfterInput();
}

void Updater::DropFiles(int id, const std::vector<std::wstring>& paths) { Drop(id, PrepareDrop(paths)); }

// Makes the drop ready without delivering it, so that the slower work can be done before the
// moment at which Drop posts it.
PreparedDrop Updater::PrepareDrop(const std::vector<std::wstring>& paths) const {
    std::wstring names;
    // Each name ends in a zero and one more ends the list: C:\a and C:\b take 4 + 1 + 4 + 1 + 1 =
    // 11 characters.
    for (const auto& path : paths) names += path + L'\0';
    names += L'\0';
    std::string block(sizeof(DROPFILES) + names.size() * sizeof(wchar_t), '\0');
    auto* drop = reinterpret_cast<DROPFILES*>(block.data());
    // The offset from the start of the block to the names, which follow the header directly; fWide
    // marks them as UTF-16.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    names.copy(reinterpret_cast<wchar_t*>(block.data() + sizeof(DROPFILES)), names.size());
    // The system does not carry a drop block across processes, so it is written into the
    // program's own memory, where the shell would have put it: fixed memory, whose handle
    // is its address. The block stays there (the receiver's DragFinish cannot free memory
    // it did not allocate); it is a few hundred bytes per drop in a test.
    void* remote = VirtualAllocEx(process_.get(), nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote) Fail(L"Cannot reserve memory in the program");
    if (!WriteProcessMemory(process_.get(), remote, block.data(), block.size(), nullptr)) Fail(L"Cannot write the drop into the program");
    return PreparedDrop{reinterpret_cast<HDROP>(remote)};
}

// The handle is an address in the updater's memory: it must come from this object's PrepareDrop
// and cannot be read from here.
void Updater::Drop(int id, PreparedDrop drop) {
    if (!PostMessageW(Control(id), WM_DROPFILES, reinterpret_cast<WPARAM>(drop.handle), 0))
        Fail(L"The drop was refused (error " + std::to_wstring(GetLastError()) + L")");
    AfterInput();
}

void Updater::SwitchAwayAndBack() {
    HWND other = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"uidriver", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!other) Fail(L"Cannot create a window to switch to");
    SetForegroundWindow(other);
    // The result is kept, not acted on at once, so that the helper window is destroyed before a
    // failure throws.
    const bool left = WaitFor([&] { return ThreadInfo(window_).hwndActive != window_; });
    SetForegroundWindow(window_);
    DestroyWindow(other);
    if (!left) Fail(L"The updater's window stayed active");
    if (!WaitFor([&] { return ThreadInfo(window_).hwndActive == window_; })) Fail(L"The updater's window did not become active again");
    Settle();
}

void Updater::SendDpiChanged(UINT dpi) {
    const RECT now = WindowRect();
    const UINT current = Dpi() ? Dpi() : 96;
    // The top left corner stays and the size scales with the resolution: 400 wide at 96 becomes
    // 600 at 144.
    RECT suggested{now.left, now.top, now.left + MulDiv(now.right - now.left, static_cast<int>(dpi), static_cast<int>(current)),
                   now.top + MulDiv(now.bottom - now.top, static_cast<int>(dpi), static_cast<int>(current))};
    // The rectangle travels by address: place it in the program's own memory.
    void* remote = VirtualAllocEx(process_.get(), nullptr, sizeof suggested, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote) Fail(L"Cannot reserve memory in the program");
    WriteProcessMemory(process_.get(), remote, &suggested, sizeof suggested, nullptr);
    // Sent, not posted: the updater reads the rectangle while it handles the message, so the
    // memory may be freed only after the answer.
    Send(window_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote));
    VirtualFreeEx(process_.get(), remote, 0, MEM_RELEASE);
    Settle();
}

// ---------------------------------------------------------------------------------------

Box Updater::ReadBox(HWND window) const {
    Box box;
    box.window = window;
    box.title = WindowText(window);
    GetWindowRect(window, &box.bounds);
    HICON errorIcon = LoadIconW(nullptr, IDI_ERROR);
    for (HWND child : Children(window)) {
        if (!IsWindowVisible(child)) continue;
        const std::wstring cls = ClassName(child);
        if (IsIconStatic(child)) {
            const auto icon = reinterpret_cast<HICON>(Send(child, STM_GETICON));
            box.hasIcon = box.hasIcon || icon != nullptr;
            box.hasErrorIcon = box.hasErrorIcon || (icon != nullptr && icon == errorIcon);
        } else if (cls == L"Static") {
            const std::wstring text = WindowText(child);
            if (!text.empty()) box.text += (box.text.empty() ? L"" : L"\n") + text;
        } else if (cls == L"Button") {
            box.buttons.push_back(WindowText(child));
        }
        // A message box gives its text control the id 0xFFFF. A dialog without such a child is put
        // down as a task dialog, by elimination.
        if (GetDlgCtrlID(child) == 0xFFFF) box.isMessageBox = true;
    }
    box.isTaskDialog = !box.isMessageBox;
    return box;
}

// Looks at visible windows only and returns at once, with null when no box is up.
HWND Updater::ShownBox() const {
    for (HWND window : TopLevelWindows(processId_))
        if (window != window_ && ClassName(window) == L"#32770") return window;
    return nullptr;
}

std::optional<Box> Updater::WaitForBox(DWORD timeoutMs) const {
    HWND found = nullptr;
    // An exit of the updater ends the wait too, so no box can mean either that time ran out or
    // that the program is gone; Exited tells them apart.
    WaitFor([&] { return (found = ShownBox()) != nullptr || Exited(); }, timeoutMs);
    if (!found) return std::nullopt;
    Settle();
    return ReadBox(found);
}

// Title and exit are tested at each poll. Unlike WaitForBox it does not settle the program, and it
// throws if one of the windows does not answer when asked for its title.
HWND Updater::WaitForWindow(const std::wstring& title, DWORD timeoutMs) const {
    HWND found = nullptr;
    WaitFor(
        [&] {
            for (HWND window : TopLevelWindows(processId_))
                if (window != window_ && WindowText(window) == title) found = window;
            return found != nullptr || Exited();
        },
        timeoutMs);
    return found;
}

void Updater::Answer(const Box& box, int buttonId) {
    HWND button = GetDlgItem(box.window, buttonId);
    // The same notification the dialog gets from a click on the button. If no child has this id,
    // the command still goes out, with a null lParam. A box that is merely hidden counts as
    // closed.
    PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    if (!WaitFor([&] { return !IsWindow(box.window) || !IsWindowVisible(box.window); }))
        Fail(L"The box \"" + box.title + L"\" did not close");
    Settle();
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0 and
// once more after the last pause. Its own running time is not cut short. The look at the window
// between polls is what lets the hang watch notice an updater that has stopped.
bool Updater::WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) const {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        hangWatch_.Look(window_, process_.get());
        Sleep(50);
    }
}

// Throws nothing when the updater stays silent: the outcome goes to the hang watch alone. Against
// such a window it can last about 30 s, 10 for the idle wait and 10 for each round trip.
void Updater::Settle() const {
    WaitForInputIdle(process_.get(), kMessageTimeout);
    // WaitForInputIdle returns once the program waits with an empty queue; the round trips
    // make sure its window answers again after whatever the last input started.
    for (int round = 0; round < 2; ++round) {
        DWORD_PTR ignored = 0;
        hangWatch_.Note(SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, kMessageTimeout, &ignored) != 0, process_.get());
        Sleep(30);
    }
}

// With waitAfterInput_ off, the input methods return right after posting, while the updater may
// still be handling the input.
void Updater::AfterInput() const {
    if (waitAfterInput_) Settle();
}

bool Updater::Exited() const { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

// Only asks; the updater may still be running on return, so follow it with WaitForExit.
void Updater::Close() { PostMessageW(window_, WM_CLOSE, 0, 0); }

// The exit code is read only after the process has ended, since a running one reports
// STILL_ACTIVE. On a timeout the result is empty and the process is left running.
std::optional<DWORD> Updater::WaitForExit(DWORD timeoutMs) {
    if (!WaitFor([&] { return Exited(); }, timeoutMs)) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

}  // namespace uidriver

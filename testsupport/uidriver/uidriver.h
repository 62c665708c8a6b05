// UI automation of the updater for end-to-end tests: starts Ardvane.exe, finds its window
// and controls, reads them, acts on them as a user would and answers the boxes it shows.
// Everything goes through ordinary window messages, the way assistive tools see the window.
//
// Controls are addressed by their fixed ids (updater/control_ids.h):
//   ardvane::kLabel1 101, kLabel2 102, kLabel3 103   the three labels
//   ardvane::kPathEdit 110                           the path edit (fpath)
//   ardvane::kBrowseButton 111                       its browse button (over the edit's right end)
//   ardvane::kInstallButton 120                      Install Patch (BitBtn1)
//   ardvane::kListBox 130                            the list of installations (ListBox1)
//   ardvane::kProgressBar 140, kProgressEntry 141    Install Patch's progress (while it runs)
//
// Typical use in a test:
//   uidriver::Updater app(uidriver::UpdaterPath());
//   app.ClickListItem(0);
//   app.Click(ardvane::kInstallButton);
//   auto box = app.WaitForBox();             // information or error box
//   EXPECT_EQ(box->text, L"Finished updating files..");
//   app.Answer(*box);
//
// Failures to find what a call needs throw std::runtime_error with a readable message.
#pragma once

#include "updater/window/control_ids.h"
#include "common/win/unique.h"
#include "testsupport/uidriver/hang_watch.h"

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace uidriver {

// The updater under test: the build passes its path in ARDVANE_EXE.
std::wstring UpdaterPath();

// A modal box the program shows.
struct Box {
    HWND window = nullptr;
    std::wstring title;
    std::wstring text;                  // the message (several text lines joined by "\n")
    bool isMessageBox = false;          // a message box (the default error box)...
    bool isTaskDialog = false;          // ...or a task dialog (the information box)
    bool hasIcon = false;               // any icon is shown
    bool hasErrorIcon = false;          // the icon is the system's error icon (by handle: wine
                                        // gives each process its own, so false there)
    std::vector<std::wstring> buttons;  // button captions, in window order
    RECT bounds{};                      // screen coordinates
};

// Screen pixels of a rectangle, top-down rows of 0x00RRGGBB.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool operator==(const Picture&) const = default;
};
Picture CaptureScreen(const RECT& screenRect);
// The clearly red pixels of a picture (the error icon is a red disc; the others are not red).
int RedPixels(const Picture& picture);

// A drop's block, already in the program's memory (Updater::PrepareDrop).
struct PreparedDrop {
    HDROP handle = nullptr;
};

// Everything a user sees in the main window at one moment.
struct WindowState {
    std::wstring caption;
    std::wstring label1, label2, label3;
    std::wstring pathText;  // as displayed, quotes included
    std::wstring installCaption;
    bool installEnabled = false;
    std::vector<std::wstring> items;
    int itemIndex = -1;
};

class Updater {
public:
    // Starts the program with its own folder as working folder, waits for its main window.
    explicit Updater(const std::wstring& exePath, DWORD timeoutMs = 60000);
    // Closes the window (answering nothing) and ends the process if it does not exit.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    HWND Window() const { return window_; }
    DWORD ProcessId() const { return processId_; }
    HWND Control(int id) const;

    std::wstring Text(int id) const;
    bool IsEnabled(int id) const;
    bool IsVisible(int id) const;
    // The keyboard focus of the updater's thread (GetGUIThreadInfo): whether control `id`
    // has it, and the id of the control that has it (0: none of the window's controls).
    bool HasFocus(int id) const;
    int FocusedControl() const;
    RECT ClientRect() const;    // of the main window
    RECT WindowRect() const;    // of the main window, screen coordinates
    RECT Bounds(int id) const;  // a control's rectangle in the main window's client coordinates
    std::vector<std::wstring> ListItems() const;
    int ListIndex() const;
    WindowState State() const;
    // Control ids in the order the Tab key visits them, starting from the first.
    std::vector<int> TabOrder() const;
    UINT Dpi() const;
    // The progress bar's position and the end of its range.
    int ProgressPosition() const;
    int ProgressMax() const;
    // Whether the main window handles a message within `timeoutMs`: a window that does not
    // answer within 5 s is what the system shows as "Not Responding".
    bool Responds(DWORD timeoutMs) const;

    // Normally each action below waits until the program has handled it and is idle. A test
    // that acts while the program is busy on purpose (an install running) turns that off.
    void SetWaitAfterInput(bool wait) { waitAfterInput_ = wait; }

    // Mouse click on list entry `index` (brought into view first): the list sends its
    // selection notification as for a real click.
    void ClickListItem(int index);
    // A key pressed on a control (with Alt held when `alt`).
    void PressKey(int id, WORD virtualKey, bool alt = false);
    // A click on a button (Install Patch, the browse button).
    void Click(int id);
    // Files dropped from the shell onto a control, as one drop.
    void DropFiles(int id, const std::vector<std::wstring>& paths);
    // The same in two steps: the drop's block written into the program's memory now, the
    // drop made later. Allocating in a program from outside interrupts one of its threads
    // under wine; a test that drops while the program is busy prepares the drop first.
    PreparedDrop PrepareDrop(const std::vector<std::wstring>& paths) const;
    void Drop(int id, PreparedDrop drop);
    // Another window takes the activation, then the updater's window gets it back, as
    // when the user switches to another program and back.
    void SwitchAwayAndBack();
    // The message a window receives when it is moved to a monitor of another DPI; the
    // suggested rectangle keeps the window's top-left corner and scales its size.
    void SendDpiChanged(UINT dpi);

    // The waits below give up early once the program has ended. They, Responds, Settle and
    // WaitForExit also watch for an updater that hangs in the emulator (hang_watch.h), which
    // ends the test program where the emulator runs it.
    // Waits until a box (or any other top-level window of the program) appears.
    std::optional<Box> WaitForBox(DWORD timeoutMs = 15000) const;
    // The modal box the program shows now, if any, not yet read (a moment's look, no waiting).
    HWND ShownBox() const;
    // Waits for a top-level window of the program with this title.
    HWND WaitForWindow(const std::wstring& title, DWORD timeoutMs = 15000) const;
    // Presses a box's button by its command id (IDOK, IDCANCEL, ...) and waits for it to go.
    void Answer(const Box& box, int buttonId = IDOK);
    // Reads a box (or dialog) as it is now.
    Box ReadBox(HWND window) const;

    // Polls `condition` until it holds; false on timeout.
    bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs = 10000) const;
    // Waits until the program has handled everything sent to it so far and is idle.
    void Settle() const;

    // Closes the main window as the user would; the program should then exit.
    void Close();
    // The exit code, or nothing when the process is still running after the timeout.
    std::optional<DWORD> WaitForExit(DWORD timeoutMs = 15000);

    // Saves what the screen shows of the main window (frame included) as a PNG file.
    void SaveScreenshot(const std::wstring& pngPath) const;
    // Waits until what the screen shows of the main window stops changing (two equal
    // captures a quarter second apart); false when it still changes after the timeout.
    bool WaitForSteadyPicture(DWORD timeoutMs = 20000) const;
    // The red pixels of a box's icon, polled until it shows the error icon's red disc or
    // the timeout ends (then the last count).
    int IconRedPixels(const Box& box, DWORD timeoutMs = 20000) const;
    // The cursor the program shows now, then moves the mouse a pixel within the main window
    // so that the window is asked again. Only comparable with other answers of this call:
    // under wine each process has its own handle (and picture) of a system cursor.
    HCURSOR ShownCursor() const;

private:
    win::UniqueHandle process_;
    DWORD processId_ = 0;
    HWND window_ = nullptr;
    bool waitAfterInput_ = true;
    mutable HangWatch hangWatch_;
    void AfterInput() const;
    bool Exited() const;
};

// The text of any window, read through WM_GETTEXT so that it works across processes.
std::wstring WindowText(HWND window);
std::wstring ClassName(HWND window);

}  // namespace uidriver

// The updater's window driven as a user would: through its controls, under wine.
#include "testsupport/accessible_name.h"
#include "testsupport/temp_folder.h"
#include "testsupport/uidriver/uidriver.h"
#include "updater/tests/window/form/fixture_files.h"

#include <objbase.h>  // COM, which the accessibility test initialises

#include <gtest/gtest.h>

#include <optional>

namespace {

// The file dialog's first opening loads the shell; under a loaded emulator that has taken
// over 15 s.
constexpr DWORD kDialogLimitMs = 90000;

using ardvane::ControlId;
using uidriver::Updater;

constexpr int kFilterCombo = 0x470;    // the dialog's file-type list (cmb1)
constexpr int kFileNameEdit = 0x480;   // the dialog's file-name field (edt1)
constexpr int kFileNameCombo = 0x47c;  // the file-name field of newer dialogs (cmb13)

const std::wstring kHost1 = fixture::kRoot1 + L"\\Quillmere.exe";
const std::wstring kHost2 = fixture::kRoot2 + L"\\Sub dir\\Quillmere.exe";

class UpdaterWindow : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean() {
        fixture::RemoveTree(fixture::kRoot1);
        fixture::RemoveTree(fixture::kRoot2);
        fixture::RemoveTree(fixture::kScratch);
    }
    // Two installations: the window lists both and chooses neither.
    static void InstallTwice() {
        fixture::MakeFile(kHost1);
        fixture::MakeFile(kHost2);
    }
    static void WaitForItems(Updater& app, size_t count) {
        ASSERT_TRUE(app.WaitFor([&] { return app.ListItems().size() == count; })) << "list never held " << count;
    }
    static void WaitForPath(Updater& app, const std::wstring& shown) {
        EXPECT_TRUE(app.WaitFor([&] { return app.Text(ardvane::kPathEdit) == shown; }))
            << "path edit shows \"" << testing::PrintToString(app.Text(ardvane::kPathEdit)) << "\"";
    }
    static void WaitForInstallEnabled(Updater& app, bool enabled) {
        EXPECT_TRUE(app.WaitFor([&] { return app.IsEnabled(ardvane::kInstallButton) == enabled; }))
            << "Install Patch should be " << (enabled ? "enabled" : "disabled");
    }
};

bool RunningOnWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Chooses a file the way a user would without the list: browse, type its path, OK.
void ChooseInBrowseDialog(Updater& app, const std::wstring& path) {
    app.Click(ardvane::kBrowseButton);
    HWND dialog = app.WaitForWindow(L"Browse", kDialogLimitMs);
    ASSERT_NE(dialog, nullptr) << "no dialog titled Browse";
    HWND name = GetDlgItem(dialog, 0x480);
    if (!name) name = GetDlgItem(dialog, 0x47c);
    ASSERT_NE(name, nullptr);
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    app.Answer(app.ReadBox(dialog), IDOK);
}

bool Near(int actual, int expected) { return actual >= expected - 1 && actual <= expected + 1; }

TEST_F(UpdaterWindow, StartsWithNothingChosenInTheDesignedLayout) {
    Updater app(uidriver::UpdaterPath());
    const uidriver::WindowState state = app.State();
    EXPECT_EQ(state.caption, L"Update");
    EXPECT_EQ(state.label1, L"Quillmere 2022 Update");
    EXPECT_EQ(state.label2, L"Existing location");
    EXPECT_EQ(state.label3, L"Installations Found");
    EXPECT_EQ(state.pathText, L"");
    EXPECT_EQ(state.installCaption, L"Install Patch");
    EXPECT_FALSE(state.installEnabled);
    EXPECT_TRUE(state.items.empty());
    EXPECT_EQ(state.itemIndex, -1);

    if (app.Dpi() != 96) GTEST_SKIP() << "the layout numbers are for 96 DPI; this display has " << app.Dpi();
    const RECT client = app.ClientRect();
    EXPECT_EQ(client.right, 723);
    EXPECT_EQ(client.bottom, 305);
    const struct {
        int id, left, top, width, height;
    } controls[] = {
        {ardvane::kPathEdit, 112, 40, 369, 21}, {ardvane::kInstallButton, 504, 40, 120, 21}, {ardvane::kListBox, 112, 86, 369, 99},
        {ardvane::kLabel1, 16, 8, -1, -1},      {ardvane::kLabel2, 16, 43, -1, -1},          {ardvane::kLabel3, 112, 67, -1, -1},
    };
    for (const auto& c : controls) {
        const RECT r = app.Bounds(c.id);
        EXPECT_EQ(r.left, c.left) << "control " << c.id;
        EXPECT_EQ(r.top, c.top) << "control " << c.id;
        if (c.width > 0) {
            EXPECT_EQ(r.right - r.left, c.width) << "control " << c.id;
            EXPECT_EQ(r.bottom - r.top, c.height) << "control " << c.id;
        } else {
            const int height = r.bottom - r.top;  // one line of Tahoma 8 pt: 13 on Windows, 12 on wine
            EXPECT_TRUE(height >= 12 && height <= 14) << "label " << c.id << " is " << height << " high";
        }
    }
    // The browse button sits inside the edit at its right end.
    const RECT edit = app.Bounds(ardvane::kPathEdit), browse = app.Bounds(ardvane::kBrowseButton);
    EXPECT_TRUE(app.IsVisible(ardvane::kBrowseButton));
    EXPECT_TRUE(app.IsEnabled(ardvane::kBrowseButton));
    EXPECT_GT(browse.left, edit.left + 300);
    EXPECT_LE(browse.right, edit.right);

    // Tab skips the disabled button until a path is chosen.
    EXPECT_EQ(app.TabOrder(), (std::vector<int>{ardvane::kPathEdit, ardvane::kListBox}));
    const RECT frame = app.WindowRect();
    EXPECT_TRUE(Near(frame.left, (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2));
    EXPECT_TRUE(Near(frame.top, (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2));

    app.Close();
    EXPECT_EQ(app.WaitForExit(), std::optional<DWORD>(0));
}

TEST_F(UpdaterWindow, SelectingAnEntryChoosesItsFolderAndEnablesInstall) {
    InstallTwice();
    Updater app(uidriver::UpdaterPath());
    WaitForItems(app, 2);
    EXPECT_EQ(app.ListItems(), (std::vector<std::wstring>{kHost1, kHost2}));
    EXPECT_EQ(app.Text(ardvane::kPathEdit), L"");
    WaitForInstallEnabled(app, false);

    app.ClickListItem(1);
    WaitForPath(app, L"\"" + fixture::kRoot2 + L"\\Sub dir\\\"");
    WaitForInstallEnabled(app, true);
    EXPECT_EQ(app.TabOrder(), (std::vector<int>{ardvane::kPathEdit, ardvane::kInstallButton, ardvane::kListBox}));

    app.PressKey(ardvane::kListBox, VK_UP);
    EXPECT_EQ(app.ListIndex(), 0);
    WaitForPath(app, L"\"" + fixture::kRoot1 + L"\\\"");
}

TEST_F(UpdaterWindow, ADropSelectsTheFirstItemAndAFolderEndsInABackslash) {
    const std::wstring first = fixture::kScratch + L"\\one\\Quillmere.exe";
    const std::wstring second = fixture::kScratch + L"\\two\\notes.txt";
    const std::wstring folder = fixture::kScratch + L"\\my install";
    fixture::MakeFile(first);
    fixture::MakeFile(second);
    fixture::MakeFolder(folder);
    Updater app(uidriver::UpdaterPath());
    WaitForInstallEnabled(app, false);

    app.DropFiles(ardvane::kPathEdit, {first, second});
    // Wine 8 delivers it to a 64-bit program (the x64 lane runs all of this and fails as
    // Windows would). To a 32-bit one it was seen never to reach the edit, whether its block
    // was a global handle of ours or written into the program: a 32-bit program under wine
    // that does not get it skips the case, the drop handling being the x64 lane's to check,
    // and inside one process everywhere (PathEdit.ADropSelectsTheFirstItemAndAFolderEndsInABackslash).
    if (sizeof(void*) == 4 && RunningOnWine() && !app.WaitFor([&] { return app.Text(ardvane::kPathEdit) == first; }))
        GTEST_SKIP() << "wine did not deliver a drop posted from another process to this 32-bit program";
    WaitForPath(app, first);
    WaitForInstallEnabled(app, true);
    EXPECT_EQ(app.TabOrder(), (std::vector<int>{ardvane::kPathEdit, ardvane::kInstallButton, ardvane::kListBox}));

    app.DropFiles(ardvane::kPathEdit, {folder, first});
    WaitForPath(app, L"\"" + folder + L"\\\"");
}

HWND DialogItem(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    if (!item && id == kFileNameEdit) item = GetDlgItem(dialog, kFileNameCombo);
    return item;
}

TEST_F(UpdaterWindow, TheBrowseDialogStartsInTheChosenFolderAndSetsTheChosenFile) {
    InstallTwice();
    Updater app(uidriver::UpdaterPath());
    WaitForItems(app, 2);
    app.ClickListItem(0);
    WaitForPath(app, L"\"" + fixture::kRoot1 + L"\\\"");

    app.Click(ardvane::kBrowseButton);
    HWND dialog = app.WaitForWindow(L"Browse", kDialogLimitMs);
    ASSERT_NE(dialog, nullptr) << "no dialog titled Browse";
    HWND filter = DialogItem(dialog, kFilterCombo);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(SendMessageW(filter, CB_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(uidriver::WindowText(filter), L"Quillmere ");
    // A bare name resolves in the folder the dialog starts in: the chosen installation's.
    HWND name = DialogItem(dialog, kFileNameEdit);
    ASSERT_NE(name, nullptr);
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Quillmere.exe"));
    app.Answer(app.ReadBox(dialog), IDOK);
    WaitForPath(app, L"\"" + kHost1 + L"\"");
    EXPECT_TRUE(app.WaitFor([&] { return app.HasFocus(ardvane::kPathEdit); }));

    // Alt+Down opens it again with the current file preset; Cancel changes nothing.
    app.PressKey(ardvane::kPathEdit, VK_DOWN, true);
    dialog = app.WaitForWindow(L"Browse", kDialogLimitMs);
    ASSERT_NE(dialog, nullptr) << "Alt+Down opened no dialog";
    EXPECT_EQ(uidriver::WindowText(DialogItem(dialog, kFileNameEdit)), L"Quillmere.exe");
    app.Answer(app.ReadBox(dialog), IDCANCEL);
    WaitForPath(app, L"\"" + kHost1 + L"\"");
}

TEST_F(UpdaterWindow, AnErrorInAHandlerReachesTheErrorBoxAndTheWindowRunsOn) {
    // A folder where the runtime library should go cannot be replaced by the file.
    const std::wstring install = fixture::kScratch + L"\\broken";
    fixture::MakeFile(install + L"\\Quillmere.exe");
    fixture::MakeFile(install + L"\\libcef.dll\\keep.txt");
    Updater app(uidriver::UpdaterPath());
    ChooseInBrowseDialog(app, install + L"\\Quillmere.exe");
    WaitForInstallEnabled(app, true);

    for (int attempt = 0; attempt < 2; ++attempt) {
        app.Click(ardvane::kInstallButton);
        const auto box = app.WaitForBox(120000);
        ASSERT_TRUE(box.has_value()) << "no error box";
        EXPECT_TRUE(box->isMessageBox);
        EXPECT_EQ(box->title, L"Ardvane");
        EXPECT_TRUE(box->hasIcon);  // which icon cannot be told by handle across processes under wine...
        EXPECT_GT(app.IconRedPixels(*box), 20) << "not the error icon";  // ...but by its red disc on screen
        EXPECT_EQ(box->buttons, std::vector<std::wstring>{L"OK"});
        EXPECT_NE(box->text.find(L"libcef.dll"), std::wstring::npos) << testing::PrintToString(box->text);
        ASSERT_FALSE(box->text.empty());
        EXPECT_LE(box->text.back(), L'.');
        app.Answer(*box);
        EXPECT_TRUE(app.IsEnabled(ardvane::kInstallButton));
    }
    // Still usable: a new choice is taken, and the window closes normally.
    fixture::MakeFile(install + L"\\notes.txt");
    ChooseInBrowseDialog(app, install + L"\\notes.txt");
    WaitForPath(app, install + L"\\notes.txt");
    app.Close();
    EXPECT_EQ(app.WaitForExit(), std::optional<DWORD>(0));
}

TEST_F(UpdaterWindow, TheInformationBoxIsATitledTaskDialogCentredOnTheWorkArea) {
    const std::wstring empty = fixture::kScratch + L"\\empty";
    fixture::MakeFile(empty + L"\\notes.txt");
    Updater app(uidriver::UpdaterPath());
    ChooseInBrowseDialog(app, empty + L"\\notes.txt");
    WaitForInstallEnabled(app, true);
    app.Click(ardvane::kInstallButton);
    const auto box = app.WaitForBox();
    ASSERT_TRUE(box.has_value());
    EXPECT_TRUE(box->isTaskDialog);
    EXPECT_EQ(box->title, L"Ardvane");
    EXPECT_EQ(box->text, L"Could not find existing Quillmere executable");
    EXPECT_FALSE(box->hasIcon);
    EXPECT_EQ(box->buttons, std::vector<std::wstring>{L"OK"});
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(app.Window(), MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcWork;
    EXPECT_TRUE(Near((box->bounds.left + box->bounds.right) / 2, (area.left + area.right) / 2));
    EXPECT_TRUE(Near((box->bounds.top + box->bounds.bottom) / 2, (area.top + area.bottom) / 2));
    app.Answer(*box);
}

// Keyboard users find the focus where a dialog keeps it: on the first tab stop (the path
// edit, so that Alt+Down opens the browse dialog at once) at start, and back on the control
// that had it after a box and after switching to another program and back.
TEST_F(UpdaterWindow, TheFocusStartsOnThePathEditAndComesBackAfterBoxesAndSwitches) {
    const std::wstring empty = fixture::kScratch + L"\\empty";
    fixture::MakeFile(empty + L"\\notes.txt");
    Updater app(uidriver::UpdaterPath());
    EXPECT_TRUE(app.WaitFor([&] { return app.HasFocus(ardvane::kPathEdit); })) << "the focus is on control " << app.FocusedControl();

    ChooseInBrowseDialog(app, empty + L"\\notes.txt");
    WaitForInstallEnabled(app, true);
    app.PressKey(ardvane::kPathEdit, VK_TAB);
    EXPECT_TRUE(app.HasFocus(ardvane::kInstallButton)) << "Tab led to control " << app.FocusedControl();
    app.Click(ardvane::kInstallButton);
    const auto box = app.WaitForBox();
    ASSERT_TRUE(box.has_value());
    app.Answer(*box);
    EXPECT_TRUE(app.WaitFor([&] { return app.HasFocus(ardvane::kInstallButton); }))
        << "after the box the focus is on control " << app.FocusedControl();

    app.PressKey(ardvane::kInstallButton, VK_TAB);
    EXPECT_TRUE(app.HasFocus(ardvane::kListBox)) << "Tab led to control " << app.FocusedControl();
    app.SwitchAwayAndBack();
    EXPECT_TRUE(app.WaitFor([&] { return app.HasFocus(ardvane::kListBox); }))
        << "after switching back the focus is on control " << app.FocusedControl();
}

// A click on the browse button gives that button the focus, and Tab never reaches it: once
// the dialog closes, by OK or by Cancel, the focus is on the path edit, also when another
// control had it before the click.
TEST_F(UpdaterWindow, TheFocusIsOnThePathEditAfterTheBrowseDialogClosesEitherWay) {
    const std::wstring notes = fixture::kScratch + L"\\chosen\\notes.txt";
    fixture::MakeFile(notes);
    InstallTwice();
    Updater app(uidriver::UpdaterPath());
    WaitForItems(app, 2);
    const struct {
        const char* name;
        int focusedBefore;
        int answer;
    } cases[] = {
        {"Cancel", ardvane::kPathEdit, IDCANCEL},
        {"Cancel after the list had it", ardvane::kListBox, IDCANCEL},
        {"OK after the list had it", ardvane::kListBox, IDOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.focusedBefore == ardvane::kListBox) app.ClickListItem(0);
        ASSERT_TRUE(app.WaitFor([&] { return app.HasFocus(c.focusedBefore); })) << "the focus is on control " << app.FocusedControl();
        app.Click(ardvane::kBrowseButton);
        HWND dialog = app.WaitForWindow(L"Browse");
        ASSERT_NE(dialog, nullptr) << "no dialog titled Browse";
        if (c.answer == IDOK) SendMessageW(DialogItem(dialog, kFileNameEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(notes.c_str()));
        app.Answer(app.ReadBox(dialog), c.answer);
        EXPECT_TRUE(app.WaitFor([&] { return app.HasFocus(ardvane::kPathEdit); }))
            << "after the dialog the focus is on control " << app.FocusedControl();
    }
    EXPECT_EQ(app.Text(ardvane::kPathEdit), notes);
}

// Every control is announced by what it is for: the browse button as "Browse" though it
// shows "...", the edit and the list by their labels, the progress bar by a name of its own.
// Wine cannot show all of this, and no fixture changes that: its accessibility layer names an
// edit by its label but a list by its (empty) text and ignores annotations (the browse
// button's and the progress bar's names), and its 64-bit side hands no accessible object to
// another process at all. What it cannot name so is listed in the skip, with the reason; the
// rest is checked there too.
TEST_F(UpdaterWindow, ScreenReadersAnnounceEveryControlByItsName) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    Updater app(uidriver::UpdaterPath());
    const struct {
        int id;
        const wchar_t* name;
        bool namedOnWine;  // wine names it so too
    } controls[] = {
        {ardvane::kLabel1, L"Quillmere 2022 Update", true}, {ardvane::kPathEdit, L"Existing location", false},
        {ardvane::kBrowseButton, L"Browse", false},         {ardvane::kInstallButton, L"Install Patch", true},
        {ardvane::kListBox, L"Installations Found", false}, {ardvane::kProgressBar, L"Installing", false},
    };
    std::string notOnWine;
    for (const auto& c : controls) {
        const std::optional<std::wstring> read = testsupport::AccessibleName(app.Control(c.id));
        const std::wstring name = read.value_or(L"(no accessible object)");
        const bool none = !read && sizeof(void*) == 8;
        if (RunningOnWine() && (none || !c.namedOnWine) && name != c.name) {
            const std::wstring wanted = c.name;
            notOnWine +=
                " \"" + std::string(wanted.begin(), wanted.end()) + "\"" +
                (none ? " (no accessible object across processes on 64-bit wine)"
                      : " (read \"" + std::string(name.begin(), name.end()) + "\": wine names it by its text, not an annotation or label)");
            continue;
        }
        EXPECT_EQ(name, c.name) << "control " << c.id;
    }
    CoUninitialize();
    if (!notOnWine.empty()) GTEST_SKIP() << "wine cannot announce these names:" << notOnWine;
}

// Install Patch refuses before writing anything when the chosen folder holds no host, and
// when the archive cannot be staged next to the updater. Its box shows over the window as
// it was (no progress, nothing disabled), and afterwards the focus is on Install Patch again.
TEST_F(UpdaterWindow, ARefusalShowsItsBoxOverTheWindowAsItWas) {
    const struct {
        const wchar_t* name;
        const wchar_t* chosenFile;
        bool stagingBlocked;
        const wchar_t* text;
    } cases[] = {
        {L"no host", L"notes.txt", false, L"Could not find existing Quillmere executable"},
        {L"staging fails", L"Quillmere.exe", true, L"An Error occured extracting archived files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        const std::wstring chosen = fixture::kScratch + L"\\install " + c.name + L"\\" + c.chosenFile;
        fixture::MakeFile(chosen);
        // A copy of the updater in a folder of its own: a folder named like the staged
        // archive there makes staging fail.
        const std::wstring folder = fixture::kScratch + L"\\app " + c.name;
        fixture::MakeFolder(folder);
        ASSERT_TRUE(CopyFileW(uidriver::UpdaterPath().c_str(), (folder + L"\\Ardvane.exe").c_str(), FALSE));
        if (c.stagingBlocked) fixture::MakeFolder(folder + L"\\107.1.11.zip");

        Updater app(folder + L"\\Ardvane.exe");
        ChooseInBrowseDialog(app, chosen);
        WaitForInstallEnabled(app, true);
        app.Click(ardvane::kInstallButton);
        const auto box = app.WaitForBox(60000);
        ASSERT_TRUE(box.has_value()) << "no box";
        EXPECT_EQ(box->text, c.text);
        EXPECT_FALSE(app.IsVisible(ardvane::kProgressBar));
        EXPECT_FALSE(app.IsVisible(ardvane::kProgressEntry));
        for (int id : {ardvane::kPathEdit, ardvane::kBrowseButton, ardvane::kInstallButton, ardvane::kListBox})
            EXPECT_TRUE(app.IsEnabled(id)) << "control " << id << " is disabled behind the box";
        app.Answer(*box);
        EXPECT_TRUE(app.WaitFor([&] { return app.HasFocus(ardvane::kInstallButton); }))
            << "after the box the focus is on control " << app.FocusedControl();
        app.Close();
        EXPECT_EQ(app.WaitForExit(), std::optional<DWORD>(0));
    }
}

TEST_F(UpdaterWindow, MovingToAMonitorOfAnotherDpiScalesLayoutAndFont) {
    Updater app(uidriver::UpdaterPath());
    const UINT start = app.Dpi();
    if (start != 96) GTEST_SKIP() << "starts at " << start << " DPI";
    const RECT label = app.Bounds(ardvane::kLabel1);

    app.SendDpiChanged(144);
    RECT client = app.ClientRect();
    EXPECT_TRUE(Near(client.right, 1085)) << client.right;
    EXPECT_TRUE(Near(client.bottom, 458)) << client.bottom;
    const RECT button = app.Bounds(ardvane::kInstallButton);
    EXPECT_EQ(button.left, 756);
    EXPECT_EQ(button.top, 60);
    EXPECT_EQ(button.right - button.left, 180);
    EXPECT_EQ(button.bottom - button.top, 32);
    const RECT bigLabel = app.Bounds(ardvane::kLabel1);
    EXPECT_GT(bigLabel.bottom - bigLabel.top, label.bottom - label.top) << "the font did not grow";
    EXPECT_GT(bigLabel.right - bigLabel.left, (label.right - label.left) * 5 / 4);

    app.SendDpiChanged(96);
    client = app.ClientRect();
    EXPECT_EQ(client.right, 723);
    EXPECT_EQ(client.bottom, 305);
    const RECT back = app.Bounds(ardvane::kLabel1);
    EXPECT_EQ(back.right - back.left, label.right - label.left);
    EXPECT_EQ(app.Bounds(ardvane::kInstallButton).right, 624);
}

// The README's picture of the window, taken at 96 DPI with two installations found and
// the first one chosen.
TEST_F(UpdaterWindow, SavesTheReadmeScreenshot) {
    InstallTwice();
    Updater app(uidriver::UpdaterPath());
    if (app.Dpi() != 96) GTEST_SKIP() << "the picture is taken at 96 DPI";
    WaitForItems(app, 2);
    app.ClickListItem(0);
    WaitForInstallEnabled(app, true);
    ASSERT_TRUE(app.WaitForSteadyPicture()) << "the window kept changing";  // the button repainted as enabled
    // Into the build folder; scripts/update-readme-pictures.sh copies it to docs/.
    const std::wstring pictures = testsupport::WindowsPath(ARDVANE_PICTURES_DIR);
    CreateDirectoryW(pictures.c_str(), nullptr);
    app.SaveScreenshot(pictures + L"\\window.png");
}

}  // namespace

// Install Patch keeps the window alive: while it writes, the window answers, shows its
// progress, and refuses to close or to take another command; the result is the same as
// that of an install nobody touched.
#include "testsupport/uidriver/uidriver.h"
#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/zip_parallel.h"

#include "common/win/unique.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using uidriver::Updater;

const std::wstring kTouched = L"C:\\Program Files (x86)\\Quillmere";
const std::wstring kUntouched = L"C:\\Program Files (x86)\\Quillmere Client";
constexpr wchar_t kFinished[] = L"Finished updating files..";

// The installation goes into the system's own "C:\\Program Files (x86)", not one made here.
void MakeHost(const std::wstring& folder) {
    std::filesystem::create_directory(std::filesystem::path(folder));
    std::ofstream(std::filesystem::path(folder + L"\\Quillmere.exe"), std::ios::binary) << "MZ";
}

std::string ReadFile(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below `folder`, by relative name, with its content.
void ReadTree(const std::wstring& folder, const std::wstring& prefix, std::map<std::wstring, std::string>& files) {
    WIN32_FIND_DATAW entry;
    const win::UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!find) return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ReadTree(folder + L"\\" + name, prefix + name + L"\\", files);
        else files[prefix + name] = ReadFile(folder + L"\\" + name);
    } while (FindNextFileW(find.get(), &entry));
}

std::map<std::wstring, std::string> Tree(const std::wstring& folder) {
    std::map<std::wstring, std::string> files;
    ReadTree(folder, L"", files);
    return files;
}

std::vector<zip::Entry> PayloadEntries() {
    const std::string archive = ReadFile(testsupport::WindowsPath(PROGRESS_PAYLOAD));
    return zip::ReadCentralDirectory({reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()});
}

// The payload's file names, as the installation should hold them, plus the host.
std::vector<std::wstring> ExpectedNames() {
    std::vector<std::wstring> names{L"Quillmere.exe"};
    for (const zip::Entry& entry : PayloadEntries()) {
        if (entry.IsFolder()) continue;
        std::wstring name(entry.name.size(), L'\0');
        name.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, entry.name.data(), static_cast<int>(entry.name.size()), name.data(),
                                                            static_cast<int>(name.size()))));
        std::replace(name.begin(), name.end(), L'/', L'\\');
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::wstring> Names(const std::map<std::wstring, std::string>& files) {
    std::vector<std::wstring> names;
    for (const auto& [name, content] : files) names.push_back(name);
    return names;
}

int IndexOf(const std::vector<std::wstring>& items, const std::wstring& folder) {
    const auto found = std::find(items.begin(), items.end(), folder + L"\\Quillmere.exe");
    return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

void Post(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { PostMessageW(window, message, wParam, lParam); }

class InstallProgress : public testing::Test {
protected:
    void SetUp() override {
        Clean();
        MakeHost(kTouched);
        MakeHost(kUntouched);
    }
    void TearDown() override { Clean(); }
    static void Clean() {
        testsupport::RemoveTree(kTouched);
        testsupport::RemoveTree(kUntouched);
    }

    // Starts the updater and chooses `folder` from the list, ready to install.
    static void StartWith(const std::wstring& folder, std::unique_ptr<Updater>& app) {
        app = std::make_unique<Updater>(testsupport::WindowsPath(PROGRESS_UPDATER_EXE));
        ASSERT_TRUE(app->WaitFor([&] { return app->ListItems().size() == 2; })) << "both installations listed";
        const int index = IndexOf(app->ListItems(), folder);
        ASSERT_GE(index, 0);
        app->ClickListItem(index);
        ASSERT_TRUE(app->WaitFor([&] { return app->IsEnabled(ardvane::kInstallButton); }));
    }
};

// The user tries everything the window offers while the install writes; the drop was
// prepared before the install started (Updater::PrepareDrop).
void TryToInterfere(Updater& app, int otherItem, uidriver::PreparedDrop drop) {
    HWND window = app.Window();
    Post(window, WM_CLOSE);
    Post(window, WM_SYSCOMMAND, SC_CLOSE);
    app.Click(ardvane::kInstallButton);
    app.ClickListItem(otherItem);
    app.PressKey(ardvane::kListBox, VK_DOWN);
    app.PressKey(ardvane::kPathEdit, VK_DOWN, true);
    app.Click(ardvane::kBrowseButton);
    app.Drop(ardvane::kPathEdit, drop);
}

// A payload scaled down for the emulated lane must still exercise what the full-size one
// does: the largest entries written on the second thread while the window shows the rest.
TEST(ProgressPayload, SendsItsLargestEntriesToTheSecondWriter) {
    const std::vector<zip::Entry> entries = PayloadEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_FALSE(zip::EntriesForSecondThread(entries, 2).empty()) << "no entry of at least " << (zip::kSecondThreadMinimum >> 20) << " MiB";
}

TEST_F(InstallProgress, TheWindowAnswersShowsProgressAndRefusesInterferenceUntilTheEnd) {
    std::unique_ptr<Updater> app;
    ASSERT_NO_FATAL_FAILURE(StartWith(kTouched, app));
    const int other = IndexOf(app->ListItems(), kUntouched);
    const std::wstring chosenPath = app->Text(ardvane::kPathEdit);
    EXPECT_FALSE(app->IsVisible(ardvane::kProgressBar)) << "the bar shows only while installing";

    const uidriver::PreparedDrop drop = app->PrepareDrop({kUntouched + L"\\Quillmere.exe"});
    app->ShownCursor();
    app->Settle();
    const HCURSOR idleCursor = app->ShownCursor();
    app->SetWaitAfterInput(false);
    app->Click(ardvane::kInstallButton);
    std::vector<int> positions;
    std::vector<std::wstring> entries;
    bool interfered = false, pictured = false, hourglass = false;
    int unanswered = 0;
    std::optional<uidriver::Box> box;
    const ULONGLONG start = GetTickCount64();
    while (!(box = app->WaitForBox(0)) && GetTickCount64() - start < 300000) {
        // Windows calls a window "Not Responding" after 5 s without an answer.
        if (!app->Responds(5000)) ++unanswered;
        if (!app->IsVisible(ardvane::kProgressBar)) continue;
        const int position = app->ProgressPosition();
        const std::wstring entry = app->Text(ardvane::kProgressEntry);
        // The end hides the bar before resetting it: a reading taken while it still shows
        // is one from the install.
        if (!app->IsVisible(ardvane::kProgressBar)) continue;
        hourglass = hourglass || (app->ShownCursor() != idleCursor);  // the hourglass: see window_unit_tests
        if (positions.empty() || positions.back() != position) positions.push_back(position);
        if (entries.empty() || entries.back() != entry) entries.push_back(entry);
        if (!interfered && position > 0) {
            for (int id : {ardvane::kListBox, ardvane::kPathEdit, ardvane::kBrowseButton, ardvane::kInstallButton})
                EXPECT_FALSE(app->IsEnabled(id)) << "control " << id << " is enabled while installing";
            TryToInterfere(*app, other, drop);
            interfered = true;
        }
        if (!pictured && position > app->ProgressMax() / 2 && app->Dpi() == 96) {
            // Into the build folder; scripts/update-readme-pictures.sh copies it to docs/.
            const std::wstring pictures = testsupport::WindowsPath(ARDVANE_PICTURES_DIR);
            CreateDirectoryW(pictures.c_str(), nullptr);
            app->SaveScreenshot(pictures + L"\\window-installing.png");
            pictured = true;
        }
        Sleep(20);
    }
    const double seconds = (GetTickCount64() - start) / 1000.0;
    RecordProperty("install_seconds", std::to_string(seconds));
    ASSERT_TRUE(box) << "no closing message";
    EXPECT_EQ(box->text, kFinished);
    EXPECT_EQ(unanswered, 0) << "the window did not answer within 5 s";
    EXPECT_TRUE(interfered) << "the install ended before any progress was shown (" << seconds << " s)";
    EXPECT_TRUE(hourglass) << "the cursor did not change while installing";
    // What a person sees; how often the view updates, and that its name follows the entries,
    // is the view's logic, tested with a clock of its own (progress_view_test.cpp): an
    // install at native speed is over after a few updates, too few to count here.
    EXPECT_GE(positions.size(), 2u) << "the bar should move during the install (" << seconds << " s)";
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << "the bar went backwards";
    // The name above the bar is always a real one: the staged archive's or an entry's.
    const std::vector<std::wstring> names = ExpectedNames();
    for (const std::wstring& entry : entries)
        EXPECT_TRUE(
            entry.empty() || entry == L"107.1.11.zip" || std::binary_search(names.begin(), names.end(), entry) ||
            std::any_of(names.begin(), names.end(), [&](const std::wstring& n) { return n.rfind(entry, 0) == 0 && entry.back() == L'\\'; }))
            << "shown above the bar: \"" << std::string(entry.begin(), entry.end()) << "\"";

    // Still there, still on the chosen installation, nothing started twice.
    EXPECT_TRUE(IsWindow(app->Window()));
    EXPECT_EQ(app->Text(ardvane::kPathEdit), chosenPath);
    EXPECT_EQ(app->ListIndex(), IndexOf(app->ListItems(), kTouched));
    EXPECT_FALSE(app->IsVisible(ardvane::kProgressBar));
    EXPECT_FALSE(app->IsVisible(ardvane::kProgressEntry));
    for (int id : {ardvane::kListBox, ardvane::kPathEdit, ardvane::kBrowseButton, ardvane::kInstallButton})
        EXPECT_FALSE(app->IsEnabled(id)) << "control " << id << " is enabled behind the closing box";
    // The box runs a message loop of its own: what reaches the window now, or was queued
    // in the install's last moments, is refused there too.
    TryToInterfere(*app, other, app->PrepareDrop({kUntouched + L"\\Quillmere.exe"}));
    app->SetWaitAfterInput(true);
    app->Answer(*box);
    EXPECT_FALSE(app->WaitForBox(1500)) << "a second command ran";
    EXPECT_TRUE(app->WaitFor([&] { return app->ShownCursor() == idleCursor; })) << "the hourglass stayed";
    EXPECT_TRUE(app->IsEnabled(ardvane::kInstallButton));
    EXPECT_TRUE(app->IsEnabled(ardvane::kListBox));
    EXPECT_TRUE(app->IsEnabled(ardvane::kPathEdit));
    EXPECT_EQ(app->ProgressPosition(), 0);

    const auto touched = Tree(kTouched);
    EXPECT_EQ(Names(touched), ExpectedNames());
    EXPECT_EQ(Names(Tree(kUntouched)), std::vector<std::wstring>{L"Quillmere.exe"}) << "the drop was refused";

    // Closing works again once the install has ended.
    app->Close();
    EXPECT_EQ(app->WaitForExit(), std::optional<DWORD>(0));

    // The same install, untouched, gives the same files.
    std::unique_ptr<Updater> quiet;
    ASSERT_NO_FATAL_FAILURE(StartWith(kUntouched, quiet));
    quiet->Click(ardvane::kInstallButton);
    const auto quietBox = quiet->WaitForBox(300000);
    ASSERT_TRUE(quietBox);
    EXPECT_EQ(quietBox->text, kFinished);
    quiet->Answer(*quietBox);
    EXPECT_TRUE(Tree(kUntouched) == touched) << "the installs differ";
}

}  // namespace

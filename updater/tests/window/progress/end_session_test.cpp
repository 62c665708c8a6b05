// Log-off and shutdown wait for Install Patch: while it runs, up to the answer of its
// closing message, the window refuses to let the session end; before and after, and once
// a failed install has ended, it lets it.
#include "testsupport/uidriver/uidriver.h"

#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace {

using uidriver::Updater;

const std::wstring kTouched = L"C:\\Program Files (x86)\\Quillmere";
const std::wstring kUntouched = L"C:\\Program Files (x86)\\Quillmere Client";

void MakeHost(const std::wstring& folder) {
    std::filesystem::create_directories(std::filesystem::path(folder));
    std::ofstream(std::filesystem::path(folder + L"\\Quillmere.exe"), std::ios::binary) << "MZ";
}

// The window's answer when the system asks whether the session may end for a log-off;
// nullopt when it gave none within the time.
std::optional<bool> MayEndSession(HWND window) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL | SMTO_ABORTIFHUNG, 30000, &answer))
        return std::nullopt;
    return answer != FALSE;
}

class EndSession : public testing::Test {
protected:
    void SetUp() override {
        Clean();
        MakeHost(kTouched);
        MakeHost(kUntouched);
    }
    void TearDown() override { Clean(); }
    static void Clean() {
        SetFileAttributesW((kTouched + L"\\libcef.dll").c_str(), FILE_ATTRIBUTE_NORMAL);
        testsupport::RemoveTree(kTouched);
        testsupport::RemoveTree(kUntouched);
    }

    // Starts the updater on `folder`, ready to install.
    static void StartWith(const std::wstring& folder, std::unique_ptr<Updater>& app) {
        app = std::make_unique<Updater>(testsupport::WindowsPath(PROGRESS_UPDATER_EXE));
        ASSERT_TRUE(app->WaitFor([&] { return app->ListItems().size() == 2; })) << "both installations listed";
        const auto items = app->ListItems();
        for (int i = 0; i < static_cast<int>(items.size()); ++i)
            if (items[static_cast<size_t>(i)] == folder + L"\\Quillmere.exe") app->ClickListItem(i);
        ASSERT_TRUE(app->WaitFor([&] { return app->IsEnabled(ardvane::kInstallButton); }));
    }
};

TEST_F(EndSession, IsRefusedFromTheClickUntilTheClosingMessageIsAnswered) {
    std::unique_ptr<Updater> app;
    ASSERT_NO_FATAL_FAILURE(StartWith(kTouched, app));
    EXPECT_EQ(MayEndSession(app->Window()), true) << "before the install";

    app->SetWaitAfterInput(false);
    app->Click(ardvane::kInstallButton);
    // Asked as soon as the bar shows, which it does from the install's first step until its
    // last: the window answers at its next update (about ten a second) or, should the install
    // have ended meanwhile, behind its closing message, and must refuse either way. Polled
    // every millisecond, so that even an install at native speed cannot slip between two
    // looks (one sample, not a count: how often the window updates is progress_view's to test).
    std::optional<bool> whileWriting;
    std::optional<uidriver::Box> box;
    const ULONGLONG start = GetTickCount64();
    while (!whileWriting && !(box = app->WaitForBox(0)) && GetTickCount64() - start < 300000) {
        if (app->IsVisible(ardvane::kProgressBar)) whileWriting = MayEndSession(app->Window()).value_or(true);
        Sleep(1);
    }
    if (!box) box = app->WaitForBox(300000);
    ASSERT_TRUE(box) << "no closing message";
    EXPECT_EQ(box->text, L"Finished updating files..");
    ASSERT_TRUE(whileWriting) << "the install ended before it showed progress";
    EXPECT_FALSE(*whileWriting) << "the session could end while the install wrote";
    EXPECT_EQ(MayEndSession(app->Window()), false) << "while the closing message waits for its answer";

    app->SetWaitAfterInput(true);
    app->Answer(*box);
    EXPECT_EQ(MayEndSession(app->Window()), true) << "after the install";
    app->Close();
    EXPECT_TRUE(app->WaitForExit());
}

TEST_F(EndSession, IsAllowedAgainOnceAFailedInstallHasEnded) {
    const std::wstring planted = kTouched + L"\\libcef.dll";
    std::ofstream(std::filesystem::path(planted), std::ios::binary) << "earlier";
    ASSERT_TRUE(SetFileAttributesW(planted.c_str(), FILE_ATTRIBUTE_READONLY));
    std::unique_ptr<Updater> app;
    ASSERT_NO_FATAL_FAILURE(StartWith(kTouched, app));
    app->Click(ardvane::kInstallButton);
    const auto box = app->WaitForBox(300000);
    ASSERT_TRUE(box) << "no error box";
    EXPECT_TRUE(box->isMessageBox) << "the default error box: " << box->text;
    EXPECT_NE(box->text.find(L"libcef.dll"), std::wstring::npos) << box->text;
    EXPECT_EQ(MayEndSession(app->Window()), true) << "the failed command has ended; its error box does not block the session";
    app->Answer(*box);
}

}  // namespace

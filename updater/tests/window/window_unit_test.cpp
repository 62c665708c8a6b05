#include "platform/pathedit/filename_edit.h"
#include "platform/pathedit/path_text.h"
#include "platform/vcl/vcl.h"

#include <shlobj.h>

#include <gtest/gtest.h>

namespace {

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstFullStopCapitalisedOnce) {
    const struct {
        const wchar_t* path;
        const wchar_t* title;
    } cases[] = {
        {L"C:\\Tools\\Ardvane.exe", L"Ardvane"},
        {L"C:\\Tools\\ARDVANE.EXE", L"Ardvane"},
        {L"C:\\Tools\\ardvane.exe", L"ardvane"},  // the first character keeps its case
        {L"C:\\Tools\\Ardvane.old.exe", L"Ardvane"},
        {L"C:\\Tools\\My Updater.exe", L"My updater"},
        {L"C:\\v1.2\\Ardvane", L"Ardvane"},  // full stops in folders do not count
        {L"Ardvane.exe", L"Ardvane"},
        {L"C:\\Tools\\.exe", L""},
        {L"C:\\Tools\\ÄRDVANE.exe", L"Ärdvane"},
    };
    for (const auto& c : cases) EXPECT_EQ(vcl::ApplicationTitleFromPath(c.path), c.title) << c.path;
}

TEST(ApplicationTitle, OfThisProcessComesFromItsExecutable) {
    EXPECT_EQ(vcl::ApplicationTitle(), L"window_unit_tests");
}

TEST(ErrorBox, AppendsAFullStopOnlyAfterCharactersAboveIt) {
    const struct {
        const wchar_t* message;
        const wchar_t* shown;
    } cases[] = {
        {L"Access is denied", L"Access is denied."},
        {L"Done.", L"Done."},
        {L"Really?", L"Really?."},   // '?' (63) is above '.' (46)
        {L"Stop!", L"Stop!"},        // '!' (33) is below
        {L"Files (2)", L"Files (2)"},  // ')' (41) is below
        {L"Version 1", L"Version 1."},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(vcl::ErrorBoxText(c.message), c.shown) << c.message;
}

TEST(SystemMessages, LoseTrailingBlanksAndFullStopsAndNameWhatFailed) {
    const std::wstring text = vcl::SysErrorMessage(ERROR_ACCESS_DENIED);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), L'.');
    EXPECT_GT(text.back(), L' ');
    try {
        vcl::RaiseLastOSError(L"Cannot create C:\\x", ERROR_ACCESS_DENIED);
        FAIL() << "no error raised";
    } catch (const vcl::EOSError& e) {
        EXPECT_EQ(e.Message, L"Cannot create C:\\x: " + text);
        EXPECT_EQ(e.ErrorCode, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
}

// A drop as the shell hands it over: a movable global block the receiver frees.
HDROP MakeDrop(const std::vector<std::wstring>& paths) {
    std::wstring names;
    for (const auto& path : paths) names += path + L'\0';
    names += L'\0';
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    names.copy(reinterpret_cast<wchar_t*>(drop + 1), names.size());
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

// The same drops the end-to-end test makes, sent inside this process (wine does not pass a
// drop posted from another process on).
TEST(PathEdit, ADropSelectsTheFirstItemAndAFolderEndsInABackslash) {
    vcl::TForm form(L"PathEditTestForm");
    auto* edit = form.Add<jvcl::TJvFilenameEdit>(110, 111);
    edit->SetBounds(0, 0, 369, 21);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"path edit drop";
    const std::wstring file = folder + L"\\Quillmere.exe";
    CreateDirectoryW(folder.c_str(), nullptr);
    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

    SendMessageW(edit->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({file, folder})), 0);
    EXPECT_EQ(edit->FileName(), file);
    EXPECT_EQ(edit->Caption(), L"\"" + file + L"\"");
    SendMessageW(edit->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({folder, file})), 0);
    EXPECT_EQ(edit->FileName(), folder + L"\\");

    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

// What the user sees when the updater's window first shows, for installations laid out
// below the two folders the host installs to. Runs the real program through the UI
// driver; every case lays out its own roots in the prefix's drive C.
#include "testsupport/folder_tree.h"
#include "testsupport/uidriver/uidriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using discovery_test::TreeEntry;

namespace {

const std::wstring kProgramFilesX86 = L"C:\\Program Files (x86)\\";
const std::wstring kRoot1 = kProgramFilesX86 + L"Quillmere\\";
const std::wstring kRoot2 = kProgramFilesX86 + L"Quillmere Client\\";
const std::wstring kWarning = L"You need to have Admin prvileges to run this update. Please log on as Administrator and try again";

// The two roots and a look-alike sibling that must never be searched.
void RemoveRoots() {
    for (const wchar_t* folder : {L"Quillmere", L"Quillmere Client", L"Quillmere Old"})
        discovery_test::RemoveTree(kProgramFilesX86 + folder);
}

// The window once the show handler has finished (the driver's round trips return only
// after the handler that is running has).
uidriver::WindowState ShownState(uidriver::Updater& app) {
    app.WaitFor([&] { return IsWindowVisible(app.Window()) != FALSE; });
    app.Settle();
    return app.State();
}

std::wstring Shown(const std::wstring& path) { return path.empty() ? path : L"\"" + path + L"\""; }

struct ShowCase {
    const char* name;
    std::vector<TreeEntry> tree;         // below "C:\Program Files (x86)\"
    std::vector<std::wstring> expected;  // the list, in order
    std::wstring selected;               // the selected path; empty: nothing chosen
};

class FirstShow : public testing::TestWithParam<ShowCase> {
protected:
    void SetUp() override { RemoveRoots(); }
    void TearDown() override { RemoveRoots(); }
};

TEST_P(FirstShow, ListsInstallationsAndChoosesTheOnlyOne) {
    const ShowCase& c = GetParam();
    ASSERT_TRUE(discovery_test::MakeTree(kProgramFilesX86, c.tree));

    uidriver::Updater app(uidriver::UpdaterPath());
    const uidriver::WindowState state = ShownState(app);
    EXPECT_EQ(state.items, c.expected);
    EXPECT_EQ(state.pathText, Shown(c.selected));
    EXPECT_EQ(state.installEnabled, !c.selected.empty());
    EXPECT_EQ(state.itemIndex, -1) << "the program's own choice selects no list entry";
    EXPECT_FALSE(app.WaitForBox(300)) << "nothing is reported while we have the rights";
}

INSTANTIATE_TEST_SUITE_P(
    Roots, FirstShow,
    testing::Values(ShowCase{"NeitherRootExists", {{L"Quillmere Old\\Quillmere.exe"}}, {}, L""},
                    ShowCase{"OneCopyInEachRootListsRoot1First",
                             {{L"Quillmere Client\\Quillmere.exe"}, {L"Quillmere\\Quillmere.exe"}},
                             {kRoot1 + L"Quillmere.exe", kRoot2 + L"Quillmere.exe"},
                             L""},
                    ShowCase{"OnlyCopyInASubfolderOfRoot2IsChosen",
                             {{L"Quillmere\\empty\\"}, {L"Quillmere Client\\v2\\Quillmere.exe"}},
                             {kRoot2 + L"v2\\Quillmere.exe"},
                             kRoot2 + L"v2\\"},
                    ShowCase{"RootCopyComesBeforeItsSubfolders",
                             {{L"Quillmere\\old\\Quillmere.exe"}, {L"Quillmere\\Quillmere.exe"}},
                             {kRoot1 + L"Quillmere.exe", kRoot1 + L"old\\Quillmere.exe"},
                             L""},
                    ShowCase{"DotFolderIsNeverSearched",
                             {{L"Quillmere\\.backup\\Quillmere.exe"}, {L"Quillmere\\live\\Quillmere.exe"}},
                             {kRoot1 + L"live\\Quillmere.exe"},
                             kRoot1 + L"live\\"},
                    ShowCase{"OtherLetterCaseIsFound", {{L"Quillmere\\QUILLMERE.EXE"}}, {kRoot1 + L"QUILLMERE.EXE"}, kRoot1}),
    [](const testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

TEST(FirstShowProbe, LeavesNoFileAndTheUsersTestTxtAlone) {
    RemoveRoots();
    const std::wstring usersFile = L"C:\\program files\\test.txt";
    const bool hadOne = discovery_test::Exists(usersFile);
    if (!hadOne) {
        ASSERT_TRUE(discovery_test::WriteFileText(usersFile, "kept by the user\r\n"));
    }
    const std::string content = discovery_test::ReadFileText(usersFile);
    const std::vector<std::wstring> before = discovery_test::ListFolder(L"C:\\program files");
    {
        uidriver::Updater app(uidriver::UpdaterPath());
        ShownState(app);
        EXPECT_FALSE(app.WaitForBox(300));
    }
    EXPECT_EQ(discovery_test::ListFolder(L"C:\\program files"), before);
    EXPECT_EQ(discovery_test::ReadFileText(usersFile), content);
    if (!hadOne) DeleteFileW(usersFile.c_str());
}

// unix_fixture.sh denied: the program-files folder takes no new file.
TEST(FirstShowWithoutRights, WarnsOnceThenFillsTheWindow) {
    RemoveRoots();
    ASSERT_TRUE(discovery_test::MakeTree(kProgramFilesX86, {{L"Quillmere\\Quillmere.exe"}}));
    uidriver::Updater app(uidriver::UpdaterPath());

    const std::optional<uidriver::Box> box = app.WaitForBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, kWarning);
    EXPECT_EQ(box->buttons, std::vector<std::wstring>{L"OK"});
    app.Answer(*box);

    const uidriver::WindowState state = ShownState(app);
    EXPECT_EQ(state.items, std::vector<std::wstring>{kRoot1 + L"Quillmere.exe"});
    EXPECT_EQ(state.pathText, Shown(kRoot1));
    EXPECT_TRUE(state.installEnabled) << "the warning disables nothing";

    // Hidden and shown again, the window does not search or warn a second time.
    ShowWindow(app.Window(), SW_HIDE);
    ShowWindow(app.Window(), SW_SHOW);
    EXPECT_FALSE(app.WaitForBox(1000));
    RemoveRoots();
}

// unix_fixture.sh root-loop: root 1 holds the host and "sub\back", a link back to root 1.
TEST(FirstShowWithLinkLoop, ListsTheInstallationOnceAndChoosesIt) {
    uidriver::Updater app(uidriver::UpdaterPath());
    const uidriver::WindowState state = ShownState(app);
    EXPECT_EQ(state.items, std::vector<std::wstring>{kRoot1 + L"Quillmere.exe"});
    EXPECT_EQ(state.pathText, Shown(kRoot1));
    EXPECT_TRUE(state.installEnabled);
}

}  // namespace

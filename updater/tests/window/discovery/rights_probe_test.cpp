// The rights probe: true exactly when a file can be created in the program-files folder,
// and never a trace of it afterwards, nor any change to a file the user keeps there.
#include "updater/tests/window/discovery/discovery_access.h"
#include "testsupport/folder_tree.h"
#include "updater/core/installation_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::wstring kProgramFiles = L"C:\\program files";

// probe_fixture.sh sets this after making the folder impossible to write into.
bool FolderMadeReadOnly() { return std::getenv("ARDVANE_PROBE_DENIED") != nullptr; }

TEST(RightsProbe, AnswersWhetherAFileCanBeCreatedAndLeavesNothingBehind) {
    const std::vector<std::wstring> before = discovery_test::ListFolder(kProgramFiles);
    ASSERT_FALSE(before.empty()) << "the prefix has no program-files folder";

    EXPECT_EQ(TForm3Access::IsRunningWithAdminPrivs(), !FolderMadeReadOnly());
    EXPECT_EQ(discovery_test::ListFolder(kProgramFiles), before);
}

TEST(RightsProbe, UsersOwnTestTxtIsNeitherOverwrittenNorDeleted) {
    const std::wstring usersFile = kProgramFiles + L"\\test.txt";
    const bool hadOne = discovery_test::Exists(usersFile);
    if (!hadOne) {
        ASSERT_TRUE(discovery_test::WriteFileText(usersFile, "my own notes\r\nkeep them\r\n"));
    }
    const std::string content = discovery_test::ReadFileText(usersFile);

    EXPECT_TRUE(TForm3Access::IsRunningWithAdminPrivs());
    EXPECT_EQ(discovery_test::ReadFileText(usersFile), content);
    if (!hadOne) DeleteFileW(usersFile.c_str());
}

}  // namespace

// Run by bench/discovery.sh, never by the test runs: the probe and both root searches,
// as the window's show handler does them, timed.
TEST(Bench, DISABLED_FirstShowSearch) {
    LARGE_INTEGER frequency{}, start{}, end{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const bool rights = TForm3Access::IsRunningWithAdminPrivs();
    std::vector<std::wstring> found;
    ardvane::FindMatchingFiles(found, L"C:\\Program Files (x86)\\Quillmere", ardvane::kHostExecutable);
    ardvane::FindMatchingFiles(found, L"C:\\Program Files (x86)\\Quillmere Client", ardvane::kHostExecutable);
    QueryPerformanceCounter(&end);
    std::printf("first show search: %.2f s, %u found, rights %d\n", double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart),
                unsigned(found.size()), rights);
    EXPECT_EQ(found.size(), 1u);
}

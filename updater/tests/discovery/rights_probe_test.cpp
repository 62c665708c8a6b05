// The rights probe: true exactly when a file can be created in the program-files folder,
// and never a trace of it afterwards, nor any change to a file the user keeps there.
#include "updater/tests/discovery/discovery_access.h"
#include "updater/tests/discovery/folder_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

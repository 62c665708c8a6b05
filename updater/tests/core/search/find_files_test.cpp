// The recursive search on folder trees made by the tests.
#include "updater/core/installation_search.h"
#include "testsupport/folder_tree.h"
#include "testsupport/long_path_recorder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using discovery_test::TreeEntry;

namespace {

// Checks ardvane::FindMatchingFiles against real folder trees: which files it lists, in what
// order, and how it treats long paths, missing folders and links. Most tests build a tree in a
// temporary folder, run the search into a vector and compare the result after Relative has cut off
// the start folder. The search appends to the vector it is given, so a test that wants only its
// own finds starts with an empty one. Where siblings are involved, their order is left open, by
// sorting or by checking only the shape of the walk. The link tests depend on a tree prepared
// outside the process and are skipped without it.
const std::wstring kHost = L"Quillmere.exe";

// `base` has to end in a backslash, or the results would begin with one. A path that does not
// start with `base` is marked instead of dropped, so it can match no expected value and shows up
// in the failure message.
std::vector<std::wstring> Relative(const std::vector<std::wstring>& found, const std::wstring& base) {
    std::vector<std::wstring> relative;
    for (const std::wstring& path : found)
        relative.push_back(path.compare(0, base.size(), base) == 0 ? path.substr(base.size()) : L"<outside>" + path);
    return relative;
}

// One row of the table. `name` becomes part of the test's name, so it must be unique and made of
// letters and digits. A tree path ending in a backslash is a folder by itself. `expected` is
// compared in order, so no row may expect finds from two sibling folders, whose order belongs to
// the file system.
struct SearchCase {
    const char* name;
    std::vector<TreeEntry> tree;
    std::wstring mask;
    std::vector<std::wstring> expected;  // relative to the start folder, in order
};

class SearchTable : public testing::TestWithParam<SearchCase> {};

TEST_P(SearchTable, ListsWhatTheUserWouldFind) {
    const SearchCase& c = GetParam();
    discovery_test::TempFolder temp;
    ASSERT_TRUE(discovery_test::MakeTree(temp.path(), c.tree));

    std::vector<std::wstring> found;
    ardvane::FindMatchingFiles(found, temp.path(), c.mask);
    EXPECT_EQ(Relative(found, temp.path()), c.expected);
}

constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD kReadOnly = FILE_ATTRIBUTE_READONLY;

// The second row lists its deepest file first, so that the order of creation cannot produce the
// expected order by accident. The full stop row includes "..x", which a check for just "." and
// ".." would let through, and a copy two levels down, which shows that the whole subtree is
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Trees, SearchTable,
    testing::Values(
        SearchCase{"EmptyFolderFindsNothing", {{L"sub\\"}}, kHost, {}},
        SearchCase{"FolderCopyComesBeforeSubfolderCopies",
                   {{L"a\\b\\Quillmere.exe"}, {L"a\\Quillmere.exe"}, {L"Quillmere.exe"}},
                   kHost,
                   {L"Quillmere.exe", L"a\\Quillmere.exe", L"a\\b\\Quillmere.exe"}},
        SearchCase{"HiddenSystemAndReadOnlyCopiesAreListed",
                   {{L"Quillmere.exe", kHidden | kSystem | kReadOnly}, {L"a\\Quillmere.exe", kReadOnly}},
                   kHost,
                   {L"Quillmere.exe", L"a\\Quillmere.exe"}},
        SearchCase{"HiddenAndSystemFoldersAreEntered",
                   {{L"h\\", kHidden}, {L"h\\s\\", kSystem | kHidden}, {L"h\\s\\Quillmere.exe"}},
                   kHost,
                   {L"h\\s\\Quillmere.exe"}},
        SearchCase{"FoldersStartingWithFullStopAreNeverSearched",
                   {{L".git\\Quillmere.exe"}, {L"..x\\Quillmere.exe"}, {L".\u00e9\\deep\\Quillmere.exe"}},
                   kHost,
                   {}},
        SearchCase{"FullStopLaterInTheNameIsSearched", {{L"v1.2\\Quillmere.exe"}}, kHost, {L"v1.2\\Quillmere.exe"}},
        SearchCase{"OtherLetterCaseIsFoundAsStored", {{L"QUILLmere.EXE"}}, kHost, {L"QUILLmere.EXE"}},
        SearchCase{
            "FolderNamedLikeTheHostIsEnteredNotListed", {{L"Quillmere.exe\\Quillmere.exe"}}, kHost, {L"Quillmere.exe\\Quillmere.exe"}},
        SearchCase{
            "SimilarNamesAreNotMatches", {{L"Quillmere.exe.bak"}, {L"Quillmere.ex"}, {L"xQuillmere.exe"}, {L"Quillmere"}}, kHost, {}},
        SearchCase{"PatternsUseTheFileSystemsSyntax",
                   {{L"libcef.dll"}, {L"readme.txt"}, {L"sub\\d3d.DLL"}},
                   L"*.dll",
                   {L"libcef.dll", L"sub\\d3d.DLL"}}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(FindFiles, StartFolderWithOrWithoutBackslashGivesTheSamePaths) {
    discovery_test::TempFolder temp;
    ASSERT_TRUE(discovery_test::MakeTree(temp.path(), {{L"a\\Quillmere.exe"}}));
    const std::wstring expected = temp.path() + L"a\\Quillmere.exe";

    // temp.path() ends in a backslash; the second start is the same path without it. A search that
    // joined names carelessly would give a doubled or a missing separator in one of the two
    // rounds.
    for (const std::wstring& start : {temp.path(), temp.path().substr(0, temp.path().size() - 1)}) {
        std::vector<std::wstring> found;
        ardvane::FindMatchingFiles(found, start, kHost);
        EXPECT_EQ(found, std::vector<std::wstring>{expected});
    }
}

// Installations in folders of 240 and 300 characters are found, by name and by pattern, and
// every path the search hands the file functions from their limit on is in extended-length
// form (wine takes plain ones of any length, Windows does not).
TEST(FindFiles, InstallationsInFoldersBeyondMaxPathAreFound) {
    discovery_test::TempFolder temp;
    std::vector<std::wstring> expected;
    // The lengths lie on either side of MAX_PATH (260): with the 13 characters of the host's name
    // the full paths have 253 and 313.
    for (const std::size_t length : {240u, 300u}) {
        std::wstring folder = temp.path() + L"L" + std::to_wstring(length) + L"\\";
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
        // Lands on exactly `length`. While more than 101 characters are missing, a part of 80 plus
        // its backslash is added, which leaves at least 21; the last part then takes the rest less
        // one for its backslash. From 60 to 240: 180 are missing, 80 + 1 gives 141, then 99 are
        // missing and 98 + 1 gives 240. No part exceeds 100 characters, well below the file
        // system's limit for one name. CreateDirectoryW makes one level per call, hence the call
        // in each round.
        while (folder.size() < length) {
            const std::size_t left = length - folder.size();
            folder += std::wstring(left > 101 ? 80 : left - 1, L'q') + L'\\';
            ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << GetLastError();
        }
        const HANDLE host = CreateFileW((L"\\\\?\\" + folder + kHost).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(host, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(host);
        expected.push_back(folder + kHost);
    }
    // The two folders are siblings, so both lists are sorted before they are compared.
    std::sort(expected.begin(), expected.end());
    for (const std::wstring& mask : {kHost, std::wstring(L"Quillmere.*")}) {
        // Declared before the search and inside the loop, so that each mask is judged by a
        // recorder of its own.
        const testsupport::LongPathRecorder recorder;
        std::vector<std::wstring> found;
        ardvane::FindMatchingFiles(found, temp.path(), mask);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
        const std::vector<std::wstring> plain = recorder.Plain();
        // The streamed message is evaluated only when the expectation fails, that is when `plain`
        // has an element; front() is therefore not reached on an empty vector.
        EXPECT_TRUE(plain.empty()) << plain.size()
                                   << " plain paths, the first: " << std::string(plain.front().begin(), plain.front().end());
    }
}

// Covers a missing last folder and a missing parent, with and without the final backslash. The
// entry put in beforehand shows that a failed search does not clear the vector.
TEST(FindFiles, MissingFolderAddsNothingAndKeepsEarlierFinds) {
    discovery_test::TempFolder temp;
    std::vector<std::wstring> found{L"C:\\earlier\\Quillmere.exe"};
    ardvane::FindMatchingFiles(found, temp.path() + L"missing", kHost);
    ardvane::FindMatchingFiles(found, temp.path() + L"missing\\deeper\\", kHost);
    EXPECT_EQ(found, std::vector<std::wstring>{L"C:\\earlier\\Quillmere.exe"});
}

// Searches "two" before "one", so a search that sorted or replaced the whole vector would fail
// here.
TEST(FindFiles, SecondSearchAppendsToTheFirst) {
    discovery_test::TempFolder temp;
    ASSERT_TRUE(discovery_test::MakeTree(temp.path(), {{L"one\\Quillmere.exe"}, {L"two\\Quillmere.exe"}}));
    std::vector<std::wstring> found;
    ardvane::FindMatchingFiles(found, temp.path() + L"two", kHost);
    ardvane::FindMatchingFiles(found, temp.path() + L"one", kHost);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(Relative(found, temp.path()), (std::vector<std::wstring>{L"two\\Quillmere.exe", L"one\\Quillmere.exe"}));
}

// Siblings come in the file system's order, which the test does not know; what it can
// check is that the walk is depth-first and pre-order: every folder's finds form one
// unbroken run, and a folder's own copy leads that run.
TEST(FindFiles, WalkIsDepthFirstAndPreOrder) {
    discovery_test::TempFolder temp;
    const std::vector<std::wstring> folders = {L"a\\", L"a\\x\\", L"a\\x\\y\\", L"a\\z\\", L"b\\", L"b\\x\\", L"c\\"};
    std::vector<TreeEntry> tree;
    for (const std::wstring& folder : folders) tree.push_back({folder + kHost});
    ASSERT_TRUE(discovery_test::MakeTree(temp.path(), tree));

    std::vector<std::wstring> found;
    ardvane::FindMatchingFiles(found, temp.path(), kHost);
    const std::vector<std::wstring> relative = Relative(found, temp.path());
    ASSERT_EQ(relative.size(), folders.size());
    // The backslash at the end of `folder` keeps the prefix test to whole names. A breadth-first
    // walk would list a, b, c and then a\x: the run of "a\" would end at b, and the later a\x
    // would make the count nonzero.
    for (const std::wstring& folder : folders) {
        auto inside = [&](const std::wstring& path) { return path.compare(0, folder.size(), folder) == 0; };
        const auto first = std::find_if(relative.begin(), relative.end(), inside);
        ASSERT_NE(first, relative.end()) << "nothing from " << testing::PrintToString(folder);
        EXPECT_EQ(*first, folder + kHost) << "a subfolder's copy came before its folder's";
        const auto run = std::find_if_not(first, relative.end(), inside);
        EXPECT_EQ(std::count_if(run, relative.end(), inside), 0)
            << "finds of " << testing::PrintToString(folder) << " are split: " << testing::PrintToString(relative);
    }
}

// Links need the Unix side: link_fixture.sh makes this tree in the prefix's drive C and
// names it in ARDVANE_LINK_FIXTURE.
//   root\Quillmere.exe
//   root\sub\back  -> root           (a loop)
//   root\sub\self  -> root\sub       (a loop to the folder itself)
//   root\elsewhere -> other          (not an ancestor: followed)
//   root\again     -> other          (the same place by another way: followed too)
//   other\Quillmere.exe
class FolderLinks : public testing::Test {
protected:
    void SetUp() override {
        const char* fixture = std::getenv("ARDVANE_LINK_FIXTURE");
        if (fixture == nullptr) GTEST_SKIP() << "needs the Unix-side fixture; run through link_fixture.sh";
        // Widens byte by byte, so the fixture's path must be plain ASCII; it is given without a
        // final backslash, which is added here.
        base_ = std::wstring(fixture, fixture + std::char_traits<char>::length(fixture)) + L"\\";
    }
    std::wstring base_;
};

TEST_F(FolderLinks, LinkBackToAnAncestorReallyLoopsUnderThisPlatform) {
    // Without a guard the walk would go round: the ancestor is reachable through the link
    // and the link is enumerated as a folder.
    EXPECT_TRUE(discovery_test::Exists(base_ + L"root\\sub\\back\\sub\\self\\self\\back\\Quillmere.exe"));
    const DWORD attributes = GetFileAttributesW((base_ + L"root\\sub\\back").c_str());
    // Must come before the directory test: INVALID_FILE_ATTRIBUTES has all bits set and would pass
    // it.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A copy reached through sub\back or sub\self would be an extra element and fail the comparison.
// The one file in "other" is expected twice, under the path of each link, so finds are neither
// resolved to their target nor merged.
TEST_F(FolderLinks, LoopsAreListedOnceAndOtherLinksFollowedOncePerPath) {
    std::vector<std::wstring> found;
    ardvane::FindMatchingFiles(found, base_ + L"root", kHost);
    std::vector<std::wstring> relative = Relative(found, base_ + L"root\\");
    ASSERT_FALSE(relative.empty());
    EXPECT_EQ(relative.front(), L"Quillmere.exe");
    // Only the root's own copy has a known place, the first; "again" and "elsewhere" are siblings.
    // The check for an empty list above makes begin() + 1 valid.
    std::sort(relative.begin() + 1, relative.end());
    EXPECT_EQ(relative, (std::vector<std::wstring>{L"Quillmere.exe", L"again\\Quillmere.exe", L"elsewhere\\Quillmere.exe"}));
}

}  // namespace

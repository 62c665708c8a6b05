// The path edit's text rules, natively and under wine (the folder part is the ground
// floor's: common/tests/text_test.cpp).
#include "updater/platform/pathedit/path_text.h"

#include <gtest/gtest.h>

namespace {

TEST(PathEditText, QuotesPathsWithSpacesAndReadsThemBackWithout) {
    const struct {
        const wchar_t* path;
        const wchar_t* shown;
    } cases[] = {
        {L"C:\\Program Files (x86)\\Quillmere\\", L"\"C:\\Program Files (x86)\\Quillmere\\\""},
        {L"C:\\Apps\\Quillmere\\Quillmere.exe", L"C:\\Apps\\Quillmere\\Quillmere.exe"},
        {L"D:\\a b\\Quillmere.exe", L"\"D:\\a b\\Quillmere.exe\""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jvcl::DisplayText(c.path), c.shown) << c.path;
        EXPECT_EQ(jvcl::PathFromDisplayText(jvcl::DisplayText(c.path)), c.path) << c.path;
    }
}

TEST(PathEditText, ADroppedFolderEndsInABackslashAndAFileKeepsItsName) {
    EXPECT_EQ(jvcl::DroppedSelection(L"C:\\Quillmere", true), L"C:\\Quillmere\\");
    EXPECT_EQ(jvcl::DroppedSelection(L"C:\\Quillmere\\", true), L"C:\\Quillmere\\");
    EXPECT_EQ(jvcl::DroppedSelection(L"C:\\Quillmere\\readme.txt", false), L"C:\\Quillmere\\readme.txt");
}

TEST(PathEditText, DialogFilterIsOneDescriptionAndPatternPair) {
    EXPECT_EQ(jvcl::DialogFilter(L"Quillmere |Quillmere.exe"), std::wstring(L"Quillmere \0Quillmere.exe\0\0", 26));
}

}  // namespace

#include "common/text/path_rules.h"
#include "common/text/system_text.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const wchar_t* in;
    const wchar_t* out;
};

TEST(FolderPart, IsEverythingUpToAndIncludingTheLastBackslash) {
    const Case cases[] = {
        {L"C:\\A B\\Quillmere.exe", L"C:\\A B\\"},
        {L"C:\\A B\\", L"C:\\A B\\"},
        {L"\\\\server\\share\\x.exe", L"\\\\server\\share\\"},
        {L"C:/a/b.exe", L""},  // only the backslash separates
        {L"Quillmere.exe", L""},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(text::FolderPart(c.in), c.out) << c.in;
}

TEST(SystemMessageText, LosesTrailingBlanksLineBreaksAndFullStopsOnly) {
    const Case cases[] = {
        {L"The specified module could not be found.\r\n", L"The specified module could not be found"},
        {L"%1 is not a valid Win32 application. \r\n", L"%1 is not a valid Win32 application"},
        {L"Trailing dots...\t", L"Trailing dots"},
        {L"v1.2 inside stays", L"v1.2 inside stays"},
        {L"  leading blanks stay", L"  leading blanks stay"},
        {L". \r\n.", L""},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(text::TrimSystemMessage(c.in), c.out) << c.in;
}

}  // namespace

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

// "\\?\" hands the name to the file system as it is, so everything the system would do to
// a plain path has to be done before the prefix goes on.
TEST(ExtendedLength, ResolvesWhatThePrefixWouldStopTheSystemFromResolving) {
    const Case cases[] = {
        {L"C:\\Program Files\\Quillmere\\libcef.dll", L"\\\\?\\C:\\Program Files\\Quillmere\\libcef.dll"},
        {L"C:\\Quillmere\\", L"\\\\?\\C:\\Quillmere\\"},
        {L"c:\\", L"\\\\?\\c:\\"},
        {L"C:/Program Files/Quillmere/locales/", L"\\\\?\\C:\\Program Files\\Quillmere\\locales\\"},
        {L"C:\\a\\.\\b\\..\\c.dll", L"\\\\?\\C:\\a\\c.dll"},
        {L"C:\\a\\b\\..", L"\\\\?\\C:\\a\\"},
        {L"C:\\a\\\\b.dll", L"\\\\?\\C:\\a\\b.dll"},
        {L"C:\\..\\..\\a.dll", L"\\\\?\\C:\\a.dll"},  // never above the drive
        {L"\\\\server\\share\\Quillmere\\libcef.dll", L"\\\\?\\UNC\\server\\share\\Quillmere\\libcef.dll"},
        {L"\\\\server\\share\\..\\x\\a.dll", L"\\\\?\\UNC\\server\\share\\x\\a.dll"},  // never above the share
        {L"//server/share/Quillmere/", L"\\\\?\\UNC\\server\\share\\Quillmere\\"},
        {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},  // already extended: the name as it is
        {L"\\\\?\\UNC\\server\\share\\a", L"\\\\?\\UNC\\server\\share\\a"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        {L"Quillmere\\libcef.dll", L"Quillmere\\libcef.dll"},  // not full: the caller's to resolve
        {L"\\Quillmere", L"\\Quillmere"},
        {L"C:relative", L"C:relative"},
        {L"\\\\server", L"\\\\server"},
    };
    for (const Case& c : cases) EXPECT_EQ(text::ExtendedLength(c.in), c.out) << c.in;
}

}  // namespace

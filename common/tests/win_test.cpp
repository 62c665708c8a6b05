#include "common/win/gdi.h"
#include "common/win/message_filter.h"
#include "common/win/own_module.h"
#include "common/win/path_compare.h"
#include "common/win/system_error.h"
#include "common/win/system_function.h"
#include "common/win/unique.h"
#include "common/win/utf8.h"
#include "common/win/write_whole.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A close function that records what it was given, to see each value closed exactly once.
std::vector<HANDLE> closed;
BOOL WINAPI RecordClose(HANDLE h) {
    closed.push_back(h);
    return TRUE;
}
using Recorded = win::Unique<HANDLE, &RecordClose>;
HANDLE Fake(std::uintptr_t n) { return reinterpret_cast<HANDLE>(n); }

// The tests run where users run the programs: a 32-bit program on 64-bit Windows (WOW64),
// with the system's own program-files folders; the 64-bit test build natively beside it.
// Where a 32-bit lane's tests run in a 32-bit prefix (scripts/test.sh says which and when),
// it is 32-bit Windows, with the search roots' "Program Files (x86)" made with the prefix.
TEST(TestSystem, IsTheWindowsOfItsLaneWithItsOwnProgramFilesFolders) {
    wchar_t programFiles[MAX_PATH] = {}, arch[16] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"ProgramFiles", programFiles, MAX_PATH), 0u);
    GetEnvironmentVariableW(L"ARDVANE_PREFIX_ARCH", arch, 16);
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    if (std::wstring(arch) == L"win32") {
        EXPECT_EQ(sizeof(void*), 4u);
        EXPECT_FALSE(wow64);
        EXPECT_STREQ(programFiles, L"C:\\Program Files");
    } else if (sizeof(void*) == 4) {
        EXPECT_TRUE(wow64) << "a 32-bit program in a 64-bit prefix runs under WOW64";
        EXPECT_STREQ(programFiles, L"C:\\Program Files (x86)");
    } else {
        EXPECT_FALSE(wow64);
        EXPECT_STREQ(programFiles, L"C:\\Program Files");
    }
    for (const wchar_t* folder : {L"C:\\Program Files", L"C:\\Program Files (x86)"}) {
        const DWORD attributes = GetFileAttributesW(folder);
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << folder;
    }
}

TEST(Unique, ClosesEachOwnedValueOnceAndNeverAnEmptyOne) {
    closed.clear();
    {
        Recorded none, invalid(INVALID_HANDLE_VALUE);
        EXPECT_FALSE(none);
        EXPECT_FALSE(invalid);
        Recorded a(Fake(8));
        Recorded b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), Fake(8));
        Recorded c(Fake(12));
        c = std::move(b);  // 12 closed here, 8 moves on
        EXPECT_EQ(closed, std::vector<HANDLE>{Fake(12)});
        c.reset(Fake(16));  // 8 closed
        Recorded d(Fake(20));
        EXPECT_EQ(d.release(), Fake(20));  // not closed: the caller owns it now
        EXPECT_FALSE(d);
    }
    EXPECT_EQ(closed, (std::vector<HANDLE>{Fake(12), Fake(8), Fake(16)}));
}

std::vector<DWORD> endedSessions;
DWORD WINAPI RecordEnd(DWORD session) {
    endedSessions.push_back(session);
    return 0;
}

TEST(Unique, ASentinelPolicyTreatsZeroAsAValue) {
    endedSessions.clear();
    {
        win::Unique<DWORD, &RecordEnd, win::SentinelValidity<DWORD, DWORD(-1)>> zero(0), none;
        EXPECT_TRUE(zero);
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(endedSessions, std::vector<DWORD>{0});
}

TEST(Unique, OwnsRealFilesAndFinds) {
    const std::wstring path = win::ProgramFolder() + L"ground_floor.tmp";
    {
        win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        ASSERT_TRUE(file);
        WIN32_FIND_DATAW data{};
        win::UniqueFind find(FindFirstFileW(path.c_str(), &data));
        EXPECT_TRUE(find);
    }
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);  // closed, so deleted
    WIN32_FIND_DATAW data{};
    EXPECT_FALSE(win::UniqueFind(FindFirstFileW(path.c_str(), &data)));
}

TEST(SystemError, NamesWhatFailedAndEndsInTheTrimmedSystemText) {
    const std::wstring text = win::SystemMessage(ERROR_ACCESS_DENIED);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), L'.');
    EXPECT_GT(text.back(), L' ');
    // The log's form puts the number after the system's text, decimal and hexadecimal.
    const struct {
        const wchar_t* what;
        DWORD code;
        std::wstring message;
        std::wstring number;
    } cases[] = {
        {L"Cannot create C:\\x", ERROR_ACCESS_DENIED, L"Cannot create C:\\x: " + text, L" (error 5, 0x00000005)"},
        {L"", ERROR_ACCESS_DENIED, text, L" (error 5, 0x00000005)"},
        {L"Cannot read", 0x2000FFFF, L"Cannot read: System error 536936447", L" (error 536936447, 0x2000FFFF)"},  // no system text
        {L"Cannot share", ERROR_SHARING_VIOLATION, L"Cannot share: " + win::SystemMessage(ERROR_SHARING_VIOLATION),
         L" (error 32, 0x00000020)"},
    };
    for (const auto& c : cases) {
        try {
            win::ThrowSystemError(c.code, c.what);
        } catch (const win::SystemError& e) {
            EXPECT_EQ(e.Message, c.message);
            EXPECT_EQ(e.ErrorCode, c.code);
            EXPECT_EQ(e.WithNumbers(), c.message + c.number);
        }
    }
    EXPECT_EQ(win::SystemReason(ERROR_ACCESS_DENIED), text + L" (error 5, 0x00000005)");
    EXPECT_EQ(win::Error(L"no system text").WithNumbers(), L"no system text");
}

// Strict conversions refuse what is not text; lenient ones keep the rest and mark the
// fault, and both round-trip text beyond the basic plane.
TEST(Utf8, StrictRefusesBrokenTextLenientReplacesIt) {
    const std::string streetUtf8 =
        "Stra\xC3\x9F"
        "e \xF0\x9F\x98\x80";  // an accent, then a supplementary character
    const std::wstring street = L"Stra\u00DFe \U0001F600";
    const struct {
        const char* name;
        std::string utf8;
        std::optional<std::wstring> strict;
        std::wstring lenient;
    } fromUtf8[] = {
        {"empty", "", L"", L""},
        {"ascii", "libcef.dll", L"libcef.dll", L"libcef.dll"},
        {"beyond ascii", streetUtf8, street, street},
        {"a lone continuation byte", "a\x80z", std::nullopt, L"a\uFFFDz"},
        {"a sequence cut short", "a\xE2\x82", std::nullopt, L"a\uFFFD"},
    };
    for (const auto& c : fromUtf8) {
        EXPECT_EQ(win::FromUtf8(c.utf8), c.strict) << c.name;
        EXPECT_EQ(win::FromUtf8Lenient(c.utf8), c.lenient) << c.name;
    }
    EXPECT_EQ(win::ToUtf8(street), streetUtf8);
    const std::wstring loneSurrogate = std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"z";
    EXPECT_EQ(win::ToUtf8(loneSurrogate), std::nullopt);
    const std::string lenient = win::ToUtf8Lenient(loneSurrogate);
    EXPECT_TRUE(lenient.size() > 2 && lenient.front() == 'a' && lenient.back() == 'z') << lenient;
}

TEST(PathCompare, APrefixMatchesInAnyCaseButOnlyWhole) {
    const struct {
        const wchar_t* text;
        const wchar_t* prefix;
        bool starts;
    } cases[] = {
        {L"C:\\Program Files (x86)\\Quillmere\\libcef.dll", L"c:\\PROGRAM FILES (X86)\\quillmere\\", true},
        {L"C:\\\u00C9t\u00E9\\a", L"c:\\\u00E9T\u00C9\\", true},  // beyond ASCII too
        {L"C:\\Quillmere2\\a", L"C:\\Quillmere\\", false},
        {L"C:\\Quill", L"C:\\Quillmere\\", false},  // shorter than the prefix
        {L"C:\\Quillmere\\", L"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(win::StartsWithNoCase(c.text, c.prefix), c.starts) << c.text << L" / " << c.prefix;
}

// A write the system calls done with fewer bytes written is a failure with a code of its
// own, not whatever an earlier call left; a failed write gives its own code. The short
// write is real: a pipe that does not wait takes only what its buffer holds.
TEST(WriteWhole, AShortWriteFailsWithItsOwnCodeAndAFailedOneWithTheSystems) {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
    win::UniqueHandle reader(readEnd), writer(writeEnd);
    DWORD noWait = PIPE_NOWAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(writer.get(), &noWait, nullptr, nullptr));
    const std::string big(1 << 20, 'x');
    SetLastError(ERROR_FILE_NOT_FOUND);  // what an earlier call left
    EXPECT_EQ(win::WriteWhole(writer.get(), big.data(), static_cast<DWORD>(big.size())), static_cast<DWORD>(ERROR_HANDLE_DISK_FULL));
    reader.reset();
    SetLastError(ERROR_FILE_NOT_FOUND);
    const DWORD broken = win::WriteWhole(writer.get(), "x", 1);
    EXPECT_TRUE(broken == ERROR_NO_DATA || broken == ERROR_BROKEN_PIPE) << broken;
}

TEST(OwnModule, FolderEndsInABackslashAndHoldsTheProgram) {
    const std::wstring path = win::ProgramPath();
    const std::wstring folder = win::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'\\');
    EXPECT_EQ(path.substr(0, folder.size()), folder);
    EXPECT_NE(path.find(L"common_win_test"), std::wstring::npos);
}

TEST(OwnModule, FindsItsRawResourceByNameWithoutCase) {
    const win::RawResource bytes = win::FindRawResource(L"ground_floor_bytes");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data), bytes.size), "four");
    EXPECT_FALSE(win::FindRawResource(L"NO_SUCH_RESOURCE"));
}

TEST(Gdi, ASelectedObjectIsDeselectedBeforeItsOwnerDeletesIt) {
    win::ScopedGetDC screen(nullptr);
    ASSERT_TRUE(screen);
    win::UniqueDC memory(CreateCompatibleDC(screen.get()));
    ASSERT_TRUE(memory);
    const HGDIOBJ original = GetCurrentObject(memory.get(), OBJ_BITMAP);
    win::UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), 4, 4));
    {
        win::ScopedSelectObject selected(memory.get(), bitmap.get());
        EXPECT_EQ(GetCurrentObject(memory.get(), OBJ_BITMAP), bitmap.get());
    }
    EXPECT_EQ(GetCurrentObject(memory.get(), OBJ_BITMAP), original);
}

TEST(SystemFunction, FindsWhatThisWindowsHasLoadingItsDllFromTheSystemFolder) {
    using GetTickCountFunction = DWORD(WINAPI*)();
    const auto tickCount = win::SystemFunction<GetTickCountFunction>(L"kernel32.dll", "GetTickCount");
    ASSERT_NE(tickCount, nullptr);
    EXPECT_NE(tickCount(), 0u);
    // A DLL this test does not import: loaded on demand, by its full system path.
    EXPECT_NE(win::SystemProcedure(L"version.dll", "GetFileVersionInfoSizeW"), nullptr);
    EXPECT_NE(GetModuleHandleW(L"version.dll"), nullptr);
    EXPECT_EQ(win::SystemProcedure(L"kernel32.dll", "NoSuchFunctionAnywhere"), nullptr);
    EXPECT_EQ(win::SystemProcedure(L"no_such_library.dll", "GetTickCount"), nullptr);
}

// What the filter functions were asked, and whether they succeed.
struct FilterCall {
    HWND window;  // null: the process-wide function
    UINT message;
    DWORD action;
    bool operator==(const FilterCall& other) const {
        return std::tie(window, message, action) == std::tie(other.window, other.message, other.action);
    }
};
std::vector<FilterCall> filterCalls;
bool filterFails = false;
BOOL WINAPI FakeForWindow(HWND window, UINT message, DWORD action, win::MessageFilterFunctions::ChangeFilterInfo* info) {
    if (!info || info->cbSize != 8) return FALSE;  // the system refuses a wrong size
    filterCalls.push_back({window, message, action});
    return !filterFails;
}
BOOL WINAPI FakeForProcess(UINT message, DWORD flag) {
    filterCalls.push_back({nullptr, message, flag});
    return !filterFails;
}

// Windows 7 and later let the drop messages through to the one window (MSGFLT_ALLOW), Vista
// to the process (MSGFLT_ADD); a system without either, or a refusal, changes nothing.
TEST(MessageFilter, LetsTheMessagesThroughForTheWindowWhereItCanElseForTheProcess) {
    const HWND window = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));
    using Scope = win::MessageFilterScope;
    const struct {
        const char* system;
        win::MessageFilterFunctions functions;
        bool fails;
        Scope scope;
        std::vector<FilterCall> calls;
    } cases[] = {
        {"7 and later",
         {FakeForWindow, FakeForProcess},
         false,
         Scope::kWindow,
         {{window, WM_DROPFILES, 1}, {window, WM_COPYDATA, 1}, {window, win::kCopyGlobalData, 1}}},
        {"Vista",
         {nullptr, FakeForProcess},
         false,
         Scope::kProcess,
         {{nullptr, WM_DROPFILES, 1}, {nullptr, WM_COPYDATA, 1}, {nullptr, win::kCopyGlobalData, 1}}},
        {"before Vista", {nullptr, nullptr}, false, Scope::kNone, {}},
        {"refused", {FakeForWindow, FakeForProcess}, true, Scope::kNone, {{window, WM_DROPFILES, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        filterCalls.clear();
        filterFails = c.fails;
        EXPECT_EQ(win::AllowFromLowerIntegrity(window, {WM_DROPFILES, WM_COPYDATA, win::kCopyGlobalData}, c.functions), c.scope);
        EXPECT_EQ(filterCalls, c.calls);
    }
}

// This system's functions are found at run time and accept a real window. (Wine's
// ChangeWindowMessageFilterEx is a stub that only answers TRUE: there it shows that the
// call is made, not what it does.)
TEST(MessageFilter, ThisSystemLetsDropsThroughToAWindow) {
    const win::MessageFilterFunctions functions = win::MessageFilterFunctions::OfThisSystem();
    ASSERT_NE(functions.forProcess, nullptr) << "Vista's function is missing";
    ASSERT_NE(functions.forWindow, nullptr) << "the function of Windows 7 is missing";
    win::UniqueWindow window(CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(window);
    EXPECT_EQ(win::AllowFromLowerIntegrity(window.get(), {WM_DROPFILES, WM_COPYDATA, win::kCopyGlobalData}),
              win::MessageFilterScope::kWindow);
}

}  // namespace

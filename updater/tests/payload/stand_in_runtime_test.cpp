// The stand-in runtime library that the build packs as "libcef.dll" when no real runtime is
// given: it must export everything the helper's binding resolves and do nothing harmful.
// Loaded by its plain name from this program's folder, as the helper loads it.
#include "common/win/own_module.h"
#include "common/win/unique.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

struct Utf16 {
    wchar_t* str;
    size_t length;
    void (*dtor)(wchar_t*);
};

using ExecuteProcess = int (*)(const void* args, void* app, void* sandbox);
using VersionInfo = int (*)(int entry);
using StringSet = int (*)(const wchar_t* src, size_t len, Utf16* out, int copy);
using StringClear = void (*)(Utf16* str);
using UserfreeAlloc = Utf16* (*)();
using UserfreeFree = void (*)(Utf16* str);

HMODULE RuntimeLibrary() {
    static HMODULE library = LoadLibraryW(L"libcef.dll");
    return library;
}

template <typename F>
F Export(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(RuntimeLibrary(), name)));
}

// Runs this program again with a child-process switch; the copy returns what
// cef_execute_process said as its exit code.
DWORD ExecuteAsChild(const wchar_t* switches) {
    const std::wstring self = win::ProgramPath();
    std::wstring command = L"\"" + self + L"\" " + switches;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return DWORD(-2);
    const win::UniqueHandle thread(process.hThread), child(process.hProcess);
    WaitForSingleObject(child.get(), INFINITE);
    DWORD code = DWORD(-2);
    GetExitCodeProcess(child.get(), &code);
    return code;
}

TEST(StandInRuntime, ExportsEveryFunctionTheBindingResolves) {
    ASSERT_NE(RuntimeLibrary(), nullptr);
#define CEF_EXPORT(name) EXPECT_NE(GetProcAddress(RuntimeLibrary(), #name), nullptr) << #name;
#include "helper/platform/cefbind/cef_exports.h"
}

TEST(StandInRuntime, BrowserProcessGoesOnAndChildProcessesEndAtOnce) {
    const auto execute = Export<ExecuteProcess>("cef_execute_process");
    ASSERT_NE(execute, nullptr);
    const HINSTANCE args = GetModuleHandleW(nullptr);
    EXPECT_EQ(execute(&args, nullptr, nullptr), -1);  // this process has no --type switch
    for (const wchar_t* type : {L"--type=renderer", L"--type=gpu-process --lang=en-US", L"--type=utility"})
        EXPECT_EQ(ExecuteAsChild(type), 0u) << type;
}

TEST(StandInRuntime, ReportsVersion107_1_11) {
    const auto version = Export<VersionInfo>("cef_version_info");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(0), 107);
    EXPECT_EQ(version(1), 1);
    EXPECT_EQ(version(2), 11);
    EXPECT_EQ(version(6), 5304);
}

TEST(StandInRuntime, StringHelpersCopyOwnAndRelease) {
    const auto set = Export<StringSet>("cef_string_utf16_set");
    const auto clear = Export<StringClear>("cef_string_utf16_clear");
    const auto alloc = Export<UserfreeAlloc>("cef_string_userfree_utf16_alloc");
    const auto release = Export<UserfreeFree>("cef_string_userfree_utf16_free");
    ASSERT_TRUE(set && clear && alloc && release);

    std::wstring source = L"renderer";
    Utf16 copied{};
    ASSERT_EQ(set(source.c_str(), source.size(), &copied, 1), 1);
    source[0] = L'X';  // the copy must not follow its source
    EXPECT_EQ(std::wstring(copied.str, copied.length), L"renderer");
    EXPECT_NE(copied.dtor, nullptr);
    clear(&copied);
    EXPECT_EQ(copied.str, nullptr);
    EXPECT_EQ(copied.length, 0u);

    Utf16* owned = alloc();
    ASSERT_NE(owned, nullptr);
    ASSERT_EQ(set(L"gpu", 3, owned, 0), 1);  // a reference, not a copy: freeing must not free it
    EXPECT_EQ(owned->dtor, nullptr);
    release(owned);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]).starts_with("--type=")) {
        const auto execute = Export<ExecuteProcess>("cef_execute_process");
        const HINSTANCE args = GetModuleHandleW(nullptr);
        return execute ? execute(&args, nullptr, nullptr) : 99;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

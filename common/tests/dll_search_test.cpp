// Where the process takes a DLL named without a path from, before and after
// win::RestrictDllSearch, with an attacker's DLL (testsupport/planted) beside this program
// ("planted_beside.dll", put there by the build) and in the current folder. A program of
// its own: the search it changes is the whole process's, for good.
#include "common/win/dll_search.h"
#include "common/win/own_module.h"
#include "common/win/path_compare.h"
#include "common/win/unique.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::Exists;

constexpr const wchar_t* kBeside = L"planted_beside.dll";
constexpr const wchar_t* kCurrent = L"planted_current.dll";

// Whether LoadLibrary("name") takes the planted copy (it says so by its marker).
bool LoadsPlanted(const std::wstring& folder, const wchar_t* name) {
    const std::wstring marker = folder + name + L".loaded";
    DeleteFileW(marker.c_str());
    const win::UniqueModule module(LoadLibraryW(name));
    const DWORD code = GetLastError();
    if (!module) {
        EXPECT_EQ(code, static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << "a load that fails for another reason proves nothing";
    }
    const bool loaded = module && Exists(marker);
    DeleteFileW(marker.c_str());
    return loaded;
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    return std::wstring(folder, GetSystemDirectoryW(folder, MAX_PATH)) + L"\\";
}

std::wstring ModulePath(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    return std::wstring(path, GetModuleFileNameW(module, path, MAX_PATH));
}

bool HasSetDefaultDllDirectories() { return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories") != nullptr; }

TEST(RestrictDllSearch, TakesNoDllByNameFromTheCurrentFolderNorWhereSupportedFromTheProgramsFolder) {
    const std::wstring here = win::ProgramFolder();
    ASSERT_TRUE(Exists(here + kBeside)) << "the build puts the planted DLL beside this program";
    testsupport::TempFolder current(L"dll-search");
    ASSERT_TRUE(CopyFileW((here + kBeside).c_str(), (current / kCurrent).c_str(), FALSE));
    ASSERT_TRUE(SetCurrentDirectoryW(current.path().c_str()));

    // The search as Windows starts a program: both folders are searched.
    EXPECT_TRUE(LoadsPlanted(here, kBeside));
    EXPECT_TRUE(LoadsPlanted(current.path(), kCurrent));

    // Where SetDefaultDllDirectories is missing (Vista, 7 without its update): the current
    // folder goes; the program's folder stays, which is why the static imports are all
    // known DLLs.
    EXPECT_EQ(win::detail::RestrictDllSearchWith(nullptr), win::DllSearch::NoCurrentFolder);
    EXPECT_FALSE(LoadsPlanted(current.path(), kCurrent));
    EXPECT_TRUE(LoadsPlanted(here, kBeside));

    // Everywhere else: the system folder only.
    const bool supported = HasSetDefaultDllDirectories();
    if (supported) {
        // The helper's: its own folder (the runtime's) as well, the current one never.
        EXPECT_EQ(win::RestrictDllSearch(win::DllFolders::ProgramAndSystem), win::DllSearch::SystemFolderOnly);
        EXPECT_FALSE(LoadsPlanted(current.path(), kCurrent));
        EXPECT_TRUE(LoadsPlanted(here, kBeside));
        EXPECT_EQ(win::RestrictDllSearch(), win::DllSearch::SystemFolderOnly);
        EXPECT_FALSE(LoadsPlanted(current.path(), kCurrent));
        EXPECT_FALSE(LoadsPlanted(here, kBeside));
    }
    SetCurrentDirectoryW(here.c_str());  // so that the temporary folder can go
    if (!supported) GTEST_SKIP() << "this Windows has only the fallback";
}

// After the search is cut down (the test above): what the helper needs to load its runtime.
TEST(LoadLibraryAt, TakesTheGivenLibraryAndItsDependenciesFromItsFolder) {
    const std::wstring here = win::ProgramFolder();
    testsupport::TempFolder folder(L"dll-dependent");
    ASSERT_TRUE(CopyFileW((here + L"dependent\\dependent.dll").c_str(), (folder / L"dependent.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((here + kBeside).c_str(), (folder / L"planted.dll").c_str(), FALSE));

    // By its path alone, the library's own imports are searched for where the program's are.
    SetLastError(0);
    EXPECT_FALSE(win::UniqueModule(LoadLibraryExW((folder / L"dependent.dll").c_str(), nullptr, 0)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(Exists(folder / L"planted.dll.loaded"));

    const win::UniqueModule dependent(win::LoadLibraryAt(folder / L"dependent.dll"));
    EXPECT_TRUE(dependent);
    EXPECT_TRUE(Exists(folder / L"planted.dll.loaded"));

    // A path that names nothing fails as the helper's error box expects.
    EXPECT_FALSE(win::LoadLibraryAt(folder / L"no such library.dll"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(LoadSystemLibrary, TakesTheSystemFoldersCopy) {
    const win::UniqueModule version(win::LoadSystemLibrary(L"version.dll"));
    ASSERT_TRUE(version);
    EXPECT_TRUE(win::StartsWithNoCase(ModulePath(version.get()), SystemFolder())) << ModulePath(version.get()).c_str();
}

}  // namespace

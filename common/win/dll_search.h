// Where this process looks for the DLLs it loads. Both programs run elevated or as SYSTEM
// from folders that others may write to (Downloads, a deployment share), so a DLL is never
// taken from the program's folder or the current folder by its plain name: the static
// imports are all known DLLs (updater/tests/pe/check_known_dll_imports.py), everything else
// is loaded by the full path of the system folder, and the search that system components
// do for their own run-time loads is cut down to the system folder as the first thing each
// program does.
#pragma once

#include <windows.h>

#include <string>

namespace win {

// How far RestrictDllSearch got on this Windows.
enum class DllSearch {
    SystemFolderOnly,  // SetDefaultDllDirectories: Windows 8 and later, Vista and 7 with KB2533623
    NoCurrentFolder,   // SetDllDirectory: the program's folder is still searched, first
};

// Which folders besides the system folder a program's DLLs may come from by name.
enum class DllFolders {
    SystemOnly,
    // Also the program's own folder, for the helper alone: it is the browser runtime's
    // folder, which loads its companion libraries (the GPU process's among them) from there
    // by name, and it is the installation folder, where whoever can plant a DLL can as well
    // replace the runtime itself. The current folder is left out all the same.
    ProgramAndSystem,
};

// Call first thing in each program, before anything can load a DLL by name.
DllSearch RestrictDllSearch(DllFolders folders = DllFolders::SystemOnly);

// A DLL of the system folder, loaded by its full path with its own dependencies taken from
// there too; null when it cannot be loaded (GetLastError() says why).
[[nodiscard]] HMODULE LoadSystemLibrary(const wchar_t* name);

// A DLL by its full path, its own dependencies taken from its folder first and then from the
// system folder; null when it cannot be loaded (GetLastError() says why).
[[nodiscard]] HMODULE LoadLibraryAt(const std::wstring& path);

namespace detail {
// RestrictDllSearch with the given SetDefaultDllDirectories; null as where Windows lacks it.
// For the tests, which cannot take that function away from the system they run on.
DllSearch RestrictDllSearchWith(BOOL(WINAPI* setDefaultDllDirectories)(DWORD), DllFolders folders = DllFolders::SystemOnly);
}  // namespace detail

}  // namespace win

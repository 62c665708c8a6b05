#include "common/win/dll_search.h"

namespace win {

namespace {

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

// kernel32 is loaded before any code of ours runs, so nothing is searched for here. Where
// SetDefaultDllDirectories is missing (Vista and 7 without KB2533623), so are the
// LOAD_LIBRARY_SEARCH_* flags.
SetDefaultDllDirectoriesFunction SetDefaultDllDirectoriesOfThisWindows() {
    return reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length >= MAX_PATH) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(folder, length) + L"\\";
}

}  // namespace

namespace detail {

DllSearch RestrictDllSearchWith(SetDefaultDllDirectoriesFunction setDefaultDllDirectories, DllFolders folders) {
    // A DLL directory takes the current folder's place in the search. The system folder,
    // searched anyway, rather than "": wine takes an empty one as none. Also on the newer
    // systems: a load with LOAD_WITH_ALTERED_SEARCH_PATH (LoadLibraryAt) follows its own
    // order, which takes the current folder unless this removed it.
    SetDllDirectoryW(SystemFolder().c_str());
    const DWORD search = folders == DllFolders::SystemOnly ? LOAD_LIBRARY_SEARCH_SYSTEM32
                                                           : LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    if (setDefaultDllDirectories && setDefaultDllDirectories(search)) return DllSearch::SystemFolderOnly;
    return DllSearch::NoCurrentFolder;
}

}  // namespace detail

DllSearch RestrictDllSearch(DllFolders folders) { return detail::RestrictDllSearchWith(SetDefaultDllDirectoriesOfThisWindows(), folders); }

HMODULE LoadSystemLibrary(const wchar_t* name) {
    const std::wstring folder = SystemFolder();
    if (folder.empty()) return nullptr;
    return LoadLibraryAt(folder + name);
}

HMODULE LoadLibraryAt(const std::wstring& path) { return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH); }

}  // namespace win

// Functions of system DLLs looked up at run time, for what a newer Windows has and Vista
// lacks: a static import of one would stop the program from loading at all there.
//   static const auto forWindow = win::SystemFunction<UINT(WINAPI*)(HWND)>(L"user32.dll", "GetDpiForWindow");
//   if (forWindow) ... else the older way
#pragma once

#include <windows.h>

namespace win {

// The function, or null where this Windows lacks it. A DLL not yet loaded is loaded from
// the system folder by its full path (never from the program's folder), its own
// dependencies from there too (win::LoadSystemLibrary), and stays loaded for the process.
[[nodiscard]] FARPROC SystemProcedure(const wchar_t* dll, const char* name);

template <typename Function>
[[nodiscard]] Function SystemFunction(const wchar_t* dll, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(SystemProcedure(dll, name)));
}

}  // namespace win

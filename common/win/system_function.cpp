#include "common/win/system_function.h"

#include <string>

namespace win {

FARPROC SystemProcedure(const wchar_t* dll, const char* name) {
    HMODULE module = GetModuleHandleW(dll);
    if (!module) {
        wchar_t folder[MAX_PATH];
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return nullptr;
        module = LoadLibraryW((std::wstring(folder, length) + L"\\" + dll).c_str());
        if (!module) return nullptr;
    }
    return GetProcAddress(module, name);
}

}  // namespace win

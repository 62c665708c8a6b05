/*
 * Finds a DLL's function by name, using the module already in the process if there is one.
 */
#include "common/win/system_function.h"

#include "common/win/dll_search.h"

namespace win {

FARPROC SystemProcedure(const wchar_t* dll, const char* name) {
    HMODULE module = GetModuleHandleW(dll);
    if (!module) module = LoadSystemLibrary(dll);
    return module ? GetProcAddress(module, name) : nullptr;
}

}  // namespace win

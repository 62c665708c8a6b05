// The browser helper: the child-process executable that the host's embedded browser
// starts for its renderer, GPU, utility and other processes. All the work happens in the
// runtime, reached through uCEFLoader_sp; the program body itself is empty.
#include <windows.h>

#include "helper/uCEFLoader_sp.h"
#include "common/win/dll_search.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The runtime itself comes from this program's folder by its full path (cef_library.cpp);
    // what it loads later by name, from that folder or the system folder, never the current one.
    win::RestrictDllSearch(win::DllFolders::ProgramAndSystem);
    const sollix::uCEFLoader_sp loader;
    return 0;  // whatever the runtime's entry returned
}

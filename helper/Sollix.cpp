// The browser helper: the child-process executable that the host's embedded browser
// starts for its renderer, GPU, utility and other processes. All the work happens in the
// runtime, reached through uCEFLoader_sp; the program body itself is empty.
#include <windows.h>

#include "helper/uCEFLoader_sp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const sollix::uCEFLoader_sp loader;
    return 0;  // whatever the runtime's entry returned
}

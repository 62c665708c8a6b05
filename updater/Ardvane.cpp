// The updater's entry: one window, run until it is closed. The window is the main form and
// owns the taskbar button (TApplication::CreateForm).
#include "updater/window/MainUnit.h"

#include "common/win/dll_search.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before the window's components (common controls, the file dialog) load theirs.
    win::RestrictDllSearch();
    try {
        vcl::Application->Initialize();
        vcl::Application->CreateForm(Form3);
        vcl::Application->Run();
    } catch (...) {
        // The window could not be built; nothing else can run.
        vcl::ShowException(std::current_exception());
        return 1;
    }
    return 0;
}

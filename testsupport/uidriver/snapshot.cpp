// ardvane_snapshot UPDATER_EXE OUTPUT_PNG: starts the updater, waits until its window has
// settled, saves a picture of it and closes it. The demo uses it when there is no display.
#include "testsupport/uidriver/uidriver.h"
#include "testsupport/temp_folder.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ardvane_snapshot UPDATER_EXE OUTPUT_PNG\n");
        return 2;
    }
    try {
        uidriver::Updater app(testsupport::WindowsPath(argv[1]));
        app.Settle();
        Sleep(1000);  // the first paint of every control
        app.SaveScreenshot(testsupport::WindowsPath(argv[2]));
        const uidriver::WindowState state = app.State();
        std::printf("window \"%ls\": path %ls, %zu installation(s) listed, Install Patch %s\n", state.caption.c_str(),
                    state.pathText.empty() ? L"(none)" : state.pathText.c_str(), state.items.size(),
                    state.installEnabled ? "enabled" : "disabled");
        app.Close();
        return app.WaitForExit() == std::optional<DWORD>(0) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ardvane_snapshot: %s\n", e.what());
        return 1;
    }
}

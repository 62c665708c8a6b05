// A program that keeps a file open without sharing, as a running host keeps its runtime
// library: for the deployment tests' files-in-use cases.
//   deploy_holder FILE READY_EVENT window|nowindow|stubborn RELEASE_EVENT|- [MODULE]
// Opens FILE (and loads the library MODULE, as a program uses a plug-in), signals the named
// event READY_EVENT, then holds the file until the test signals RELEASE_EVENT (-: never) or,
// with a window, until the window is asked to close. The test lets go when it has seen the
// program wait, not after a guessed time: a fixed delay costs its whole length on every run
// and still fails on a machine slower than the guess. A stubborn window refuses to close and refuses the
// end of the session, as a host does while its user answers "Cancel" to a save prompt.
//   deploy_holder service FILE
// The same as a service (SERVICE_WIN32_OWN_PROCESS): it reports running once FILE is held,
// and holds it until it is told to stop.
#include <windows.h>

#include <string>

namespace {

bool stubborn = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (stubborn && (message == WM_CLOSE || message == WM_QUERYENDSESSION)) return 0;
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

HWND MakeWindow() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = WindowProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"ArdvaneDeployTestHolder";
    RegisterClassW(&cls);
    HWND window =
        CreateWindowW(cls.lpszClassName, L"Holder", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, cls.hInstance, nullptr);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
}

SERVICE_STATUS_HANDLE serviceStatus = nullptr;
HANDLE serviceStop = nullptr;
const wchar_t* serviceFile = nullptr;

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = exitCode;
    SetServiceStatus(serviceStatus, &status);
}

DWORD WINAPI ServiceControl(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP) SetEvent(serviceStop);
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
    serviceStatus = RegisterServiceCtrlHandlerExW(L"", &ServiceControl, nullptr);
    if (!serviceStatus) return;
    serviceStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE file = CreateFileW(serviceFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Report(SERVICE_STOPPED, GetLastError());
    Report(SERVICE_RUNNING);
    WaitForSingleObject(serviceStop, INFINITE);
    CloseHandle(file);
    Report(SERVICE_STOPPED);
}

int RunAsService(const wchar_t* file) {
    serviceFile = file;
    wchar_t name[] = L"";
    const SERVICE_TABLE_ENTRYW table[] = {{name, &ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"service") return RunAsService(argv[2]);
    if (argc != 5 && argc != 6) return 87;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    if (argc == 6 && !LoadLibraryW(argv[5])) return 3;
    stubborn = std::wstring(argv[3]) == L"stubborn";
    const bool window = stubborn || std::wstring(argv[3]) == L"window";
    HANDLE release = nullptr;
    if (std::wstring(argv[4]) != L"-" && !(release = OpenEventW(SYNCHRONIZE, FALSE, argv[4]))) return 4;
    if (window) MakeWindow();
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (ready) SetEvent(ready);
    for (;;) {
        const DWORD signalled = MsgWaitForMultipleObjects(release ? 1 : 0, &release, FALSE, INFINITE, QS_ALLINPUT);
        if (release && signalled == WAIT_OBJECT_0) break;
        MSG msg;
        bool quit = false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) quit = true;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (quit) break;
    }
    CloseHandle(file);
    return 0;
}

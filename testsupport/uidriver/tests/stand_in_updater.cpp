// A stand-in for the updater in the tests of uidriver's hang watch: a window of the updater's
// class, shown, and then what its thread does, by UIDRIVER_STAND_IN:
//   blocks    waits for ever on an event nothing sets: no answer and no processor time, as
//             a thread of a program hung in the emulator waits for its server's reply
//   computes  computes without reading its messages: no answer, but processor time
//   idle      reads its messages: answers at once and otherwise waits, as the updater waits
//             for a click
#include "updater/window/control_ids.h"

#include <windows.h>

#include <string>

namespace {

LRESULT CALLBACK StandInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

std::wstring Mode() {
    wchar_t mode[32] = {};
    GetEnvironmentVariableW(L"UIDRIVER_STAND_IN", mode, 32);
    return mode;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = StandInProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = ardvane::kMainWindowClass;
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, ardvane::kMainWindowClass, L"Stand-in updater", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                  nullptr, nullptr, instance, nullptr);
    if (!window) return 2;
    const std::wstring mode = Mode();
    if (mode == L"blocks") {
        HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        WaitForSingleObject(never, INFINITE);
    } else if (mode == L"computes") {
        // Two minutes at most, should the test that started it be gone without ending it.
        volatile ULONGLONG sum = 0;
        for (const ULONGLONG end = GetTickCount64() + 120000; GetTickCount64() < end;) sum = sum + 1;
    } else {
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    }
    return 0;
}

// A program that imports from DLLs that are not known ones: the known-DLL check must name
// exactly these, comctl32 among them because this program's manifest does not send it to
// version 6.
#include <windows.h>
#include <commctrl.h>
#include <restartmanager.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance, (void)previous, (void)commandLine, (void)show;
    InitCommonControls();
    const DWORD size = GetFileVersionInfoSizeW(L"kernel32.dll", NULL);
    return (int)(RmEndSession(0) + size + GetTickCount()) & 1;  // GetTickCount: kernel32, a known DLL
}

// A program that imports what Vista lacks, built for Windows 10: the import check must
// name exactly these functions and the subsystem version, and nothing Vista has.
#undef WINVER
#undef _WIN32_WINNT
#define WINVER 0x0A00
#define _WIN32_WINNT 0x0A00
#include <windows.h>
#include <objbase.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance, (void)previous, (void)commandLine, (void)show;
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);            // Windows 8
    UINT dpi = GetDpiForWindow(GetDesktopWindow());  // Windows 10, version 1607
    // Windows 7, and in no hand-made list: only the list of Vista's exports knows it.
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    const HRESULT apartment = CoGetApartmentType(&type, &qualifier);
    return (int)(GetTickCount64() + dpi + now.dwLowDateTime + (DWORD)apartment) & 1;  // GetTickCount64: Vista
}

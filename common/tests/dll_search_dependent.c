/* A library that imports another from its own folder (testsupport/planted, as "planted.dll"),
 * as the browser runtime imports the libraries installed beside it. */
#include <windows.h>

__declspec(dllimport) DWORD WINAPI RmEndSession(DWORD session);

__declspec(dllexport) DWORD WINAPI EndNoSession(void) { return RmEndSession(0); }

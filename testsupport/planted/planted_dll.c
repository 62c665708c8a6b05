/* An attacker's DLL, for the tests of where the programs take their DLLs from: copied under
 * the name of a DLL that a program (or a system component it uses) might load, into the
 * program's folder or its current folder. Loaded, it leaves "<its own path>.loaded" beside
 * itself, so the test sees which name was taken from where.
 * It exports Restart Manager's functions, as a real attacker's rstrtmgr.dll would, so that
 * a program importing them statically loads it and runs it instead of failing to start. */
#include <windows.h>

#include <wchar.h>

static void LeaveMarker(HMODULE self) {
    wchar_t path[MAX_PATH + 8];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    wcscpy(path + length, L".loaded");
    HANDLE marker = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) LeaveMarker(self);
    return TRUE;
}

/* Each refuses, so that a program which got this far goes on as where Restart Manager
 * cannot tell. Exported undecorated (--kill-at), as the system's are. */
__declspec(dllexport) DWORD WINAPI RmStartSession(DWORD* session, DWORD flags, WCHAR* key) {
    (void)session, (void)flags, (void)key;
    return ERROR_ACCESS_DENIED;
}
__declspec(dllexport) DWORD WINAPI RmEndSession(DWORD session) {
    (void)session;
    return ERROR_ACCESS_DENIED;
}
__declspec(dllexport) DWORD WINAPI RmRegisterResources(DWORD session, UINT files, const WCHAR** names, UINT applications, void* list,
                                                       UINT services, const WCHAR** serviceNames) {
    (void)session, (void)files, (void)names, (void)applications, (void)list, (void)services, (void)serviceNames;
    return ERROR_ACCESS_DENIED;
}
__declspec(dllexport) DWORD WINAPI RmGetList(DWORD session, UINT* needed, UINT* count, void* infos, DWORD* reasons) {
    (void)session, (void)needed, (void)count, (void)infos, (void)reasons;
    return ERROR_ACCESS_DENIED;
}
__declspec(dllexport) DWORD WINAPI RmShutdown(DWORD session, ULONG flags, void* callback) {
    (void)session, (void)flags, (void)callback;
    return ERROR_ACCESS_DENIED;
}

/* For a library that imports this one by name (common/tests/dll_search_dependent.c): plain C,
 * so that its import links alike for 32 and 64 bits. */
__declspec(dllexport) int PlantedLoaded(void) { return 1; }

/* The stand-in runtime library, packed as "libcef.dll" when no real runtime is given.
 * It exports every C function that the helper's binding resolves and behaves as a runtime
 * that has nothing to do: a browser process is told to go on by itself (-1), a child
 * process ends at once with exit code 0, initialisation refuses, and the string helpers
 * work as the real ones do, so a patched sample installation stays consistent. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

typedef wchar_t char16;

typedef struct string_utf16 {
    char16* str;
    size_t length;
    void (*dtor)(char16* str);
} string_utf16;

typedef struct main_args {
    HINSTANCE instance;
} main_args;

#define RUNTIME_API __declspec(dllexport)

static void free_utf16(char16* str) { free(str); }

RUNTIME_API const char* cef_api_hash(int entry) {
    (void)entry;
    return "stand-in-107.1.11";
}

/* Entries 0-2: the runtime's version, 3: its commit number, 4-7: the browser's version. */
RUNTIME_API int cef_version_info(int entry) {
    static const int parts[] = {107, 1, 11, 0, 107, 0, 5304, 110};
    return entry >= 0 && entry < 8 ? parts[entry] : 0;
}

/* A process started without "--type=" is the browser process itself. */
RUNTIME_API int cef_execute_process(const main_args* args, void* application, void* sandbox_info) {
    (void)args;
    (void)application;
    (void)sandbox_info;
    return wcsstr(GetCommandLineW(), L"--type=") ? 0 : -1;
}

RUNTIME_API int cef_initialize(const main_args* args, const void* settings, void* application, void* sandbox_info) {
    (void)args;
    (void)settings;
    (void)application;
    (void)sandbox_info;
    return 0;
}

RUNTIME_API void cef_shutdown(void) {}

RUNTIME_API int cef_clear_scheme_handler_factories(void) { return 1; }

RUNTIME_API void cef_string_utf16_clear(string_utf16* str) {
    if (!str) return;
    if (str->dtor && str->str) str->dtor(str->str);
    str->str = NULL;
    str->length = 0;
    str->dtor = NULL;
}

/* With copy set the output owns a copy of src; otherwise it only points at src. */
RUNTIME_API int cef_string_utf16_set(const char16* src, size_t src_len, string_utf16* output, int copy) {
    if (!output) return 0;
    cef_string_utf16_clear(output);
    if (!src || src_len == 0) return 1;
    if (!copy) {
        output->str = (char16*)src;
        output->length = src_len;
        return 1;
    }
    if (src_len > ((size_t)-1) / sizeof(char16) - 1) return 0;
    output->str = malloc((src_len + 1) * sizeof(char16));
    if (!output->str) return 0;
    memcpy(output->str, src, src_len * sizeof(char16));
    output->str[src_len] = 0;
    output->length = src_len;
    output->dtor = free_utf16;
    return 1;
}

RUNTIME_API string_utf16* cef_string_userfree_utf16_alloc(void) { return calloc(1, sizeof(string_utf16)); }

RUNTIME_API void cef_string_userfree_utf16_free(string_utf16* str) {
    cef_string_utf16_clear(str);
    free(str);
}

/* Fails to compile when the binding expects a function this library does not define. */
#define CEF_EXPORT(name) (const void*)&name,
const void* const runtime_library_exports[] = {
#include "helper/platform/cefbind/cef_exports.h"
};

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

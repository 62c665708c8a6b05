// A stand-in "libcef.dll" for the helper's tests. It exports the binding's function list
// (built once complete and once without its last function), records what the helper
// passes to the child-process entry and how the handlers answer into the file named by
// SOLLIX_STUB_RECORD (one "key=value" line each), and returns SOLLIX_STUB_EXIT.
//
// The handlers are driven the way the runtime drives them: every ref-counted argument
// carries a reference for the callee, and returned structures carry one for the caller.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "helper/platform/cefbind/cef_capi.h"

namespace {

void Record(const std::string& line) {
    wchar_t path[MAX_PATH];
    if (GetEnvironmentVariableW(L"SOLLIX_STUB_RECORD", path, MAX_PATH) == 0) return;
    HANDLE file =
        CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

void Record(const char* key, unsigned long value, bool hex = false) {
    char text[96];
    std::snprintf(text, sizeof text, hex ? "%s=0x%lX" : "%s=%lu", key, value);
    Record(std::string(text));
}

// A ref-counted object the stub hands to a callback: its count must come back to 1
// (the stub's own reference) once the callee has released what it was given.
struct Probe {
    cef_base_ref_counted_t base{};
    LONG refs = 1;
};

void CEF_CALLBACK ProbeAddRef(cef_base_ref_counted_t* self) { InterlockedIncrement(&reinterpret_cast<Probe*>(self)->refs); }
int CEF_CALLBACK ProbeRelease(cef_base_ref_counted_t* self) { return InterlockedDecrement(&reinterpret_cast<Probe*>(self)->refs) == 0; }
int CEF_CALLBACK ProbeHasOne(cef_base_ref_counted_t* self) { return reinterpret_cast<Probe*>(self)->refs == 1; }

struct Probes {
    Probe items[8];
    Probes() {
        for (auto& p : items) {
            p.base = {sizeof(cef_base_ref_counted_t), &ProbeAddRef, &ProbeRelease, &ProbeHasOne, &ProbeHasOne};
        }
    }
    // A new reference for the callee, as the runtime gives it.
    template <typename T>
    T* Pass(int i) {
        items[i].base.add_ref(&items[i].base);
        return reinterpret_cast<T*>(&items[i]);
    }
    bool AllReleased() const {
        for (const auto& p : items) {
            if (p.refs != 1) return false;
        }
        return true;
    }
};

int registrarDeleted = 0;
void CEF_CALLBACK RegistrarDelete(cef_base_scoped_t*) { ++registrarDeleted; }

void DriveRenderHandler(cef_render_process_handler_t* handler) {
    Record("render_handler_size", handler->base.size);
    Probes probes;
    handler->on_web_kit_initialized(handler);
    handler->on_browser_created(handler, probes.Pass<_cef_browser_t>(0), probes.Pass<_cef_dictionary_value_t>(1));
    handler->on_context_created(handler, probes.Pass<_cef_browser_t>(0), probes.Pass<_cef_frame_t>(2), probes.Pass<_cef_v8context_t>(3));
    handler->on_uncaught_exception(handler, probes.Pass<_cef_browser_t>(0), probes.Pass<_cef_frame_t>(2), probes.Pass<_cef_v8context_t>(3),
                                   probes.Pass<_cef_v8exception_t>(4), probes.Pass<_cef_v8stack_trace_t>(5));
    handler->on_focused_node_changed(handler, probes.Pass<_cef_browser_t>(0), probes.Pass<_cef_frame_t>(2), nullptr);
    handler->on_context_released(handler, probes.Pass<_cef_browser_t>(0), probes.Pass<_cef_frame_t>(2), probes.Pass<_cef_v8context_t>(3));
    const int handled = handler->on_process_message_received(handler, probes.Pass<_cef_browser_t>(0), probes.Pass<_cef_frame_t>(2),
                                                             PID_BROWSER, probes.Pass<_cef_process_message_t>(6));
    Record("message_handled", handled);
    Record("load_handler", handler->get_load_handler(handler) != nullptr);
    handler->on_browser_destroyed(handler, probes.Pass<_cef_browser_t>(0));
    Record("render_args_released", probes.AllReleased());
    handler->base.release(&handler->base);
}

void DriveApp(cef_app_t* app) {
    Record("app_size", app->base.size);
    // The helper keeps its own reference besides the one it gave the runtime.
    Record("app_shared", !app->base.has_one_ref(&app->base) && app->base.has_at_least_one_ref(&app->base));
    Probes probes;
    char16_t typeText[] = u"renderer";
    cef_string_t type{typeText, 8, nullptr};
    app->on_before_command_line_processing(app, &type, probes.Pass<_cef_command_line_t>(7));
    cef_base_scoped_t registrar{sizeof(cef_base_scoped_t), &RegistrarDelete};
    app->on_register_custom_schemes(app, reinterpret_cast<_cef_scheme_registrar_t*>(&registrar));
    Record("app_args_released", probes.AllReleased() && registrarDeleted == 0);
    Record("resource_bundle_handler", app->get_resource_bundle_handler(app) != nullptr);
    Record("browser_process_handler", app->get_browser_process_handler(app) != nullptr);
    cef_render_process_handler_t* render = app->get_render_process_handler(app);
    Record("render_process_handler", render != nullptr);
    if (render != nullptr) DriveRenderHandler(render);
    // Not the last reference: the helper still holds one, so nothing is freed here.
    Record("app_release_freed", app->base.release(&app->base));
}

void RecordProcessState() {
    DWORD level = 0, flags = 0;
    if (GetProcessShutdownParameters(&level, &flags)) {
        Record("shutdown_level", level, true);
        Record("shutdown_flags", flags, true);
    }
    unsigned short controlWord = 0;
    asm volatile("fnstcw %0" : "=m"(controlWord));
    Record("x87_masks", controlWord & 0x3F, true);
}

}  // namespace

extern "C" {

__declspec(dllexport) int cef_execute_process(const cef_main_args_t* args, cef_app_t* application, void* windows_sandbox_info) {
    Record("execute_process");
    Record("instance_is_module", args != nullptr && args->instance == GetModuleHandleW(nullptr));
    Record("sandbox_info_null", windows_sandbox_info == nullptr);
    RecordProcessState();
    if (application != nullptr) DriveApp(application);
    wchar_t code[16] = L"0";
    GetEnvironmentVariableW(L"SOLLIX_STUB_EXIT", code, 16);
    return static_cast<int>(std::wcstol(code, nullptr, 10));
}

__declspec(dllexport) int cef_clear_scheme_handler_factories(void) {
    Record("clear_scheme_handler_factories");
    return 1;
}

// The rest of the list: present so that binding succeeds, never called by the helper.
__declspec(dllexport) const char* cef_api_hash(int) { return "stub"; }
__declspec(dllexport) int cef_version_info(int) { return 0; }
__declspec(dllexport) int cef_initialize(const cef_main_args_t*, const void*, cef_app_t*, void*) { return 0; }
__declspec(dllexport) void cef_shutdown(void) { Record("shutdown"); }
__declspec(dllexport) int cef_string_utf16_set(const char16_t*, size_t, cef_string_t*, int) { return 0; }
__declspec(dllexport) void cef_string_utf16_clear(cef_string_t*) {}
__declspec(dllexport) void* cef_string_userfree_utf16_alloc(void) { return nullptr; }
#ifndef STUB_LACKS_LAST_FUNCTION
__declspec(dllexport) void cef_string_userfree_utf16_free(void*) {}
#endif

}  // extern "C"

// Every name the binding binds must be defined above (except the one the incomplete
// variant leaves out), so that a new entry in the list cannot silently go untested.
[[maybe_unused]] static void EveryListedFunctionIsDefined() {
#define CEF_EXPORT(name) static_cast<void>(&name);
#ifdef STUB_LACKS_LAST_FUNCTION
#define cef_string_userfree_utf16_free cef_string_userfree_utf16_alloc
#endif
#include "helper/platform/cefbind/cef_exports.h"
}

// lpReserved is null when the library is being unloaded, non-null at process exit.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) Record("attach");
    if (reason == DLL_PROCESS_DETACH) Record(reserved != nullptr ? "detach=process_exit" : "detach=unloaded");
    return TRUE;
}

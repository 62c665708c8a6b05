#pragma once
// The part of the browser runtime's C interface that the binding uses, declared here from
// the runtime's published C headers (CEF 107, branch 5304). Everything below must match
// the 32-bit "libcef.dll" byte for byte; cef_capi_layout_test and the static_asserts at
// the end pin the sizes and offsets.
//
// Where each layout fact comes from (paths in the runtime's distribution):
//  - Calling conventions, include/internal/cef_export.h: CEF_EXPORT carries no calling
//    convention, so exported functions use the compiler's default, cdecl; CEF_CALLBACK,
//    used for every function pointer inside a structure, is __stdcall on Windows.
//  - cef_base_ref_counted_t, cef_base_scoped_t, include/capi/cef_base_capi.h: `size_t
//    size` first, then add_ref, release, has_one_ref, has_at_least_one_ref (scoped: del).
//    Every ref-counted structure starts with one of these as its member `base`.
//  - cef_string_utf16_t, include/internal/cef_string_types.h: str, length, dtor; dtor is a
//    plain (cdecl) pointer, not CEF_CALLBACK. cef_string_t is the UTF-16 variant.
//  - cef_main_args_t, include/internal/cef_types_win.h: one member, HINSTANCE instance.
//  - cef_app_t and cef_execute_process, include/capi/cef_app_capi.h: base, then
//    on_before_command_line_processing, on_register_custom_schemes,
//    get_resource_bundle_handler, get_browser_process_handler, get_render_process_handler.
//  - cef_render_process_handler_t, include/capi/cef_render_process_handler_capi.h as of
//    CEF 100 and later (on_render_thread_created is gone, on_browser_created takes
//    extra_info, on_process_message_received takes the frame): base and nine callbacks.
//  - cef_clear_scheme_handler_factories, include/capi/cef_scheme_capi.h: int (void).
//  - Reference counting, the runtime's "Using the C API" guide: the caller adds a reference
//    before passing a structure to another structure's function, the callee releases the
//    arguments it received; a function returning a structure returns a new reference.
//    cef_scheme_registrar_t is scoped (cef_base_scoped_t) and is not released.
#include <windows.h>

#include <cstddef>

#define CEF_CALLBACK __stdcall

extern "C" {

typedef struct _cef_base_ref_counted_t {
    size_t size;
    void(CEF_CALLBACK* add_ref)(struct _cef_base_ref_counted_t* self);
    int(CEF_CALLBACK* release)(struct _cef_base_ref_counted_t* self);
    int(CEF_CALLBACK* has_one_ref)(struct _cef_base_ref_counted_t* self);
    int(CEF_CALLBACK* has_at_least_one_ref)(struct _cef_base_ref_counted_t* self);
} cef_base_ref_counted_t;

typedef struct _cef_base_scoped_t {
    size_t size;
    void(CEF_CALLBACK* del)(struct _cef_base_scoped_t* self);
} cef_base_scoped_t;

typedef struct _cef_string_utf16_t {
    char16_t* str;
    size_t length;
    void (*dtor)(char16_t* str);
} cef_string_utf16_t;
typedef cef_string_utf16_t cef_string_t;

typedef struct _cef_main_args_t {
    HINSTANCE instance;
} cef_main_args_t;

typedef enum {
    PID_BROWSER,
    PID_RENDERER,
} cef_process_id_t;

// Structures the binding only receives and releases: each begins with `base`.
struct _cef_browser_t;
struct _cef_frame_t;
struct _cef_command_line_t;
struct _cef_dictionary_value_t;
struct _cef_domnode_t;
struct _cef_load_handler_t;
struct _cef_process_message_t;
struct _cef_v8context_t;
struct _cef_v8exception_t;
struct _cef_v8stack_trace_t;
struct _cef_resource_bundle_handler_t;
struct _cef_browser_process_handler_t;
struct _cef_scheme_registrar_t;  // scoped, not ref-counted

typedef struct _cef_render_process_handler_t {
    cef_base_ref_counted_t base;
    void(CEF_CALLBACK* on_web_kit_initialized)(struct _cef_render_process_handler_t* self);
    void(CEF_CALLBACK* on_browser_created)(struct _cef_render_process_handler_t* self, struct _cef_browser_t* browser,
                                           struct _cef_dictionary_value_t* extra_info);
    void(CEF_CALLBACK* on_browser_destroyed)(struct _cef_render_process_handler_t* self, struct _cef_browser_t* browser);
    struct _cef_load_handler_t*(CEF_CALLBACK* get_load_handler)(struct _cef_render_process_handler_t* self);
    void(CEF_CALLBACK* on_context_created)(struct _cef_render_process_handler_t* self, struct _cef_browser_t* browser,
                                           struct _cef_frame_t* frame, struct _cef_v8context_t* context);
    void(CEF_CALLBACK* on_context_released)(struct _cef_render_process_handler_t* self, struct _cef_browser_t* browser,
                                            struct _cef_frame_t* frame, struct _cef_v8context_t* context);
    void(CEF_CALLBACK* on_uncaught_exception)(struct _cef_render_process_handler_t* self, struct _cef_browser_t* browser,
                                              struct _cef_frame_t* frame, struct _cef_v8context_t* context,
                                              struct _cef_v8exception_t* exception, struct _cef_v8stack_trace_t* stackTrace);
    void(CEF_CALLBACK* on_focused_node_changed)(struct _cef_render_process_handler_t* self, struct _cef_browser_t* browser,
                                                struct _cef_frame_t* frame, struct _cef_domnode_t* node);
    int(CEF_CALLBACK* on_process_message_received)(struct _cef_render_process_handler_t* self, struct _cef_browser_t* browser,
                                                   struct _cef_frame_t* frame, cef_process_id_t source_process,
                                                   struct _cef_process_message_t* message);
} cef_render_process_handler_t;

typedef struct _cef_app_t {
    cef_base_ref_counted_t base;
    void(CEF_CALLBACK* on_before_command_line_processing)(struct _cef_app_t* self, const cef_string_t* process_type,
                                                          struct _cef_command_line_t* command_line);
    void(CEF_CALLBACK* on_register_custom_schemes)(struct _cef_app_t* self, struct _cef_scheme_registrar_t* registrar);
    struct _cef_resource_bundle_handler_t*(CEF_CALLBACK* get_resource_bundle_handler)(struct _cef_app_t* self);
    struct _cef_browser_process_handler_t*(CEF_CALLBACK* get_browser_process_handler)(struct _cef_app_t* self);
    cef_render_process_handler_t*(CEF_CALLBACK* get_render_process_handler)(struct _cef_app_t* self);
} cef_app_t;

// The exported functions the binding calls (cdecl, see above).
typedef int (*cef_execute_process_fn)(const cef_main_args_t* args, cef_app_t* application, void* windows_sandbox_info);
typedef int (*cef_clear_scheme_handler_factories_fn)(void);

}  // extern "C"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(cef_base_ref_counted_t) == 20);
static_assert(sizeof(cef_base_scoped_t) == 8);
static_assert(sizeof(cef_string_t) == 12);
static_assert(sizeof(cef_main_args_t) == 4);
static_assert(sizeof(cef_process_id_t) == 4);
static_assert(sizeof(cef_app_t) == 40);
static_assert(offsetof(cef_app_t, get_render_process_handler) == 36);
static_assert(sizeof(cef_render_process_handler_t) == 56);
static_assert(offsetof(cef_render_process_handler_t, on_process_message_received) == 52);
#endif

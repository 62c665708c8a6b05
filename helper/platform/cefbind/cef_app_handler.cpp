#include "helper/platform/cefbind/cef_app_handler.h"

#include <type_traits>

namespace cefbind {

namespace {

// The callbacks do nothing with the objects they receive, but each received reference is
// the callee's to drop; keeping them would leak the renderer's browsers and frames.
struct RenderProcessHandler {
    cef_render_process_handler_t cef{};
    std::atomic<int> refs{1};

    RenderProcessHandler();
};

struct AppHandler {
    cef_app_t cef{};
    std::atomic<int> refs{1};
    cef_ref<cef_render_process_handler_t> renderHandler;  // null outside renderer/zygote

    explicit AppHandler(bool offerRenderProcessHandler);
};

static_assert(std::is_standard_layout_v<RenderProcessHandler>);
static_assert(std::is_standard_layout_v<AppHandler>);
using RenderRefs = CefRefCounting<RenderProcessHandler>;
using AppRefs = CefRefCounting<AppHandler>;

void CEF_CALLBACK OnWebKitInitialized(cef_render_process_handler_t*) {}

void CEF_CALLBACK OnBrowserCreated(cef_render_process_handler_t*, _cef_browser_t* browser, _cef_dictionary_value_t* extraInfo) {
    CefRelease(browser);
    CefRelease(extraInfo);
}

void CEF_CALLBACK OnBrowserDestroyed(cef_render_process_handler_t*, _cef_browser_t* browser) { CefRelease(browser); }

_cef_load_handler_t* CEF_CALLBACK GetLoadHandler(cef_render_process_handler_t*) { return nullptr; }

void CEF_CALLBACK OnContextChanged(cef_render_process_handler_t*, _cef_browser_t* browser, _cef_frame_t* frame, _cef_v8context_t* context) {
    CefRelease(browser);
    CefRelease(frame);
    CefRelease(context);
}

void CEF_CALLBACK OnUncaughtException(cef_render_process_handler_t*, _cef_browser_t* browser, _cef_frame_t* frame,
                                      _cef_v8context_t* context, _cef_v8exception_t* exception, _cef_v8stack_trace_t* stackTrace) {
    CefRelease(browser);
    CefRelease(frame);
    CefRelease(context);
    CefRelease(exception);
    CefRelease(stackTrace);
}

void CEF_CALLBACK OnFocusedNodeChanged(cef_render_process_handler_t*, _cef_browser_t* browser, _cef_frame_t* frame, _cef_domnode_t* node) {
    CefRelease(browser);
    CefRelease(frame);
    CefRelease(node);
}

int CEF_CALLBACK OnProcessMessageReceived(cef_render_process_handler_t*, _cef_browser_t* browser, _cef_frame_t* frame, cef_process_id_t,
                                          _cef_process_message_t* message) {
    CefRelease(browser);
    CefRelease(frame);
    CefRelease(message);
    return 0;  // not handled: no event is assigned
}

RenderProcessHandler::RenderProcessHandler() {
    RenderRefs::Init(cef.base, sizeof(cef));
    cef.on_web_kit_initialized = &OnWebKitInitialized;
    cef.on_browser_created = &OnBrowserCreated;
    cef.on_browser_destroyed = &OnBrowserDestroyed;
    cef.get_load_handler = &GetLoadHandler;
    cef.on_context_created = &OnContextChanged;
    cef.on_context_released = &OnContextChanged;
    cef.on_uncaught_exception = &OnUncaughtException;
    cef.on_focused_node_changed = &OnFocusedNodeChanged;
    cef.on_process_message_received = &OnProcessMessageReceived;
}

void CEF_CALLBACK OnBeforeCommandLineProcessing(cef_app_t*, const cef_string_t*, _cef_command_line_t* commandLine) {
    CefRelease(commandLine);
}

// The registrar is a scoped structure owned by the runtime: nothing to release.
void CEF_CALLBACK OnRegisterCustomSchemes(cef_app_t*, _cef_scheme_registrar_t*) {}

_cef_resource_bundle_handler_t* CEF_CALLBACK GetResourceBundleHandler(cef_app_t*) { return nullptr; }

_cef_browser_process_handler_t* CEF_CALLBACK GetBrowserProcessHandler(cef_app_t*) { return nullptr; }

// A returned structure carries a new reference for the caller.
cef_render_process_handler_t* CEF_CALLBACK GetRenderProcessHandler(cef_app_t* self) {
    cef_render_process_handler_t* handler = AppRefs::From(self)->renderHandler.get();
    if (handler != nullptr) handler->base.add_ref(&handler->base);
    return handler;
}

AppHandler::AppHandler(bool offerRenderProcessHandler) {
    AppRefs::Init(cef.base, sizeof(cef));
    cef.on_before_command_line_processing = &OnBeforeCommandLineProcessing;
    cef.on_register_custom_schemes = &OnRegisterCustomSchemes;
    cef.get_resource_bundle_handler = &GetResourceBundleHandler;
    cef.get_browser_process_handler = &GetBrowserProcessHandler;
    cef.get_render_process_handler = &GetRenderProcessHandler;
    if (offerRenderProcessHandler) renderHandler.reset(&(new RenderProcessHandler)->cef);
}

}  // namespace

cef_ref<cef_app_t> CreateAppHandler(bool offerRenderProcessHandler) {
    return cef_ref<cef_app_t>(&(new AppHandler(offerRenderProcessHandler))->cef);
}

}  // namespace cefbind

// The C structures must match the 32-bit runtime's: sizes, member offsets and calling
// conventions as the runtime's C headers define them (see cef_capi.h). The figures are the
// 32-bit ones; every member is pointer-sized, so the 64-bit test build expects them doubled.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "helper/platform/cefbind/cef_app_handler.h"
#include "helper/platform/cefbind/cef_capi.h"

namespace {

using namespace cefbind;

struct Offset {
    const char* member;
    std::size_t actual, expected;
};

// A 32-bit size or offset of pointer-sized members, in this build's pointer size.
constexpr std::size_t Slots(std::size_t bytes32) { return bytes32 / 4 * sizeof(void*); }

void ExpectOffsets(std::initializer_list<Offset> offsets) {
    for (const auto& o : offsets) EXPECT_EQ(o.actual, Slots(o.expected)) << o.member;
}

TEST(CefCapiLayout, BaseStringAndMainArgs) {
    EXPECT_EQ(sizeof(cef_base_ref_counted_t), Slots(20));
    ExpectOffsets({{"size", offsetof(cef_base_ref_counted_t, size), 0},
                   {"add_ref", offsetof(cef_base_ref_counted_t, add_ref), 4},
                   {"release", offsetof(cef_base_ref_counted_t, release), 8},
                   {"has_one_ref", offsetof(cef_base_ref_counted_t, has_one_ref), 12},
                   {"has_at_least_one_ref", offsetof(cef_base_ref_counted_t, has_at_least_one_ref), 16}});
    EXPECT_EQ(sizeof(cef_base_scoped_t), Slots(8));
    EXPECT_EQ(offsetof(cef_base_scoped_t, del), Slots(4));
    EXPECT_EQ(sizeof(cef_string_t), Slots(12));
    ExpectOffsets({{"str", offsetof(cef_string_t, str), 0},
                   {"length", offsetof(cef_string_t, length), 4},
                   {"dtor", offsetof(cef_string_t, dtor), 8}});
    EXPECT_EQ(sizeof(cef_main_args_t), Slots(4));
    EXPECT_EQ(sizeof(cef_process_id_t), 4u);
    EXPECT_EQ(static_cast<int>(PID_RENDERER), 1);
}

TEST(CefCapiLayout, AppHandler) {
    EXPECT_EQ(sizeof(cef_app_t), Slots(40));
    ExpectOffsets({{"base", offsetof(cef_app_t, base), 0},
                   {"on_before_command_line_processing", offsetof(cef_app_t, on_before_command_line_processing), 20},
                   {"on_register_custom_schemes", offsetof(cef_app_t, on_register_custom_schemes), 24},
                   {"get_resource_bundle_handler", offsetof(cef_app_t, get_resource_bundle_handler), 28},
                   {"get_browser_process_handler", offsetof(cef_app_t, get_browser_process_handler), 32},
                   {"get_render_process_handler", offsetof(cef_app_t, get_render_process_handler), 36}});
}

TEST(CefCapiLayout, RenderProcessHandler) {
    using H = cef_render_process_handler_t;
    EXPECT_EQ(sizeof(H), Slots(56));
    ExpectOffsets({{"on_web_kit_initialized", offsetof(H, on_web_kit_initialized), 20},
                   {"on_browser_created", offsetof(H, on_browser_created), 24},
                   {"on_browser_destroyed", offsetof(H, on_browser_destroyed), 28},
                   {"get_load_handler", offsetof(H, get_load_handler), 32},
                   {"on_context_created", offsetof(H, on_context_created), 36},
                   {"on_context_released", offsetof(H, on_context_released), 40},
                   {"on_uncaught_exception", offsetof(H, on_uncaught_exception), 44},
                   {"on_focused_node_changed", offsetof(H, on_focused_node_changed), 48},
                   {"on_process_message_received", offsetof(H, on_process_message_received), 52}});
}

// Structure members are __stdcall, exported functions and the string destructor cdecl.
TEST(CefCapiLayout, CallingConventions) {
    using StdcallRelease = int(__stdcall*)(cef_base_ref_counted_t*);
    EXPECT_TRUE((std::is_same_v<decltype(cef_base_ref_counted_t::release), StdcallRelease>));
#if defined(__i386__)  // 64-bit Windows has one calling convention: the two are one type there
    using CdeclRelease = int(__cdecl*)(cef_base_ref_counted_t*);
    EXPECT_FALSE((std::is_same_v<decltype(cef_base_ref_counted_t::release), CdeclRelease>));
#endif
    EXPECT_TRUE((std::is_same_v<decltype(cef_app_t::get_render_process_handler), cef_render_process_handler_t*(__stdcall*)(cef_app_t*)>));
    EXPECT_TRUE((std::is_same_v<cef_execute_process_fn, int(__cdecl*)(const cef_main_args_t*, cef_app_t*, void*)>));
    EXPECT_TRUE((std::is_same_v<decltype(cef_string_t::dtor), void(__cdecl*)(char16_t*)>));
}

// The handler as this side builds it: sizes filled in, reference counts that balance.
TEST(CefAppHandler, AnswersAndReferencesInRendererAndOtherKinds) {
    for (bool render : {true, false}) {
        cef_ref<cef_app_t> app = CreateAppHandler(render);
        EXPECT_EQ(app->base.size, sizeof(cef_app_t));
        EXPECT_TRUE(app->base.has_one_ref(&app->base));
        EXPECT_EQ(app->get_browser_process_handler(app.get()), nullptr);
        EXPECT_EQ(app->get_resource_bundle_handler(app.get()), nullptr);
        cef_render_process_handler_t* handler = app->get_render_process_handler(app.get());
        ASSERT_EQ(handler != nullptr, render);
        if (!render) continue;
        EXPECT_EQ(handler->base.size, sizeof(cef_render_process_handler_t));
        EXPECT_FALSE(handler->base.has_one_ref(&handler->base));  // the app keeps one
        EXPECT_EQ(handler->get_load_handler(handler), nullptr);
        EXPECT_EQ(handler->on_process_message_received(handler, nullptr, nullptr, PID_BROWSER, nullptr), 0);
        EXPECT_EQ(handler->base.release(&handler->base), 0);  // the app's reference remains
    }
}

}  // namespace

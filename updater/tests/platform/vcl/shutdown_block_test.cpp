// The window's answer to the end of the session while a command must not be cut off.
#include "updater/platform/vcl/shutdown_block.h"

#include "common/win/system_function.h"
#include "common/win/unique.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

namespace {

constexpr UINT kAnswer42 = WM_APP + 1;

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kAnswer42) return 42;
    return DefWindowProcW(window, message, wParam, lParam);
}

win::UniqueWindow PlainWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ShutdownBlockTestWindow";
    RegisterClassW(&windowClass);
    return win::UniqueWindow(CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                             windowClass.hInstance, nullptr));
}

// Every way the system asks: shutdown or restart, log-off, a restart manager closing
// programs, and a critical shutdown.
constexpr DWORD kWhys[] = {0, ENDSESSION_LOGOFF, ENDSESSION_CLOSEAPP, ENDSESSION_CRITICAL};

bool EveryAskAnswered(HWND window, LRESULT answer) {
    bool all = true;
    for (const DWORD why : kWhys) all = all && SendMessageW(window, WM_QUERYENDSESSION, 0, static_cast<LPARAM>(why)) == answer;
    return all;
}
bool EveryAskRefused(HWND window) { return EveryAskAnswered(window, FALSE); }
bool EveryAskGranted(HWND window) { return EveryAskAnswered(window, TRUE); }

using ShutdownBlockReasonQueryFunction = BOOL(WINAPI*)(HWND, LPWSTR, DWORD*);

// The reason the system holds for the window, or nullopt when it holds none or cannot tell.
std::optional<std::wstring> ReasonOf(HWND window) {
    static const auto query = win::SystemFunction<ShutdownBlockReasonQueryFunction>(L"user32.dll", "ShutdownBlockReasonQuery");
    if (!query) return std::nullopt;
    DWORD length = 0;
    if (!query(window, nullptr, &length) || length == 0) return std::nullopt;
    std::wstring reason(length, L'\0');
    if (!query(window, reason.data(), &length)) return std::nullopt;
    reason.resize(wcslen(reason.c_str()));
    return reason;
}

bool SystemCanTellReasons() { return win::SystemProcedure(L"user32.dll", "ShutdownBlockReasonQuery") != nullptr; }

TEST(ShutdownBlock, TheSessionCannotEndWhileABlockLivesAndCanAgainAfter) {
    const win::UniqueWindow window = PlainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(EveryAskGranted(window.get())) << "before any block";
    {
        const vcl::ShutdownBlock outer(window.get(), L"Installing the browser runtime");
        EXPECT_TRUE(EveryAskRefused(window.get()));
        EXPECT_EQ(SendMessageW(window.get(), kAnswer42, 0, 0), 42) << "other messages still reach the window's procedure";
        {
            const vcl::ShutdownBlock inner(window.get(), L"Installing the browser runtime");
            EXPECT_TRUE(EveryAskRefused(window.get()));
        }
        EXPECT_TRUE(EveryAskRefused(window.get())) << "the outer block still lives";
    }
    EXPECT_TRUE(EveryAskGranted(window.get())) << "after the blocks";
    EXPECT_EQ(SendMessageW(window.get(), kAnswer42, 0, 0), 42);
}

TEST(ShutdownBlock, TheSystemHoldsTheReasonWhileTheBlockLives) {
    const win::UniqueWindow window = PlainWindow();
    ASSERT_TRUE(window);
    std::optional<vcl::ShutdownBlock> block;
    block.emplace(window.get(), L"Installing the browser runtime");
    RecordProperty("reason_taken", block->ReasonShown() ? "yes" : "no");
    if (!SystemCanTellReasons()) {
        // Wine cannot run this case: its ShutdownBlockReasonCreate is a stub that keeps
        // nothing, and it has no ShutdownBlockReasonQuery, so no reason can be read back by
        // any means. What it can show, that the session is refused, is checked; the reason
        // itself only on Windows (Vista on).
        EXPECT_TRUE(EveryAskRefused(window.get()));
        GTEST_SKIP() << "wine keeps no shutdown reason and has no ShutdownBlockReasonQuery to read one back (reason taken: "
                     << (block->ReasonShown() ? "yes" : "no") << "); the refused session was checked";
    }
    EXPECT_TRUE(block->ReasonShown());
    EXPECT_EQ(ReasonOf(window.get()).value_or(L"<none>"), L"Installing the browser runtime");
    block.reset();
    EXPECT_FALSE(ReasonOf(window.get())) << "the reason outlived the block";
}

}  // namespace

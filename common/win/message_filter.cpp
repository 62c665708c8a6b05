/*
 * Picks the narrowest filter change the system offers and applies it to each message in turn,
 * stopping at the first refusal. The process-wide function is tried only where the per-window one
 * is missing, not when that one fails.
 */
#include "common/win/message_filter.h"

#include "common/win/system_function.h"

namespace win {

namespace {
constexpr DWORD kAllow = 1;  // MSGFLT_ALLOW, for ChangeWindowMessageFilterEx
constexpr DWORD kAdd = 1;    // MSGFLT_ADD, for ChangeWindowMessageFilter
}  // namespace

MessageFilterFunctions MessageFilterFunctions::OfThisSystem() {
    // Looked up on the first call only; later calls copy the stored pointers.
    static const MessageFilterFunctions functions{
        SystemFunction<ForWindow>(L"user32.dll", "ChangeWindowMessageFilterEx"),
        SystemFunction<ForProcess>(L"user32.dll", "ChangeWindowMessageFilter"),
    };
    return functions;
}

MessageFilterScope AllowFromLowerIntegrity(HWND window, std::initializer_list<UINT> messages, const MessageFilterFunctions& functions) {
    if (functions.forWindow) {
        for (UINT message : messages) {
            // The system reads cbSize to know the structure, so it is set before each call.
            MessageFilterFunctions::ChangeFilterInfo info{sizeof info, 0};
            if (!functions.forWindow(window, message, kAllow, &info)) return MessageFilterScope::kNone;
        }
        return MessageFilterScope::kWindow;
    }
    if (functions.forProcess) {
        for (UINT message : messages)
            if (!functions.forProcess(message, kAdd)) return MessageFilterScope::kNone;
        return MessageFilterScope::kProcess;
    }
    return MessageFilterScope::kNone;
}

}  // namespace win

// Letting chosen messages through the filter that Windows puts between integrity levels.
// A program started with "Run as administrator" runs at a higher level than Explorer, and
// the system then drops the messages of a drag and drop from Explorer before they reach a
// window of it, unless the window (Windows 7 and later) or the process (Vista) says it
// takes them.
#pragma once

#include <windows.h>

#include <initializer_list>

namespace win {

// The message that carries a drop's file list across the integrity boundary before
// WM_DROPFILES; it has no name in the headers.
inline constexpr UINT kCopyGlobalData = 0x0049;

// The two system functions, resolved at run time: Vista has only the process-wide one.
struct MessageFilterFunctions {
    struct ChangeFilterInfo {  // CHANGEFILTERSTRUCT, which the Vista headers hide
        DWORD cbSize;
        DWORD ExtStatus;
    };
    using ForWindow = BOOL(WINAPI*)(HWND window, UINT message, DWORD action, ChangeFilterInfo* info);
    using ForProcess = BOOL(WINAPI*)(UINT message, DWORD flag);

    ForWindow forWindow = nullptr;    // ChangeWindowMessageFilterEx, Windows 7 and later
    ForProcess forProcess = nullptr;  // ChangeWindowMessageFilter, Vista

    // The functions this Windows has (both null before Vista).
    static MessageFilterFunctions OfThisSystem();
};

enum class MessageFilterScope {
    kNone,     // nothing changed: no such function, or a call failed
    kWindow,   // the messages are let through to this window alone
    kProcess,  // to every window of the process (Vista)
};

// Lets `messages` from processes of a lower integrity level through to `window`: for the
// window alone where the system can, else for the whole process. Where that is impossible
// the window simply gets no such messages from them; nothing else changes, so callers may
// go on.
[[nodiscard]] MessageFilterScope AllowFromLowerIntegrity(HWND window, std::initializer_list<UINT> messages,
                                                         const MessageFilterFunctions& functions = MessageFilterFunctions::OfThisSystem());

}  // namespace win

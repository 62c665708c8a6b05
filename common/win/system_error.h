// Errors as both programs report them: a message for the user, and for a failed system
// call the error code, the message ending in the system's own text for that code.
#pragma once

#include <windows.h>

#include <exception>
#include <string>

namespace win {

// An error whose message is shown to the user as it is.
class Error : public std::exception {
public:
    explicit Error(std::wstring message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return "win::Error (the message is wide)"; }
    std::wstring Message;
};

// A failed system call.
class SystemError : public Error {
public:
    SystemError(std::wstring message, DWORD code) : Error(std::move(message)), ErrorCode(code) {}
    DWORD ErrorCode;
};

// The system's text for an error code, without trailing blanks, line breaks or full
// stops; empty when the system has none.
[[nodiscard]] std::wstring SystemMessage(DWORD code);

// Throws SystemError "<what>: <system text>" (just the system text when `what` is empty;
// "System error <code>" when the system has no text). Take the code in a statement of its
// own right after the failing call, before anything builds the message:
//   const DWORD code = GetLastError();
//   win::ThrowSystemError(code, L"Cannot create control " + std::to_wstring(id));
// (Among a call's arguments, the order of evaluation is unspecified.)
[[noreturn]] void ThrowSystemError(DWORD code, const std::wstring& what);

}  // namespace win

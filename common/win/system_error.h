// Errors as both programs report them: a message for the user, and for a failed system
// call the error code, the message ending in the system's own text for that code.
#pragma once

#include <windows.h>

#include <exception>
#include <string>

namespace win {

// An error whose message is shown to the user as it is. The window shows Message; the
// deployment log writes Numbered, where each of the system's texts is followed by its
// error number: an administrator searching logs from PCs in other languages finds the
// number where the text is in Japanese or German.
class Error : public std::exception {
public:
    explicit Error(std::wstring message, std::wstring numbered = {}) : Message(std::move(message)), Numbered(std::move(numbered)) {}
    const char* what() const noexcept override { return "win::Error (the message is wide)"; }
    // Message with the system's error numbers in it (the same text when it holds none).
    [[nodiscard]] const std::wstring& WithNumbers() const { return Numbered.empty() ? Message : Numbered; }
    std::wstring Message;
    std::wstring Numbered;  // empty when Message holds no system text
};

// A failed system call.
class SystemError : public Error {
public:
    SystemError(std::wstring message, DWORD code, std::wstring numbered = {})
        : Error(std::move(message), std::move(numbered)), ErrorCode(code) {}
    DWORD ErrorCode;
};

// The system's text for an error code, without trailing blanks, line breaks or full
// stops; empty when the system has none.
[[nodiscard]] std::wstring SystemMessage(DWORD code);

// "(error 5, 0x00000005)": the one form in which the logs give a system error's number,
// after its text; decimal as Windows' own tools print it, hexadecimal as its headers do.
[[nodiscard]] std::wstring ErrorNumber(DWORD code);

// The system's text for the code ("System error <code>" when it has none) followed by its
// number: "Access is denied (error 5, 0x00000005)". For lines only a log shows.
[[nodiscard]] std::wstring SystemReason(DWORD code);

// Throws SystemError "<what>: <system text>" (just the system text when `what` is empty;
// "System error <code>" when the system has no text), its Numbered form ending in the
// code's ErrorNumber. Take the code in a statement of its own right after the failing
// call, before anything builds the message:
//   const DWORD code = GetLastError();
//   win::ThrowSystemError(code, L"Cannot create control " + std::to_wstring(id));
// (Among a call's arguments, the order of evaluation is unspecified.)
[[noreturn]] void ThrowSystemError(DWORD code, const std::wstring& what);

}  // namespace win

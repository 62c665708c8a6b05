/*
 * Turns system error codes into text for the user and for logs. SystemText supplies a fallback
 * when the system has no message, so the reason and the thrown error always have words before the
 * number.
 */
#include "common/win/system_error.h"

#include "common/text/system_text.h"

#include <cwchar>

namespace win {

std::wstring SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, so the call takes the pointer's address, cast to the
    // parameter's type. Inserts such as %1 stay as they are, since no arguments are passed.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::wstring message = text::TrimSystemMessage(std::wstring_view(buffer ? buffer : L"", buffer ? length : 0));
    LocalFree(buffer);
    return message;
}

std::wstring ErrorNumber(DWORD code) {
    wchar_t number[40];
    swprintf(number, 40, L"(error %lu, 0x%08lX)", static_cast<unsigned long>(code), static_cast<unsigned long>(code));
    return number;
}

namespace {

std::wstring SystemText(DWORD code) {
    std::wstring message = SystemMessage(code);
    return message.empty() ? L"System error " + std::to_wstring(code) : message;
}

}  // namespace

std::wstring SystemReason(DWORD code) { return SystemText(code) + L" " + ErrorNumber(code); }

void ThrowSystemError(DWORD code, const std::wstring& what) {
    const std::wstring message = what.empty() ? SystemText(code) : what + L": " + SystemText(code);
    throw SystemError(message, code, message + L" " + ErrorNumber(code));
}

}  // namespace win

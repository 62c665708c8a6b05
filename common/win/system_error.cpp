#include "common/win/system_error.h"

#include "common/text/system_text.h"

namespace win {

std::wstring SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::wstring message = text::TrimSystemMessage(std::wstring_view(buffer ? buffer : L"", buffer ? length : 0));
    LocalFree(buffer);
    return message;
}

void ThrowSystemError(DWORD code, const std::wstring& what) {
    std::wstring message = SystemMessage(code);
    if (message.empty()) message = L"System error " + std::to_wstring(code);
    throw SystemError(what.empty() ? message : what + L": " + message, code);
}

}  // namespace win

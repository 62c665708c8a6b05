/*
 * Builds the texts shown when the browser library fails to load or has the wrong version, as lines
 * separated by CR LF.
 */
#include "helper/platform/cefbind/binding_messages.h"

#include "common/text/system_text.h"

#include <cwchar>

namespace cefbind {

namespace {
constexpr std::wstring_view kLineBreak = L"\r\n";
}

std::wstring LoadErrorText(std::uint32_t code, std::wstring_view systemMessage) {
    // Eight digits and the terminator, enough for any 32-bit code: 126 becomes 0000007E.
    wchar_t hex[9];
    std::swprintf(hex, 9, L"%08X", static_cast<unsigned>(code));
    std::wstring text = L"Error loading libcef.dll";
    text.append(kLineBreak).append(kLineBreak);
    text.append(L"Error code : 0x").append(hex).append(kLineBreak);
    text.append(text::TrimSystemMessage(systemMessage));
    return text;
}

std::wstring UnsupportedVersionText() {
    std::wstring text = L"Unsupported CEF version !";
    text.append(kLineBreak).append(kLineBreak);
    text.append(L"Use only the CEF 107.1.11 runtime files that were installed with this program.");
    return text;
}

}  // namespace cefbind

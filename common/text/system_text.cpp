/*
 * Cuts a message after its last meaningful character; one without any comes back empty.
 */
#include "common/text/system_text.h"

namespace text {

std::wstring TrimSystemMessage(std::wstring_view message) {
    const size_t last = message.find_last_not_of(L" \t\r\n.");
    return last == std::wstring_view::npos ? std::wstring() : std::wstring(message.substr(0, last + 1));
}

}  // namespace text

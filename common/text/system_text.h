// The system's message texts as both programs show them. Portable: the Windows half
// (common/win/system_error.h) fetches the text, this rule tidies it.
#pragma once

#include <string>
#include <string_view>

namespace text {

// The system's message text without its trailing blanks, line breaks and full stops.
[[nodiscard]] std::wstring TrimSystemMessage(std::wstring_view message);

}  // namespace text

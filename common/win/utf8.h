// UTF-8 and UTF-16, as Windows converts them. Strict where the text comes from outside
// and a wrong byte must be refused (an archive's names); lenient where text is only shown
// or logged, an invalid sequence then becoming U+FFFD (or "?" in UTF-8).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win {

// Nothing when `utf8` holds a byte sequence that is not UTF-8.
[[nodiscard]] std::optional<std::wstring> FromUtf8(std::string_view utf8);
[[nodiscard]] std::wstring FromUtf8Lenient(std::string_view utf8);

// Nothing when `text` holds an unpaired surrogate.
[[nodiscard]] std::optional<std::string> ToUtf8(std::wstring_view text);
[[nodiscard]] std::string ToUtf8Lenient(std::wstring_view text);

}  // namespace win

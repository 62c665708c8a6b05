// Path rules shared by both programs. Portable: plain strings, "\" as the separator.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Everything up to and including the last backslash ("" when there is none).
[[nodiscard]] std::wstring FolderPart(std::wstring_view path);

// A path as messages and logs name it: between double quotes, which no Windows path holds.
[[nodiscard]] std::wstring Quoted(std::wstring_view path);

}  // namespace text

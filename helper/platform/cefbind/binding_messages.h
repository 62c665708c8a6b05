#pragma once
// The texts of the binding's two error boxes. Portable: the Windows half supplies the
// system's message for the error code.
#include <cstdint>
#include <string>
#include <string_view>

namespace cefbind {

// "Error loading libcef.dll", the error code as eight upper-case hex digits, the message
// without its trailing blanks, line breaks and full stops.
[[nodiscard]] std::wstring LoadErrorText(std::uint32_t code, std::wstring_view systemMessage);

// Shown when the library loads but lacks a function the binding binds.
[[nodiscard]] std::wstring UnsupportedVersionText();

}  // namespace cefbind

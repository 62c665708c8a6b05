/*
 * Converts between UTF-8 and UTF-16 with one helper per direction, each measuring first and then
 * filling a string of that size. The flags alone make a conversion strict or lenient.
 */
#include "common/win/utf8.h"

#include <windows.h>

namespace win {

namespace {

std::optional<std::wstring> Widen(std::string_view utf8, DWORD flags) {
    // A zero length makes the system call fail, so empty text is answered here and not mistaken
    // for invalid input.
    if (utf8.empty()) return std::wstring();
    // The length is passed explicitly, so n counts no terminator: the two bytes C3 A9 give n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::optional<std::string> Narrow(std::wstring_view text, DWORD flags) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

}  // namespace

std::optional<std::wstring> FromUtf8(std::string_view utf8) { return Widen(utf8, MB_ERR_INVALID_CHARS); }
std::wstring FromUtf8Lenient(std::string_view utf8) { return Widen(utf8, 0).value_or(std::wstring()); }

std::optional<std::string> ToUtf8(std::wstring_view text) { return Narrow(text, WC_ERR_INVALID_CHARS); }
std::string ToUtf8Lenient(std::wstring_view text) { return Narrow(text, 0).value_or(std::string()); }

}  // namespace win

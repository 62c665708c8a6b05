// Paths compared as Windows compares file names: ordinal, ignoring case by the system's
// own upper-case table (not the locale's), so that "C:\\Program Files\\" and
// "c:\\PROGRAM FILES\\" name one folder in every language.
#pragma once

#include <string>

namespace win {

// Whether `text` begins with `prefix` under that comparison.
[[nodiscard]] bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix);

}  // namespace win

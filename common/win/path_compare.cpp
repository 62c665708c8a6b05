/*
 * Compares just the leading part of the text, after the size check has made sure it is long
 * enough.
 */
#include "common/win/path_compare.h"

#include <windows.h>

namespace win {

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace win

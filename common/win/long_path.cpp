#include "common/win/long_path.h"

#include "common/text/path_rules.h"

#include <windows.h>

namespace win {

std::wstring LongPath(const std::wstring& path) {
    if (path.size() < kLongPathFrom || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
    // The thread's last error stays as it was: this runs between callers' system calls.
    const DWORD error = GetLastError();
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(needed, L'\0');
    const DWORD written = needed ? GetFullPathNameW(path.c_str(), needed, full.data(), nullptr) : 0;
    full.resize(written != 0 && written < needed ? written : 0);
    SetLastError(error);
    return text::ExtendedLength(full.empty() ? path : full);
}

}  // namespace win

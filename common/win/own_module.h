// What this program knows about its own executable: its path, its folder and the raw
// data it carries as resources.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace win {

// The full path of this program's executable; empty when the system cannot tell
// (GetLastError() says why).
[[nodiscard]] std::wstring ProgramPath();

// The folder of this program's executable with its trailing backslash; empty when the
// system cannot tell (GetLastError() says why).
[[nodiscard]] std::wstring ProgramFolder();

// A raw-data (RCDATA) resource of this program, read where the loader mapped it: nothing
// is copied and nothing needs releasing.
struct RawResource {
    const std::uint8_t* data = nullptr;
    DWORD size = 0;
    explicit operator bool() const { return data != nullptr && size != 0; }
};

// The resource of that name; empty when there is none or it holds no bytes.
[[nodiscard]] RawResource FindRawResource(const wchar_t* name);

}  // namespace win

// What a screen reader announces for a window (Windows tests).
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace testsupport {

// The name of the window's accessible object, as Active Accessibility gives it (also to
// another process); empty when it has none, nothing when there is no accessible object.
// The calling thread must have initialised COM.
[[nodiscard]] std::optional<std::wstring> AccessibleName(HWND window);

}  // namespace testsupport

// Path rules shared by both programs. Portable: plain strings, "\" as the separator.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Everything up to and including the last backslash ("" when there is none).
[[nodiscard]] std::wstring FolderPart(std::wstring_view path);

// A path as messages and logs name it: between double quotes, which no Windows path holds.
[[nodiscard]] std::wstring Quoted(std::wstring_view path);

// The extended-length form ("\\?\C:\...", "\\?\UNC\server\share\...") of a full path, in
// which Windows takes a name of up to 32767 characters instead of MAX_PATH. That form turns
// off the system's own parsing of the name, so it is done here first: "/" becomes "\",
// empty, "." and ".." parts are resolved (".." never above the drive or the share). A path
// in that form already, a device path ("\\.\") and one that is not full (no drive and
// root, no server and share) come back as they are.
[[nodiscard]] std::wstring ExtendedLength(std::wstring_view path);

}  // namespace text

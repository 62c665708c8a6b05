// One whole write to a file, with the code of what went wrong.
#pragma once

#include <windows.h>

namespace win {

// Writes `size` bytes at the file's position: ERROR_SUCCESS once all of them are written,
// otherwise the code of the failure, taken at the failing call. WriteFile may return TRUE
// having written fewer bytes (a volume that ran out of room under a redirector or a filter,
// a pipe that does not wait); the thread's last error then still holds whatever an earlier
// call left there, so such a write is reported as ERROR_HANDLE_DISK_FULL instead, which is
// what it almost always means for a file.
[[nodiscard]] DWORD WriteWhole(HANDLE file, const void* data, DWORD size);

}  // namespace win

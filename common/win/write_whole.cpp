/*
 * Makes one WriteFile call and turns a short count into an error code.
 */
#include "common/win/write_whole.h"

namespace win {

DWORD WriteWhole(HANDLE file, const void* data, DWORD size) {
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, nullptr)) return GetLastError();
    return written == size ? ERROR_SUCCESS : ERROR_HANDLE_DISK_FULL;
}

}  // namespace win

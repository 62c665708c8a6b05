// Staging: the archive embedded in the updater is written next to the updater's own
// executable, where the install step extracts it from. The archive's bytes stay where the
// loader mapped them (about 135 MB); nothing is copied.
#include "updater/window/MainUnit.h"

#include "common/win/unique.h"
#include "common/win/write_whole.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

namespace {

// Parts small enough for the window to show progress between them, large enough that the
// number of calls does not matter; each is written straight from the mapped resource.
constexpr DWORD kStagingPart = 4 << 20;

// Creates or overwrites the file and writes the stream in parts. A file that was only
// partly written is removed again, so a failed run leaves no truncated archive; the
// thread's last error is then the failing call's, not the cleanup's.
[[nodiscard]] bool SaveToFile(const win::RawResource& stream, const std::wstring& path, const std::function<void(std::uint64_t)>& written) {
    win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    const std::uint8_t* bytes = stream.data;
    DWORD code = ERROR_SUCCESS;
    for (DWORD done = 0; code == ERROR_SUCCESS && done < stream.size;) {
        const DWORD part = std::min(kStagingPart, stream.size - done);
        code = win::WriteWhole(file.get(), bytes + done, part);
        done += part;
        if (code == ERROR_SUCCESS && written) written(done);
    }
    if (!CloseHandle(file.release()) && code == ERROR_SUCCESS) code = GetLastError();
    if (code == ERROR_SUCCESS) return true;
    DeleteFileW(path.c_str());
    SetLastError(code);
    return false;
}

}  // namespace

// Any earlier staged archive is deleted first and never reused, even when it is identical:
// the staged copy must be the one this updater carries. The delete's own outcome is not
// checked: an old file that is still there is either overwritten by the create or makes
// it fail, and that failure is the one reported.
bool TForm3::UnloadFiles(const win::RawResource& archive, const std::wstring& staged,
                         const std::function<void(std::uint64_t written)>& written) {
    if (!archive) return false;
    if (GetFileAttributesW(staged.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileW(staged.c_str());
    return SaveToFile(archive, staged, written);
}

// Staging: the archive embedded in the updater is written next to the updater's own
// executable, and left there. The install extracts from the embedded archive itself and
// has the copy written beside its writing (install_core.h). The archive's bytes stay where
// the loader mapped them (about 135 MB); nothing is copied in memory.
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

}  // namespace

// Always a new file, never one that was there: CREATE_NEW takes no name that exists, so no
// file, link or second name of another file planted meanwhile is written through. The
// file is shared for reading only, so from its creation until the handle is closed (after
// the install) nobody can write, replace, rename or delete it. Any earlier staged archive
// is deleted first and never reused, even when it is identical: the staged copy must be
// the one this updater carries. The delete's own outcome is not checked: an old file (or
// anything else) that is still there makes the create fail, and that failure is the one
// reported.
win::UniqueHandle TForm3::CreateStaged(const std::wstring& staged) {
    if (GetFileAttributesW(staged.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileW(staged.c_str());
    return win::UniqueHandle(CreateFileW(staged.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// In parts, straight from the resource. A file that was only partly written is deleted
// through the same handle, so a failed run leaves no truncated archive and removes
// nothing else.
bool TForm3::WriteStaged(const win::RawResource& archive, HANDLE file, const std::function<void(std::uint64_t written)>& written) {
    DWORD code = ERROR_SUCCESS;
    for (DWORD done = 0; code == ERROR_SUCCESS && done < archive.size;) {
        const DWORD part = std::min(kStagingPart, archive.size - done);
        code = win::WriteWhole(file, archive.data + done, part);
        done += part;
        if (code == ERROR_SUCCESS && written) written(done);
    }
    if (code == ERROR_SUCCESS) return true;
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
    SetLastError(code);  // the failing call's, not the cleanup's
    return false;
}

win::UniqueHandle TForm3::UnloadFiles(const win::RawResource& archive, const std::wstring& staged,
                                      const std::function<void(std::uint64_t written)>& written) {
    if (!archive) return {};
    win::UniqueHandle file = CreateStaged(staged);
    if (!file || !WriteStaged(archive, file.get(), written)) return {};
    return file;
}

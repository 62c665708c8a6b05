// The installation folder held for one run: a lock file in it, opened without sharing and
// deleted when its handle closes, so that a killed run leaves no lock behind.
#include "updater/core/zip/zip_extract.h"

#include "updater/core/zip/win/extract_support.h"
#include "common/win/long_path.h"

#include <utility>

namespace zip {

using namespace detail;

namespace {

// The folder and its missing parents, outermost first; the ones created are returned.
std::vector<std::wstring> CreateMissingFolders(const std::wstring& folder) {
    std::vector<std::wstring> missing;
    for (std::wstring f = folder; f.size() > 3 && !Exists(f); f = text::FolderPart(f.substr(0, f.size() - 1)))
        missing.insert(missing.begin(), f);
    std::vector<std::wstring> created;
    for (const std::wstring& f : missing) {
        if (CreateDirectoryW(win::LongPath(f).c_str(), nullptr)) {
            created.push_back(f);
            continue;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_ALREADY_EXISTS) continue;
        for (auto it = created.rbegin(); it != created.rend(); ++it) RemoveDirectoryW(win::LongPath(*it).c_str());
        Fail(code, L"Cannot create folder ", f);
    }
    return created;
}

}  // namespace

FolderLock::FolderLock(const std::wstring& folder) {
    folder_ = FullPath(folder.empty() ? L"." : folder);
    if (folder_.back() != L'\\') folder_ += L'\\';
    created_ = CreateMissingFolders(folder_);
    lockPath_ = folder_ + kLockName;
    file_ = CreateFileW(win::LongPath(lockPath_).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file_ != INVALID_HANDLE_VALUE) return;
    const DWORD code = GetLastError();
    Release();
    // A lock file being deleted by the run that just ended answers "access denied" for a
    // moment; both mean that another run has (or had) the folder.
    if (code == ERROR_SHARING_VIOLATION || (code == ERROR_ACCESS_DENIED && Exists(lockPath_)))
        Refuse(Failure::FolderBusy, L"Cannot update " + text::Quoted(folder_) +
                                        L": another updater is installing into this folder right now; nothing was changed. Wait until "
                                        L"it has finished, then try again");
    FailWith(KindOf(code), code, L"Cannot update " + text::Quoted(folder_) + L": cannot create " + text::Quoted(lockPath_));
}

FolderLock::~FolderLock() { Release(); }

FolderLock::FolderLock(FolderLock&& other) noexcept
    : folder_(std::move(other.folder_)),
      lockPath_(std::move(other.lockPath_)),
      file_(std::exchange(other.file_, INVALID_HANDLE_VALUE)),
      created_(std::move(other.created_)) {
    other.created_.clear();
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this == &other) return *this;
    Release();
    folder_ = std::move(other.folder_);
    lockPath_ = std::move(other.lockPath_);
    file_ = std::exchange(other.file_, INVALID_HANDLE_VALUE);
    created_ = std::move(other.created_);
    other.created_.clear();
    return *this;
}

// The folders the lock created go again when nothing was put into them.
void FolderLock::Release() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE));
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) RemoveDirectoryW(win::LongPath(*it).c_str());
    created_.clear();
}

}  // namespace zip

#include "updater/core/zip/win/extract_support.h"
#include "updater/core/zip/win/extract_switches.h"

#include "common/win/system_function.h"
#include "common/win/unique.h"
#include "common/win/utf8.h"
#include "common/win/long_path.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace zip::detail {

bool IsTransient(DWORD code) {
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
    if (code != ERROR_ACCESS_DENIED) return false;
    constexpr LONG kDeletePending = static_cast<LONG>(0xC0000056);  // STATUS_DELETE_PENDING
    static const auto lastStatus = win::SystemFunction<LONG(WINAPI*)()>(L"ntdll.dll", "RtlGetLastNtStatus");
    return lastStatus && lastStatus() == kDeletePending;
}

Failure KindOf(DWORD code) {
    switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return Failure::InUse;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD: return Failure::NotWritable;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return Failure::NoRoom;
    default: return Failure::Other;
    }
}

void Fail(DWORD code, const wchar_t* what, const std::wstring& path, const wchar_t* tail) { Fail(KindOf(code), code, what, path, tail); }

void Fail(Failure kind, DWORD code, const wchar_t* what, const std::wstring& path, const wchar_t* tail) {
    FailWith(kind, code, what + text::Quoted(path) + tail);
}

void FailWith(Failure kind, DWORD code, const std::wstring& what) {
    std::wstring message = win::SystemMessage(code);
    if (message.empty()) message = L"System error " + std::to_wstring(code);
    if (!what.empty()) message = what + L": " + message;
    throw ExtractError(kind, message, code, message + L" " + win::ErrorNumber(code));
}

void Refuse(Failure kind, const std::wstring& message) { throw ExtractError(kind, message); }

std::wstring FromUtf8OrRefuse(const std::string& utf8) {
    auto wide = win::FromUtf8(utf8);
    if (!wide) Refuse(Failure::ArchiveDamaged, L"The archive holds an entry name that is not valid UTF-8");
    return std::move(*wide);
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD written = n ? GetFullPathNameW(path.c_str(), n, full.data(), nullptr) : 0;
    if (written == 0 || written >= n) Fail(GetLastError(), L"Cannot resolve ", path);
    full.resize(written);
    return full;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(win::LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool RemoveFile(const std::wstring& path) {
    const win::UniqueHandle file(CreateFileW(win::LongPath(path).c_str(), DELETE | FILE_WRITE_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return GetLastError() == ERROR_FILE_NOT_FOUND;
    FILE_BASIC_INFO normal{};  // times of zero are left as they are
    normal.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file.get(), FileBasicInfo, &normal, sizeof normal);  // a read-only file could not be deleted
    FILE_DISPOSITION_INFO gone{TRUE};
    return SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
}

namespace {

// The volumes that runs of this process work on (RunVolume), each with how many runs.
struct RunVolumes {
    SRWLOCK lock = SRWLOCK_INIT;
    std::vector<std::pair<DWORD, int>> held;
} runVolumes;

// The one volume every run of the process works on, if there is exactly one.
std::optional<DWORD> OnlyRunVolume() {
    AcquireSRWLockShared(&runVolumes.lock);
    const std::optional<DWORD> only = runVolumes.held.size() == 1 ? std::optional<DWORD>(runVolumes.held[0].first) : std::nullopt;
    ReleaseSRWLockShared(&runVolumes.lock);
    return only;
}

// The file's index alone (FILE_INTERNAL_INFORMATION), which the system reads from the file
// itself. Through ntdll, whose NtQueryInformationFile every Windows has; no header declares
// the class without the driver kit.
std::optional<ULONGLONG> IndexOf(HANDLE file) {
    struct IoStatus {
        void* status;
        ULONG_PTR information;
    };
    using Query = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
    constexpr int kFileInternalInformation = 6;
    static const auto query = win::SystemFunction<Query>(L"ntdll.dll", "NtQueryInformationFile");
    IoStatus io{};
    LARGE_INTEGER index{};
    if (!query || query(file, &io, &index, sizeof index, kFileInternalInformation) < 0) return std::nullopt;
    return static_cast<ULONGLONG>(index.QuadPart);
}

}  // namespace

RunVolume::RunVolume(HANDLE fileInFolder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(fileInFolder, &info)) return;
    AcquireSRWLockExclusive(&runVolumes.lock);
    auto it =
        std::find_if(runVolumes.held.begin(), runVolumes.held.end(), [&](const auto& v) { return v.first == info.dwVolumeSerialNumber; });
    if (it == runVolumes.held.end()) runVolumes.held.push_back({info.dwVolumeSerialNumber, 1});
    else ++it->second;
    ReleaseSRWLockExclusive(&runVolumes.lock);
    serial_ = info.dwVolumeSerialNumber;
}

RunVolume::~RunVolume() {
    if (!serial_) return;
    AcquireSRWLockExclusive(&runVolumes.lock);
    auto it = std::find_if(runVolumes.held.begin(), runVolumes.held.end(), [&](const auto& v) { return v.first == *serial_; });
    if (it != runVolumes.held.end() && --it->second == 0) runVolumes.held.erase(it);
    ReleaseSRWLockExclusive(&runVolumes.lock);
}

std::optional<FileId> IdOf(HANDLE file) {
    if (const auto volume = OnlyRunVolume())
        if (const auto index = IndexOf(file)) return FileId{*volume, *index};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

win::UniqueHandle OpenItself(const std::wstring& path, DWORD access) {
    return win::UniqueHandle(CreateFileW(win::LongPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

DWORD DeleteIfItIs(const std::wstring& path, const FileId& id) {
    const win::UniqueHandle file = OpenItself(path, DELETE | FILE_READ_ATTRIBUTES);
    if (!file) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : code;
    }
    if (IdOf(file.get()) != id) return ERROR_SUCCESS;
    FILE_DISPOSITION_INFO gone{TRUE};
    return SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone) ? ERROR_SUCCESS : GetLastError();
}

FileId FolderPins::Pin(const std::wstring& path) {
    win::UniqueHandle folder(CreateFileW(win::LongPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) Fail(GetLastError(), L"Cannot open folder ", path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder.get(), &info)) Fail(GetLastError(), L"Cannot open folder ", path);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        Refuse(Failure::NotWritable,
               L"Cannot update: " + text::Quoted(path) +
                   L" was replaced by a link or a file during the update; nothing of the run was put outside the folder");
    held_.push_back(std::move(folder));
    return FileId{info.dwVolumeSerialNumber, (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

namespace {

// Whether a file the run may replace is at `path`, so that a refused replace of it was
// refused because another program has it open.
bool OpenElsewhere(const std::wstring& path) {
    const win::UniqueHandle target = OpenItself(path, DELETE | FILE_READ_ATTRIBUTES);
    if (!target) return GetLastError() == ERROR_SHARING_VIOLATION;
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(target.get(), &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace

bool RenameTo(HANDLE file, const std::wstring& path, bool replace) {
    // The system's form of a full name: "\??\C:\..." or "\??\UNC\server\...". (Windows
    // takes a name without a folder as one in the file's own folder, wine as one in the
    // current folder: full names mean the same to both.)
    std::wstring name = path;
    if (name.rfind(L"\\\\?\\", 0) == 0) name = L"\\??\\" + name.substr(4);
    else if (name.rfind(L"\\\\", 0) == 0) name = L"\\??\\UNC\\" + name.substr(2);
    else name = L"\\??\\" + name;
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    if (SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) return true;
    // NTFS refuses to replace a file that is open, however it was shared, with "access
    // denied", as it refuses a read-only file or one the account may not delete. A scanner
    // reading the target is the first: said as the sharing violation it is, so that it is
    // waited for and named as in use; the others stay denials.
    const DWORD code = GetLastError();
    const bool held = replace && code == ERROR_ACCESS_DENIED && !IsTransient(code) && OpenElsewhere(path);
    SetLastError(held ? ERROR_SHARING_VIOLATION : code);
    return false;
}

std::wstring Upper(std::wstring s) {
    CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
    const win::UniqueHandle x = OpenItself(a, FILE_READ_ATTRIBUTES), y = OpenItself(b, FILE_READ_ATTRIBUTES);
    if (!x || !y) return false;
    const auto idX = IdOf(x.get()), idY = IdOf(y.get());
    return idX && idX == idY;
}

namespace {
bool actAsWithoutHardLinks = false;
}  // namespace

bool HasHardLinks(const std::wstring& folder) {
    if (actAsWithoutHardLinks) return false;
    wchar_t root[MAX_PATH + 1] = {}, system[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(win::LongPath(folder).c_str(), root, MAX_PATH) ||
        !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH))
        return true;  // unknown: the link is tried, and a copy made when it is refused
    return CompareStringOrdinal(system, -1, L"FAT", -1, TRUE) != CSTR_EQUAL &&
           CompareStringOrdinal(system, -1, L"FAT32", -1, TRUE) != CSTR_EQUAL &&
           CompareStringOrdinal(system, -1, L"exFAT", -1, TRUE) != CSTR_EQUAL;
}

namespace {
testing::FlushFunction flushWith = nullptr;
}  // namespace

bool FlushToDisk(HANDLE file) { return flushWith ? flushWith(file) : FlushFileBuffers(file); }

namespace {
DWORD heldFileWaitMs = 0;
}  // namespace

DWORD HeldFileWaitMs() { return heldFileWaitMs ? heldFileWaitMs : kTransientHoldMs; }

}  // namespace zip::detail

namespace zip::testing {

void ActAsWithoutHardLinks(bool on) { detail::actAsWithoutHardLinks = on; }

void FlushWith(FlushFunction flush) { detail::flushWith = flush; }

void WaitForHeldFilesUpTo(DWORD ms) { detail::heldFileWaitMs = ms; }

namespace {
unsigned coresActedAs = 0;
}  // namespace

void ActAsWithCores(unsigned cores) { coresActedAs = cores; }
unsigned CoresActedAs() { return coresActedAs; }

namespace {
std::function<void()> onRollingBack;
}  // namespace

void OnRollingBack(std::function<void()> act) { onRollingBack = std::move(act); }
void BeforeRollingBack() {
    if (onRollingBack) onRollingBack();
}

}  // namespace zip::testing

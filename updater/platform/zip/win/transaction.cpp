#include "transaction.h"

#include "extract_support.h"
#include "recovery.h"
#include "common/win/unique.h"

namespace zip::detail {

namespace {

void CreateFolder(const std::wstring& f) {
    if (CreateDirectoryW(f.c_str(), nullptr)) return;
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(f.c_str());
    if (code != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(L"Cannot create folder " + Quoted(f), code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code);
}

// The stamp is local time at that date, daylight saving included.
std::optional<FILETIME> FileTimeOf(const Entry& e) {
    const auto t = DecodeDosDateTime(e.dosDate, e.dosTime);
    if (!t) return std::nullopt;
    const SYSTEMTIME local{
        static_cast<WORD>(t->year),   static_cast<WORD>(t->month),  0, static_cast<WORD>(t->day), static_cast<WORD>(t->hour),
        static_cast<WORD>(t->minute), static_cast<WORD>(t->second), 0};
    SYSTEMTIME utc;
    FILETIME ft;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft)) return std::nullopt;
    return ft;
}

// Only what a file can carry; a stray folder or volume bit in the archive is dropped.
DWORD AttributesOf(const Entry& e) {
    constexpr DWORD kFileBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    const DWORD bits = e.externalAttributes & 0xFF & kFileBits;
    return bits ? bits : FILE_ATTRIBUTE_NORMAL;
}

// Times and attributes are set on the file in its final place when it replaces an earlier
// file: NTFS gives a file renamed in under a just-freed name that name's creation time,
// which would undo a stamp set on the temporary. One open and one call for both. A file
// whose name was free was stamped as a temporary already (Writer::WriteTemp).
void StampInPlace(const Item& item) {
    const auto info = StampOf(*item.entry);
    if (!info || !item.hadFile) return;
    win::UniqueHandle file(CreateFileW(item.target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    FILE_BASIC_INFO copy = *info;
    if (!file || !SetFileInformationByHandle(file.get(), FileBasicInfo, &copy, sizeof copy))
        Fail(L"Cannot set the time of " + Quoted(item.target));
}

// A target opened since the check without sharing deletion (a host started meanwhile)
// can be neither replaced nor have its backup link deleted again: refused before the
// link is made, so that the undo can take the link back.
void CheckStillReplaceable(const Item& item) {
    win::UniqueHandle probe(CreateFileW(item.target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    if (!probe) Fail(L"Cannot replace " + Quoted(item.target));
}

}  // namespace

Transaction::Transaction(const std::wstring& folder, const Plan& plan, const std::vector<std::wstring>& newFolders) : folder_(folder) {
    try {
        for (const std::wstring& f : plan.outer) {
            CreateFolder(f);
            outer_.push_back(f);
        }
        for (const std::wstring& f : newFolders) journal_.folders.push_back(f.substr(folder.size()));
        for (const Item& item : plan.files) journal_.files.push_back({item.name, item.hadFile});
        file_.emplace(folder + kJournalName, journal_);
        for (const std::wstring& f : newFolders) CreateFolder(f);
    } catch (...) {
        Undo();
        throw;
    }
}

Transaction::~Transaction() {
    if (!committed_) Undo();
}

void Transaction::SetPhase(Phase phase) {
    file_->SetPhase(phase);
    journal_.phase = phase;
}

void Transaction::Commit(const StepHook& hook) {
    SetPhase(Phase::Committing);
    committed_ = true;
    DeleteBackups(folder_, journal_, hook);
    file_->Remove();
}

void Transaction::Undo() {
    if (file_ && (!RollBack(folder_, journal_).empty() || !file_->Remove())) return;
    for (auto it = outer_.rbegin(); it != outer_.rend(); ++it) RemoveDirectoryW(it->c_str());
}

std::optional<FILE_BASIC_INFO> StampOf(const Entry& e) {
    const auto when = FileTimeOf(e);
    const bool dos = e.madeBy == 0;
    if (!when && !dos) return std::nullopt;
    FILE_BASIC_INFO info{};
    if (when) {
        info.CreationTime.LowPart = info.LastWriteTime.LowPart = when->dwLowDateTime;
        info.CreationTime.HighPart = info.LastWriteTime.HighPart = static_cast<LONG>(when->dwHighDateTime);
    }
    if (dos) info.FileAttributes = AttributesOf(e);
    return info;
}

void FreeBackupNames(const Plan& plan) {
    for (const Item& item : plan.files)
        if (item.hadFile) DeleteFileW(item.backup().c_str());
}

void PutInPlace(const Item& item, const StepHook& hook) {
    if (item.hadFile) CheckStillReplaceable(item);
    if (item.hadFile && !CreateHardLinkW(item.backup().c_str(), item.target.c_str(), nullptr)) {
        const DWORD code = GetLastError();
        // A volume without hard links (FAT) gets a copy: slower, and as safe, since the
        // earlier file stays at its name until the rename.
        if ((code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED) || !CopyFileW(item.target.c_str(), item.backup().c_str(), TRUE))
            Fail(L"Cannot replace " + Quoted(item.target), code);
    }
    if (hook) hook(Step::Placing, item.name);
    if (!MoveFileExW(item.temp().c_str(), item.target.c_str(), MOVEFILE_REPLACE_EXISTING)) Fail(L"Cannot replace " + Quoted(item.target));
    StampInPlace(item);
}

}  // namespace zip::detail

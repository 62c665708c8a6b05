#include "updater/core/zip/win/transaction.h"

#include "updater/core/zip/win/extract_support.h"
#include "updater/core/zip/win/recovery.h"
#include "common/win/unique.h"

namespace zip::detail {

namespace {

void CreateFolder(const std::wstring& f) {
    if (CreateDirectoryW(f.c_str(), nullptr)) return;
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(f.c_str());
    if (code != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code, L"Cannot create folder ", f);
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

// A program that opens a file just written (a virus scanner, an indexer, a backup tool)
// holds it for a moment: a call refused with a sharing violation or access denied is
// tried again for up to about this long, then the run rolls back.
constexpr DWORD kTransientLockMs = 5000;
constexpr DWORD kRetryPauseMs = 50;

bool IsTransient(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION; }

// ERROR_SUCCESS once `attempt` succeeds, else the code of its last failure.
template <typename Attempt>
DWORD WithRetries(Attempt attempt, const Idle& idle) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (attempt()) return ERROR_SUCCESS;
        const DWORD code = GetLastError();
        if (!IsTransient(code) || GetTickCount64() - start >= kTransientLockMs) return code;
        if (idle) idle();
        Sleep(kRetryPauseMs);
    }
}

// "Cannot replace "X"[ while <program> uses it]: <reason>", the code taken by the caller.
[[noreturn]] void FailHeld(DWORD code, const wchar_t* what, const std::wstring& path) {
    const std::wstring holders = IsTransient(code) ? ProgramsHolding(path) : std::wstring();
    FailWith(KindOf(code), code, what + text::Quoted(path) + (holders.empty() ? L"" : L" while " + holders + L" uses it"));
}

// Times and attributes are set on the file in its final place when it replaces an earlier
// file: NTFS gives a file renamed in under a just-freed name that name's creation time,
// which would undo a stamp set on the temporary. One open and one call for both. A file
// whose name was free was stamped as a temporary already (writers.cpp).
[[nodiscard]] bool StampInPlace(const Item& item) {
    const auto info = StampOf(*item.entry);
    if (!info || !item.hadFile) return true;
    win::UniqueHandle file(CreateFileW(item.target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    FILE_BASIC_INFO copy = *info;
    return file && SetFileInformationByHandle(file.get(), FileBasicInfo, &copy, sizeof copy);
}

// A target opened since the check without sharing deletion (a host started meanwhile)
// can be neither replaced nor have its backup link deleted again: refused before the
// link is made, so that the undo can take the link back.
[[nodiscard]] bool LinkBackup(const Item& item) {
    win::UniqueHandle probe(CreateFileW(item.target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    return probe && CreateHardLinkW(item.backup().c_str(), item.target.c_str(), nullptr);
}

// On a volume without hard links the backup is a copy, flushed before the rename that
// makes it the earlier file's only copy.
void CopyBackup(const Item& item, const Idle& idle) {
    const DWORD code = WithRetries([&] { return CopyFileW(item.target.c_str(), item.backup().c_str(), TRUE); }, idle);
    if (code != ERROR_SUCCESS) FailHeld(code, L"Cannot copy the earlier ", item.target);
    win::UniqueHandle copy(CreateFileW(item.backup().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!copy || !FlushFileBuffers(copy.get())) Fail(GetLastError(), L"Cannot write ", item.backup());
}

void KeepEarlier(const Item& item, const Idle& idle, bool links) {
    const DWORD code = links ? WithRetries([&] { return LinkBackup(item); }, idle) : ERROR_NOT_SUPPORTED;
    if (code == ERROR_SUCCESS) return;
    if (code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED) FailHeld(code, L"Cannot replace ", item.target);
    CopyBackup(item, idle);
}

}  // namespace

Transaction::Transaction(const std::wstring& folder, const Plan& plan, const std::vector<std::wstring>& newFolders, const StepHook& hook)
    : folder_(folder), plan_(plan) {
    journal_.run = plan.run;
    try {
        for (const std::wstring& f : plan.outer) {
            CreateFolder(f);
            outer_.push_back(f);
        }
        for (const std::wstring& f : newFolders) journal_.folders.push_back(f.substr(folder.size()));
        for (const Item& item : plan.files) journal_.files.push_back({item.name, item.hadFile});
        file_.emplace(folder, journal_, hook);
        for (const std::wstring& f : newFolders) CreateFolder(f);
    } catch (...) {
        (void)Undo();
        throw;
    }
}

Transaction::~Transaction() {
    if (!finished_) (void)Undo();
}

void Transaction::SetPhase(Phase phase) {
    file_->SetPhase(phase);
    journal_.phase = phase;
}

void Transaction::PutInPlace(const Item& item, const StepHook& hook, const Idle& idle) {
    const bool links = HasHardLinks(folder_);
    if (item.hadFile) KeepEarlier(item, idle, links);
    if (hook) hook(Step::Placing, item.name);
    if (item.hadFile) {
        const DWORD code =
            WithRetries([&] { return MoveFileExW(item.temp().c_str(), item.target.c_str(), MOVEFILE_REPLACE_EXISTING); }, idle);
        if (code != ERROR_SUCCESS) FailHeld(code, L"Cannot replace ", item.target);
        const DWORD stamped = WithRetries([&] { return StampInPlace(item); }, idle);
        if (stamped != ERROR_SUCCESS) FailHeld(stamped, L"Cannot set the time of ", item.target);
        return;
    }
    // Linked in, the temporary staying its second name until the commit: a rollback, even
    // one of a killed run, can then tell this file from one that appeared meanwhile.
    BOOL placed = links && CreateHardLinkW(item.target.c_str(), item.temp().c_str(), nullptr);
    DWORD code = placed ? ERROR_SUCCESS : GetLastError();
    if (!placed && (!links || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED)) {
        placed = MoveFileExW(item.temp().c_str(), item.target.c_str(), 0);
        code = placed ? ERROR_SUCCESS : GetLastError();
        if (placed) movedNew_.push_back(item.target);
    }
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        FailWith(Failure::InUse, code,
                 L"Cannot put " + text::Quoted(item.target) + L" in place: a file of that name appeared meanwhile and is left as it is");
    if (code != ERROR_SUCCESS) FailHeld(code, L"Cannot create file ", item.target);
}

void Transaction::Commit(const StepHook& hook) {
    SetPhase(Phase::Committing);
    finished_ = true;
    // Second names a program holds stay, with the journal, for the next run to delete.
    if (FinishCommit(folder_, journal_, hook) != ERROR_SUCCESS || !file_->Remove()) return;
    // A read-only new file gets that attribute only now: its second name had to go first.
    for (const Item& item : plan_.files) {
        const auto info = StampOf(*item.entry);
        if (!item.hadFile && info && (info->FileAttributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(item.target.c_str(), info->FileAttributes);
    }
}

void Transaction::RollBackAfter(const std::wstring& error) {
    finished_ = true;
    if (const auto failed = Undo()) ThrowUnrestored(error.empty() ? L"" : error + L". ", *failed);
}

std::optional<Unrestored> Transaction::Undo() {
    std::optional<Unrestored> failed;
    if (file_) {
        // Renamed in by this process, so known to be its own although it has no second name.
        for (auto it = movedNew_.rbegin(); it != movedNew_.rend(); ++it) {
            if (RemoveFile(*it)) continue;
            const DWORD code = GetLastError();
            if (!failed) failed = Unrestored{*it, code};
        }
        movedNew_.clear();
        if (auto rest = RollBack(folder_, journal_); rest && !failed) failed = rest;
        if (failed) return failed;
        if (!file_->Remove()) {
            const DWORD code = GetLastError();
            return Unrestored{folder_ + kJournalName, code};
        }
        file_.reset();
    }
    for (auto it = outer_.rbegin(); it != outer_.rend(); ++it) RemoveDirectoryW(it->c_str());
    outer_.clear();
    return std::nullopt;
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

void FreeOlderNames(const Plan& plan) {
    for (const Item& item : plan.files) {
        (void)RemoveFile(item.target + kTempSuffix);
        if (item.hadFile) DeleteFileW((item.target + kBackupSuffix).c_str());
    }
}

}  // namespace zip::detail

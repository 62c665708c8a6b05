#include "updater/core/zip/win/transaction.h"

#include "updater/core/zip/win/extract_support.h"
#include "updater/core/zip/win/recovery.h"
#include "common/win/bench_trace.h"
#include "common/win/unique.h"
#include "common/win/long_path.h"

namespace zip::detail {

namespace {

// The folder's identity when this run made it; nothing when a folder of that name
// appeared meanwhile, which is someone else's and never removed by the run. Either is held
// in `pins` from here on (and refused when it is a link).
std::optional<FileId> CreateFolder(const std::wstring& f, FolderPins& pins) {
    if (CreateDirectoryW(win::LongPath(f).c_str(), nullptr)) return pins.Pin(f);
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(win::LongPath(f).c_str());
    if (code != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code, L"Cannot create folder ", f);
    (void)pins.Pin(f);
    return std::nullopt;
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

// "Cannot replace "X"[ while <program> uses it]: <reason>", the code taken by the caller.
[[noreturn]] void FailHeld(DWORD code, const wchar_t* what, const std::wstring& path) {
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
    const std::wstring holders = held ? ProgramsHolding(path) : std::wstring();
    FailWith(KindOf(code), code, what + text::Quoted(path) + (holders.empty() ? L"" : L" while " + holders + L" uses it"));
}

// Says that a file the run works on is no longer the one it checked or wrote: someone
// else replaced it meanwhile, and the run stops before it puts anything of theirs in place.
[[noreturn]] void FailChanged(const std::wstring& path) {
    Refuse(Failure::InUse, L"Cannot put " + text::Quoted(path) + L" in place: it was replaced by someone else during the update");
}

// The code a check gives when the file is not the one it should be; not transient, so
// that no retry waits on it.
constexpr DWORD kNotTheSameFile = ERROR_FILE_INVALID;

// The new file as this run wrote it, opened to be put in place and checked to be that
// file; while the handle is open, the temporary's name cannot be deleted or renamed by
// anyone else, so that a link made to that name links this very file.
win::UniqueHandle OpenOwnTemp(const Item& item, const std::optional<FileId>& id, const Idle& idle) {
    win::UniqueHandle temp;
    const DWORD code = WithRetries(
        [&] {
            temp.reset(CreateFileW(win::LongPath(item.temp()).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            return temp.valid();
        },
        idle);
    if (code != ERROR_SUCCESS) FailHeld(code, L"Cannot replace ", item.target);
    if (!id || IdOf(temp.get()) != id) FailChanged(item.target);
    return temp;
}

// Times and attributes are set on the file in its final place when it replaces an earlier
// file: NTFS gives a file renamed in under a just-freed name that name's creation time,
// which would undo a stamp set on the temporary. Set through the handle that renamed it,
// so that it is this file whatever its name leads to by now. A file whose name was free
// was stamped as a temporary already (writers.cpp).
[[nodiscard]] bool StampInPlace(const Item& item, HANDLE file) {
    const auto info = StampOf(*item.entry);
    if (!info || !item.hadFile) return true;
    FILE_BASIC_INFO copy = *info;
    return SetFileInformationByHandle(file, FileBasicInfo, &copy, sizeof copy);
}

// A target opened since the check without sharing deletion (a host started meanwhile)
// can be neither replaced nor have its backup link deleted again: refused before the
// link is made, so that the undo can take the link back. The earlier file is held while
// its link is made, with deletion not shared, so that the name links the file the check
// found (kNotTheSameFile when another took its name).
[[nodiscard]] bool LinkBackup(const Item& item) {
    win::UniqueHandle held(CreateFileW(win::LongPath(item.target).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held) return false;
    if (!item.earlierId || IdOf(held.get()) != item.earlierId) {
        held.reset();
        SetLastError(kNotTheSameFile);
        return false;
    }
    if (CreateHardLinkW(win::LongPath(item.backup()).c_str(), win::LongPath(item.target).c_str(), nullptr)) return true;
    const DWORD code = GetLastError();
    held.reset();
    SetLastError(code);
    return false;
}

// On a volume without hard links the backup is a copy, flushed before the rename that
// makes it the earlier file's only copy; its identity, from the handle that flushed it.
// Such a volume (FAT, exFAT) keeps no permissions: every user may change every file on
// it, so the moment between the copy and that open gives nobody anything.
std::optional<FileId> CopyBackup(const Item& item, const Idle& idle) {
    const DWORD code =
        WithRetries([&] { return CopyFileW(win::LongPath(item.target).c_str(), win::LongPath(item.backup()).c_str(), TRUE); }, idle);
    if (code != ERROR_SUCCESS) FailHeld(code, L"Cannot copy the earlier ", item.target);
    win::UniqueHandle copy(CreateFileW(win::LongPath(item.backup()).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!copy || !FlushToDisk(copy.get())) Fail(GetLastError(), L"Cannot write ", item.backup());
    return IdOf(copy.get());
}

}  // namespace

// The backup a hard link to the earlier file, whose identity the journal has from the
// start; or a copy, whose identity the journal is given before the rename.
void Transaction::KeepEarlier(std::size_t i, const Idle& idle, bool links) {
    const Item& item = plan_.files[i];
    const DWORD code = links ? WithRetries([&] { return LinkBackup(item); }, idle) : ERROR_NOT_SUPPORTED;
    if (code == ERROR_SUCCESS) return;
    if (code == kNotTheSameFile) FailChanged(item.target);
    if (code != ERROR_INVALID_FUNCTION && code != ERROR_NOT_SUPPORTED) FailHeld(code, L"Cannot replace ", item.target);
    journal_.files[i].backup = CopyBackup(item, idle);
    file_->Rewrite(journal_);
}

Transaction::Transaction(const std::wstring& folder, const Plan& plan, const std::vector<std::wstring>& newFolders, const StepHook& hook)
    : folder_(folder), plan_(plan), links_(HasHardLinks(folder)) {
    journal_.run = plan.run;
    try {
        for (const std::wstring& f : plan.outer) {
            FolderPins notHeld;  // the destination's own parents: removed by the undo, held by the caller
            (void)CreateFolder(f, notHeld);
            outer_.push_back(f);
        }
        for (const std::wstring& f : newFolders) journal_.folders.push_back({f.substr(folder.size(), f.size() - folder.size() - 1), {}});
        for (const Item& item : plan.files)
            journal_.files.push_back({item.name, item.hadFile, item.hadFile ? item.earlierId : std::nullopt, std::nullopt});
        for (const Item& item : plan.removals) journal_.files.push_back({item.name, true, item.earlierId, std::nullopt});
        file_.emplace(folder, journal_, hook);
        if (newFolders.empty()) return;
        // Each folder the run made, with its identity, so that an undo removes only those;
        // one that appeared meanwhile is left out. (A kill before this rewrite leaves the
        // folders just made, empty: without their identities they are not removed.)
        std::vector<JournalFolder> made;
        for (std::size_t k = 0; k < newFolders.size(); ++k)
            if (const auto id = CreateFolder(newFolders[k], made_)) made.push_back({journal_.folders[k].name, id});
        journal_.folders = std::move(made);
        file_->Rewrite(journal_);
    } catch (...) {
        (void)Undo();
        throw;
    }
}

Transaction::~Transaction() {
    if (!finished_) (void)Undo();
}

void Transaction::SetPhase(Phase phase) {
    journal_.phase = phase;
    file_->Rewrite(journal_);
}

void Transaction::BeginPlacing(const std::vector<std::optional<FileId>>& temps) {
    for (std::size_t i = 0; i < temps.size() && i < journal_.files.size(); ++i) journal_.files[i].temp = temps[i];
    SetPhase(Phase::Placing);
}

void Transaction::PutInPlace(std::size_t i, const StepHook& hook, const Idle& idle) {
    ARDVANE_TRACE_SPAN("put in place (backup link, open, rename or link, stamp)");
    const Item& item = plan_.files[i];
    const bool links = links_;
    if (item.hadFile) KeepEarlier(i, idle, links);
    if (hook) hook(Step::Placing, item.name);
    const win::UniqueHandle temp = OpenOwnTemp(item, journal_.files[i].temp, idle);
    if (item.hadFile) {
        const DWORD code = WithRetries([&] { return RenameTo(temp.get(), item.target, true); }, idle);
        if (code != ERROR_SUCCESS) FailHeld(code, L"Cannot replace ", item.target);
        if (!StampInPlace(item, temp.get())) Fail(GetLastError(), L"Cannot set the time of ", item.target);
        return;
    }
    // Linked in, the temporary staying its second name until the commit: a rollback, even
    // one of a killed run, can then tell this file from one that appeared meanwhile. The
    // temporary is held open meanwhile, so the link is to the file this run wrote.
    BOOL placed = links && CreateHardLinkW(win::LongPath(item.target).c_str(), win::LongPath(item.temp()).c_str(), nullptr);
    DWORD code = placed ? ERROR_SUCCESS : GetLastError();
    if (!placed && (!links || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED)) {
        placed = RenameTo(temp.get(), item.target, false);
        code = placed ? ERROR_SUCCESS : GetLastError();
    }
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        FailWith(Failure::InUse, code,
                 L"Cannot put " + text::Quoted(item.target) + L" in place: a file of that name appeared meanwhile and is left as it is");
    if (code != ERROR_SUCCESS) FailHeld(code, L"Cannot create file ", item.target);
}

void Transaction::Remove(std::size_t k, const Idle& idle) {
    const Item& item = plan_.removals[k];
    win::UniqueHandle file;
    DWORD code = WithRetries(
        [&] {
            file.reset(CreateFileW(item.target.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            return file.valid();
        },
        idle);
    if (code != ERROR_SUCCESS) FailHeld(code, L"Cannot remove ", item.target);
    if (IdOf(file.get()) != item.earlierId) FailChanged(item.target);
    code = WithRetries([&] { return RenameTo(file.get(), item.backup(), false); }, idle);
    if (code != ERROR_SUCCESS) FailHeld(code, L"Cannot remove ", item.target);
}

void Transaction::Commit(const StepHook& hook) {
    SetPhase(Phase::Committing);
    finished_ = true;
    // Second names a program holds stay, with the journal, for the next run to delete.
    if (FinishCommit(folder_, journal_, hook) != ERROR_SUCCESS || !file_->Remove()) return;
    // A read-only new file gets that attribute only now: its second name had to go first.
    // Set through a handle on the file in place, checked to be the run's new file.
    for (std::size_t i = 0; i < plan_.files.size(); ++i) {
        const Item& item = plan_.files[i];
        auto info = StampOf(*item.entry);
        if (item.hadFile || !info || !(info->FileAttributes & FILE_ATTRIBUTE_READONLY)) continue;
        const win::UniqueHandle file = OpenItself(item.target, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
        if (!file || IdOf(file.get()) != journal_.files[i].temp) continue;
        FILE_BASIC_INFO attributes{};
        attributes.FileAttributes = info->FileAttributes;
        SetFileInformationByHandle(file.get(), FileBasicInfo, &attributes, sizeof attributes);
    }
}

void Transaction::RollBackAfter(const win::Error* error) {
    if (finished_) return;
    finished_ = true;
    if (const auto failed = Undo()) ThrowUnrestored(error && !error->Message.empty() ? error : nullptr, *failed);
}

std::optional<Unrestored> Transaction::Undo() {
    if (file_) {
        if (auto failed = RollBackFiles(folder_, journal_)) return failed;
        made_.Release();
        RemoveFolders(folder_, journal_);
        if (!file_->Remove()) {
            const DWORD code = GetLastError();
            return Unrestored{folder_ + kJournalName, code};
        }
        file_.reset();
    }
    for (auto it = outer_.rbegin(); it != outer_.rend(); ++it) RemoveDirectoryW(win::LongPath(*it).c_str());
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

}  // namespace zip::detail

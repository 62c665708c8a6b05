// Extraction into an installation folder, as a transaction that a crash cannot break:
//
//   1. recover   a run that was killed is rolled back (or its commit finished) from its journal;
//   2. plan      every name checked and mapped to a target inside the folder, clashes refused;
//   3. check     every existing target replaceable (its DACL noted), no file where a folder
//                goes, the volume has room;
//   4. write     the journal, then each entry to "<target>.ardvane-new", verified and flushed;
//   5. place     each earlier file hard-linked as "<target>.ardvane-old", the temporary renamed
//                over the target, then the times and attributes set on the file in place;
//   6. commit    backups deleted, then the journal.
//
// Link and rename, because renaming over an existing name (MoveFileEx with
// MOVEFILE_REPLACE_EXISTING: one rename with ReplaceIfExists on NTFS, rename(2) under
// wine) swaps the directory entry in one step: the target's name opens the earlier file
// or the new one at every instant, and the hard link keeps the earlier file without a
// moment where its name is free. ReplaceFileW is not used: it renames the target to the
// backup name and then the replacement to the target name, and a crash between the two
// leaves the target missing (its own ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 case).
//
// The journal lists every target, whether it had an earlier file, and the folders the run
// creates; its first character is the phase (W writing, P placing, C committing),
// rewritten in place. With it the folder alone tells each entry's state: while placing,
// an entry whose temporary is gone has been renamed in, and every backup is the run's own.
// Until the commit, any failure, in this run or in a killed one, is undone from it.
//
// The archive is mapped read-only and inflated a window at a time into a 1 MiB buffer;
// the largest entries are written on a second thread with a buffer and window of its own
// when a second core is there: the install adds two 2 MiB windows and two buffers.
#include "../zip_extract.h"

#include "../zip_archive.h"
#include "../zip_inflate.h"
#include "../zip_parallel.h"
#include "common/text/path_rules.h"
#include "common/win/system_error.h"
#include "common/win/unique.h"

#include <process.h>
#include <restartmanager.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace zip {
namespace {

using UniqueRmSession = win::Unique<DWORD, &::RmEndSession, win::SentinelValidity<DWORD, static_cast<DWORD>(-1)>>;

// "<what>: <the system's text>", as win::SystemError.
[[noreturn]] void Fail(const std::wstring& what, DWORD code = GetLastError()) { win::ThrowSystemError(what, code); }

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) throw win::Error(L"The archive holds an entry name that is not valid UTF-8");
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
    return s.size() >= prefix.size() && CompareStringOrdinal(s.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                                             static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD written = n ? GetFullPathNameW(path.c_str(), n, full.data(), nullptr) : 0;
    if (written == 0 || written >= n) Fail(L"Cannot resolve " + Quoted(path));
    full.resize(written);
    return full;
}

using text::FolderPart;

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// For temporaries and new files; a backup shares its attributes with the earlier file it
// links to, so backups are deleted as they are.
[[nodiscard]] bool RemoveFile(const std::wstring& path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

std::wstring Upper(std::wstring s) {
    CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

// ---- the mapped archive -----------------------------------------------------------

class MappedArchive {
public:
    explicit MappedArchive(const std::wstring& path) {
        // Others may read the staged archive meanwhile, but nobody may change it.
        file_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file_) Fail(L"Cannot open " + Quoted(path));
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file_.get(), &size)) Fail(L"Cannot read " + Quoted(path));
        if (size.QuadPart == 0) return;
        mapping_.reset(CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (!mapping_) Fail(L"Cannot read " + Quoted(path));
        view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0));
        if (!view_) Fail(L"Cannot read " + Quoted(path));
        bytes_ = Bytes{static_cast<const std::uint8_t*>(view_.get()), static_cast<std::uint64_t>(size.QuadPart)};
    }
    [[nodiscard]] Bytes bytes() const { return bytes_; }
    [[nodiscard]] HANDLE mapping() const { return mapping_.get(); }

private:
    win::UniqueHandle file_, mapping_;
    win::UniqueView view_;
    Bytes bytes_;
};

// ---- the journal ------------------------------------------------------------------

enum class Phase : wchar_t { Writing = L'W', Placing = L'P', Committing = L'C' };

// UTF-16: the phase character, this title, then one line per folder the run creates
// ("D name", parents first) and per target ("R name" had an earlier file, "N name" not).
constexpr wchar_t kJournalTitle[] = L" ardvane update journal 1\n";

struct JournalFile {
    std::wstring name;  // relative to the folder, "\" separators
    bool hadFile;
};

struct Journal {
    Phase phase = Phase::Writing;
    std::vector<std::wstring> folders;  // relative
    std::vector<JournalFile> files;
};

std::wstring Serialize(const Journal& j) {
    std::wstring text(1, static_cast<wchar_t>(j.phase));
    text += kJournalTitle;
    for (const std::wstring& f : j.folders) text += L"D " + f + L"\n";
    for (const JournalFile& f : j.files) text += (f.hadFile ? L"R " : L"N ") + f.name + L"\n";
    return text;
}

// nullopt when the text is not a journal of ours. Empty is: a run killed between creating
// its journal and writing it had done nothing else yet.
std::optional<Journal> Parse(const std::wstring& text) {
    Journal j;
    if (text.empty()) return j;
    const std::size_t titleLength = wcslen(kJournalTitle);
    if (text.compare(1, titleLength, kJournalTitle) != 0) return std::nullopt;
    j.phase = static_cast<Phase>(text[0]);
    if (j.phase != Phase::Writing && j.phase != Phase::Placing && j.phase != Phase::Committing) return std::nullopt;
    for (std::size_t at = 1 + titleLength; at < text.size();) {
        const std::size_t end = text.find(L'\n', at);
        if (end == std::wstring::npos || end < at + 3 || text[at + 1] != L' ') return std::nullopt;
        std::wstring name = text.substr(at + 2, end - at - 2);
        const wchar_t kind = text[at];
        at = end + 1;
        if (kind == L'D') j.folders.push_back(std::move(name));
        else if (kind == L'R' || kind == L'N') j.files.push_back({std::move(name), kind == L'R'});
        else return std::nullopt;
    }
    return j;
}

// The journal's text, or nullopt when there is none.
std::optional<std::wstring> ReadJournal(const std::wstring& path) {
    win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        Fail(L"Cannot read " + Quoted(path), code);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) Fail(L"Cannot read " + Quoted(path));
    if (size.QuadPart > (64 << 20) || size.QuadPart % 2) return std::wstring(L"?");  // not ours
    std::wstring text(static_cast<std::size_t>(size.QuadPart / 2), L'\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(size.QuadPart), &read, nullptr) || read != size.QuadPart)
        Fail(L"Cannot read " + Quoted(path));
    return text;
}

// The journal of the running transaction, open until the run ends.
class JournalWriter {
public:
    JournalWriter(std::wstring path, const Journal& j) : path_(std::move(path)) {
        file_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) Fail(L"Cannot create file " + Quoted(path_));
        const std::wstring text = Serialize(j);
        try {
            Write(text.data(), text.size() * sizeof(wchar_t));
        } catch (...) {
            Remove();
            throw;
        }
    }
    // One character at the start, written in place: a kill leaves the old phase or the new.
    void SetPhase(Phase phase) {
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN)) Fail(L"Cannot write " + Quoted(path_));
        const wchar_t c = static_cast<wchar_t>(phase);
        Write(&c, sizeof c);
    }
    bool Remove() {
        file_.reset();
        return RemoveFile(path_);
    }

private:
    void Write(const void* data, std::size_t size) {
        DWORD written = 0;
        if (!WriteFile(file_.get(), data, static_cast<DWORD>(size), &written, nullptr) || written != size || !FlushFileBuffers(file_.get()))
            Fail(L"Cannot write " + Quoted(path_));
    }
    std::wstring path_;
    win::UniqueHandle file_;
};

// ---- undo and recovery --------------------------------------------------------------

// The earlier file back under its name, keeping its own creation time: NTFS may hand a
// file renamed in under a just-freed name that name's previous creation time.
[[nodiscard]] bool RestoreBackup(const std::wstring& target) {
    const std::wstring backup = target + kBackupSuffix;
    WIN32_FILE_ATTRIBUTE_DATA earlier;
    if (!GetFileAttributesExW(backup.c_str(), GetFileExInfoStandard, &earlier)) return true;  // nothing left to put back
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);                                // the new file may be read-only
    if (!MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
    win::UniqueHandle file(CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    if (file) SetFileTime(file.get(), &earlier.ftCreationTime, nullptr, nullptr);
    return true;
}

// Undoes a run of the given phase (writing or placing): temporaries deleted, with the
// backups made for them; every file renamed in replaced by its backup again, or removed
// when its name was free; the folders the run created removed when empty. Returns the
// first target that could not be put back, empty when the folder is whole again.
std::wstring RollBack(const std::wstring& folder, const Journal& j) {
    std::wstring failed;
    for (auto it = j.files.rbegin(); it != j.files.rend(); ++it) {
        const std::wstring target = folder + it->name, temp = target + kTempSuffix;
        bool done = true;
        if (Exists(temp)) {
            done = RemoveFile(temp);
            if (j.phase == Phase::Placing && it->hadFile) DeleteFileW((target + kBackupSuffix).c_str());
        } else if (j.phase == Phase::Placing) {
            done = it->hadFile ? RestoreBackup(target) : RemoveFile(target);
        }
        if (!done && failed.empty()) failed = target;
    }
    for (auto it = j.folders.rbegin(); it != j.folders.rend(); ++it) RemoveDirectoryW((folder + *it).c_str());
    return failed;
}

void DeleteBackups(const std::wstring& folder, const Journal& j, const StepHook& hook) {
    for (const JournalFile& f : j.files) {
        if (!f.hadFile) continue;
        if (hook) hook(Step::Committing, f.name);
        DeleteFileW((folder + f.name + kBackupSuffix).c_str());  // one left over is the next run's to take
    }
}

// A run killed before its commit is rolled back; one killed while committing had every
// new file in place and only its backups are deleted. Either way the journal goes last.
void RecoverKilledRun(const std::wstring& folder) {
    const std::wstring path = folder + kJournalName;
    const auto text = ReadJournal(path);
    if (!text) return;
    const auto journal = Parse(*text);
    if (!journal)
        throw win::Error(L"Cannot update " + Quoted(folder) + L": " + Quoted(path) +
                         L" is in the way and is not this updater's; nothing was written");
    if (journal->phase == Phase::Committing) {
        DeleteBackups(folder, *journal, {});
    } else if (const std::wstring failed = RollBack(folder, *journal); !failed.empty()) {
        Fail(L"Cannot put back the earlier " + Quoted(failed) + L" after an update that was cut short");
    }
    if (!RemoveFile(path)) Fail(L"Cannot delete " + Quoted(path));
}

// ---- plan ---------------------------------------------------------------------------

struct Item {
    const Entry* entry;
    std::wstring name;                   // relative, "\" separators
    std::wstring target;                 // full path
    bool hadFile = false;                // found by the check
    std::vector<std::uint8_t> security;  // the earlier file's DACL, given to the new one
    std::wstring temp() const { return target + kTempSuffix; }
    std::wstring backup() const { return target + kBackupSuffix; }
};

struct Plan {
    std::vector<std::wstring> outer;    // the destination and its missing ancestors, outermost first
    std::vector<std::wstring> folders;  // inside the destination, parents before children
    std::vector<Item> files;            // central-directory order
    std::uint64_t total = 0;
};

std::wstring TargetOf(const Entry& e, const std::wstring& folder, const std::wstring& archivePath) {
    const auto relative = SafeRelativePath(e.name);
    const std::wstring target = relative ? FullPath(folder + Widen(*relative)) : std::wstring();
    if (!relative || !StartsWithNoCase(target, folder) || target.size() == folder.size())
        throw win::Error(L"The archive " + Quoted(archivePath) + L" holds an entry whose name leads outside the folder " + Quoted(folder) +
                         L": " + Quoted(Widen(e.name)) + L"; nothing was written");
    return target;
}

// Upper-cased full path without a trailing "\" -> the name as planned.
using Names = std::map<std::wstring, std::wstring>;

void AddFolders(Plan& plan, Names& folders, const std::wstring& folder, const std::wstring& path) {
    for (std::size_t at = folder.size(); (at = path.find(L'\\', at)) != std::wstring::npos; ++at) {
        std::wstring sub = path.substr(0, at + 1);
        if (folders.emplace(Upper(path.substr(0, at)), sub).second) plan.folders.push_back(sub);
    }
}

// The destination's own missing ancestors come first, outermost first.
std::vector<std::wstring> MissingAncestors(const std::wstring& folder) {
    std::vector<std::wstring> missing;
    for (std::wstring f = folder; f.size() > 3 && !Exists(f); f = FolderPart(f.substr(0, f.size() - 1))) missing.insert(missing.begin(), f);
    return missing;
}

// Two names the folder cannot hold at once: a file and a folder of one name, or a name
// and another's temporary or backup (or the journal), which the extraction would overwrite.
void RefuseClashes(const Names& files, const Names& folders, const std::wstring& folder, const std::wstring& archivePath) {
    auto clash = [&](const std::wstring& a, const std::wstring& b) {
        throw win::Error(L"The archive " + Quoted(archivePath) + L" holds entries whose names clash: " + Quoted(a) + L" and " + Quoted(b) +
                         L"; nothing was written");
    };
    const auto find = [&](const std::wstring& key) -> const std::wstring* {
        if (auto it = files.find(key); it != files.end()) return &it->second;
        if (auto it = folders.find(key); it != folders.end()) return &it->second;
        return nullptr;
    };
    for (const auto& [key, name] : files)
        if (auto it = folders.find(key); it != folders.end()) clash(name, it->second);
    if (const std::wstring* name = find(Upper(folder + kJournalName))) clash(*name, folder + kJournalName);
    for (const Names* names : {&files, &folders})
        for (const auto& [key, name] : *names)
            for (const wchar_t* suffix : {kTempSuffix, kBackupSuffix})
                if (const std::wstring* other = find(key + Upper(suffix))) clash(name, *other);
}

Plan MakePlan(const std::vector<Entry>& entries, const std::wstring& folder, const std::wstring& archivePath) {
    Plan plan;
    plan.outer = MissingAncestors(folder);
    Names folders, files;
    std::map<std::wstring, std::size_t> byTarget;  // upper-cased target -> index in plan.files
    for (const Entry& e : entries) {
        const std::wstring target = TargetOf(e, folder, archivePath);
        AddFolders(plan, folders, folder, e.IsFolder() ? target + L"\\" : target);
        if (e.IsFolder()) continue;
        const std::wstring key = Upper(target);
        // A name met twice: the later entry wins, as it would by overwriting.
        if (auto it = byTarget.find(key); it != byTarget.end()) {
            plan.total -= plan.files[it->second].entry->size;
            plan.files[it->second].entry = nullptr;
        }
        byTarget[key] = plan.files.size();
        files[key] = target;
        plan.files.push_back(Item{&e, target.substr(folder.size()), target, false, {}});
        plan.total += e.size;
    }
    std::erase_if(plan.files, [](const Item& i) { return i.entry == nullptr; });
    RefuseClashes(files, folders, folder, archivePath);
    return plan;
}

// ---- check --------------------------------------------------------------------------

std::wstring ProgramsHolding(const std::wstring& path) {
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return {};
    UniqueRmSession owner(session);
    LPCWSTR files[] = {path.c_str()};
    if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return {};
    UINT needed = 0, count = 0;
    DWORD reasons = 0;
    if (RmGetList(session, &needed, &count, nullptr, &reasons) != ERROR_MORE_DATA || needed == 0) return {};
    std::vector<RM_PROCESS_INFO> infos(needed);
    count = needed;
    if (RmGetList(session, &needed, &count, infos.data(), &reasons) != ERROR_SUCCESS) return {};
    std::wstring names;
    for (UINT i = 0; i < count; ++i)
        names += (names.empty() ? L"" : L", ") + std::wstring(infos[i].strAppName) + L" (process " +
                 std::to_wstring(infos[i].Process.dwProcessId) + L")";
    return names;
}

// An overwrite keeps the file's security descriptor; the new file gets the earlier one's
// DACL. None comes back from a volume without security (FAT), and none is then given.
std::vector<std::uint8_t> DaclOf(HANDLE file) {
    DWORD needed = 0;
    GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<std::uint8_t> security(needed);
    if (needed == 0 || !GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, security.data(), needed, &needed)) return {};
    return security;
}

// What CreateFile(CREATE_ALWAYS) would refuse, refused up front: a folder, a read-only,
// hidden or system file, a file another program holds open.
void CheckReplaceable(Item& item) {
    const DWORD attributes = GetFileAttributesW(item.target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;
        Fail(L"Cannot replace " + Quoted(item.target), code);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) Fail(L"Cannot replace " + Quoted(item.target) + L", which is a folder", ERROR_DIRECTORY);
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
        Fail(L"Cannot replace " + Quoted(item.target) + L", which is read-only, hidden or system", ERROR_ACCESS_DENIED);
    win::UniqueHandle probe(
        CreateFileW(item.target.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe) {
        item.hadFile = true;
        item.security = DaclOf(probe.get());
        return;
    }
    const DWORD code = GetLastError();
    const std::wstring holders = ProgramsHolding(item.target);
    Fail(L"Cannot replace " + Quoted(item.target) + (holders.empty() ? L"" : L" while " + holders + L" uses it"), code);
}

// A file in a folder that is still missing has no earlier file: only the others are looked at.
void CheckReplaceable(Plan& plan, const std::vector<std::wstring>& newFolders) {
    const std::set<std::wstring> missing(newFolders.begin(), newFolders.end());
    for (Item& item : plan.files)
        if (!missing.contains(FolderPart(item.target))) CheckReplaceable(item);
}

// A file where a folder of the archive goes is refused now, not when creating it; the
// folders still missing are the run's to create (and to remove on undo).
std::vector<std::wstring> FoldersToCreate(const Plan& plan) {
    std::vector<std::wstring> missing;
    for (const std::wstring& f : plan.folders) {
        const DWORD attributes = GetFileAttributesW(f.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) missing.push_back(f);
        else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) Fail(L"Cannot create folder " + Quoted(f), ERROR_DIRECTORY);
    }
    return missing;
}

void CheckRoom(const Plan& plan, const std::wstring& folder) {
    // The new files sit beside the old ones until all are written, so all of it is needed.
    std::uint64_t needed = 0;
    for (const Item& item : plan.files) needed += (item.entry->size + 4095) / 4096 * 4096;
    ULARGE_INTEGER available{};
    std::wstring probe = folder;  // the nearest folder that exists yet
    while (!GetDiskFreeSpaceExW(probe.c_str(), &available, nullptr, nullptr)) {
        const DWORD code = GetLastError();
        const std::wstring parent = FolderPart(probe.substr(0, probe.size() - 1));
        if (parent.empty() || parent.size() == probe.size()) Fail(L"Cannot tell the free space of " + Quoted(folder), code);
        probe = parent;
    }
    if (needed <= available.QuadPart) return;
    constexpr std::uint64_t kMiB = 1 << 20;
    throw win::SystemError(L"Not enough free space to update " + Quoted(folder) + L": " + std::to_wstring((needed + kMiB - 1) / kMiB) +
                               L" MB are needed and " + std::to_wstring(available.QuadPart / kMiB) + L" MB are free; nothing was written",
                           ERROR_DISK_FULL);
}

// ---- the transaction ----------------------------------------------------------------

void CreateFolder(const std::wstring& f) {
    if (CreateDirectoryW(f.c_str(), nullptr)) return;
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(f.c_str());
    if (code != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(L"Cannot create folder " + Quoted(f), code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code);
}

// Everything this run does to the folder, in its journal from before the first change;
// undone by the destructor unless committed. Undoing never throws: it is best effort on
// a path that is already failing, and what it cannot put back stays in the journal for
// the next run.
class Transaction {
public:
    Transaction(const std::wstring& folder, const Plan& plan, const std::vector<std::wstring>& newFolders) : folder_(folder) {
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
    ~Transaction() {
        if (!committed_) Undo();
    }
    void SetPhase(Phase phase) {
        file_->SetPhase(phase);
        journal_.phase = phase;
    }
    void Commit(const StepHook& hook) {
        SetPhase(Phase::Committing);
        committed_ = true;
        DeleteBackups(folder_, journal_, hook);
        file_->Remove();
    }

private:
    void Undo() {
        if (file_ && (!RollBack(folder_, journal_).empty() || !file_->Remove())) return;
        for (auto it = outer_.rbegin(); it != outer_.rend(); ++it) RemoveDirectoryW(it->c_str());
    }

    std::wstring folder_;
    Journal journal_;
    std::optional<JournalWriter> file_;
    std::vector<std::wstring> outer_;
    bool committed_ = false;
};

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

// The compressed bytes of one entry, mapped a window at a time and unmapped as soon as
// zlib has used them: the whole-archive view is only ever touched for its headers, so the
// archive costs at most one window of memory per writer however large it is.
class WindowedSource {
public:
    // Two writers map one each: 2 MiB keeps both within the install's memory budget, and
    // a mapping per 2 MiB costs nothing beside inflating them.
    static constexpr std::uint64_t kWindow = 2 << 20;
    WindowedSource(HANDLE mapping, std::uint64_t dataOffset, const std::wstring& archivePath)
        : mapping_(mapping), dataOffset_(dataOffset), archivePath_(archivePath) {}

    Bytes operator()(std::uint64_t offset, std::uint64_t length) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const std::uint64_t at = dataOffset_ + offset;
        const std::uint64_t base = at - at % system.dwAllocationGranularity;
        length = std::min(length, kWindow);
        view_.reset(MapViewOfFile(mapping_, FILE_MAP_READ, static_cast<DWORD>(base >> 32), static_cast<DWORD>(base),
                                  static_cast<SIZE_T>(at - base + length)));
        if (!view_) Fail(L"Cannot read " + Quoted(archivePath_));
        return Bytes{static_cast<const std::uint8_t*>(view_.get()) + (at - base), length};
    }

private:
    HANDLE mapping_;
    std::uint64_t dataOffset_;
    const std::wstring& archivePath_;
    win::UniqueView view_;
};

std::optional<FILE_BASIC_INFO> StampOf(const Entry& e);

// What the two writing threads share: the second's bytes written so far, which the first
// adds to what it reports, the item the second is on, and whether either has failed, so
// that the other stops at its next chunk instead of writing on for nothing.
struct Shared {
    std::atomic<std::uint64_t> secondDone{0};
    std::atomic<std::size_t> secondItem{0};  // the item it is on
    std::atomic<bool> failed{false};
};

// Thrown by a writer that stops because the other one failed; the other's error is the
// one to report.
struct Stopped {};

// Writes temporaries; each entry's work touches only its own temporary, so one entry can
// be written on a second thread while this one does the rest. Only the calling thread's
// writer reports progress (the callback pumps its window); the second one publishes its
// byte count in `shared` instead.
struct Writer {
    Bytes archive;
    HANDLE mapping;
    const std::wstring& archivePath;
    std::vector<std::uint8_t>& buffer;
    const Progress& progress;
    Shared& shared;
    bool second = false;
    std::uint64_t done = 0, total = 0;

    void Report(const std::wstring& name) const {
        if (progress && !second) progress(done + shared.secondDone.load(std::memory_order_relaxed), total, name);
    }

    // Flushed before it is closed: once renamed in, the file must be whole on disk too,
    // not only in the cache, or a power cut could leave the name on unwritten blocks. An
    // empty file has no blocks to leave unwritten, and its flush is spared.
    void WriteTemp(const Item& item) {
        if (shared.failed.load(std::memory_order_relaxed)) throw Stopped{};
        Report(item.name);
        const std::wstring temp = item.temp();
        win::UniqueHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file) Fail(L"Cannot create file " + Quoted(temp));
        if (!item.security.empty() &&
            !SetKernelObjectSecurity(file.get(), DACL_SECURITY_INFORMATION, const_cast<std::uint8_t*>(item.security.data())))
            Fail(L"Cannot set the permissions of " + Quoted(temp));
        Inflate(item, file.get());
        if (item.entry->size != 0 && !FlushFileBuffers(file.get())) Fail(L"Cannot write " + Quoted(temp));
        if (!item.hadFile) StampTemp(item, file.get());
    }

    // The stamp set through the handle that wrote the file, after its last write, saves
    // an open and a close per new file; the rename keeps it.
    static void StampTemp(const Item& item, HANDLE file) {
        auto info = StampOf(*item.entry);
        if (info && !SetFileInformationByHandle(file, FileBasicInfo, &*info, sizeof *info))
            Fail(L"Cannot set the time of " + Quoted(item.temp()));
    }

    void Inflate(const Item& item, HANDLE file) {
        try {
            const Bytes data = EntryData(archive, *item.entry);
            WindowedSource source(mapping, static_cast<std::uint64_t>(data.data - archive.data), archivePath);
            ReadEntry(std::ref(source), data.size, *item.entry, buffer, [&](const std::uint8_t* chunk, std::size_t n) {
                if (shared.failed.load(std::memory_order_relaxed)) throw Stopped{};
                DWORD written = 0;
                if (!WriteFile(file, chunk, static_cast<DWORD>(n), &written, nullptr) || written != n)
                    Fail(L"Cannot write " + Quoted(item.temp()));
                done += n;
                if (second) shared.secondDone.store(done, std::memory_order_relaxed);
                else Report(item.name);
            });
        } catch (const Error& e) {
            throw win::Error(L"The archive " + Quoted(archivePath) + L" is damaged and nothing was changed: " + Widen(e.what()));
        }
    }
};

// The share of the content the second thread writes: more than half, since the calling
// thread also reports progress, which redraws the window (measured in bench/RESULTS.md).
constexpr double kSecondThreadShare = 0.58;

// The items the second thread writes, in order: the ones holding the entries the shared
// plan picks (the largest, then others within the share, when a second core is there),
// if they are still to be written (a name met twice keeps its later entry only).
std::vector<std::size_t> ItemsForSecondThread(const std::vector<Entry>& entries, const Plan& plan) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::set<const Entry*> chosen;
    for (std::size_t e : EntriesForSecondThread(entries, system.dwNumberOfProcessors, kSecondThreadShare)) chosen.insert(&entries[e]);
    std::vector<std::size_t> items;
    for (std::size_t i = 0; i < plan.files.size(); ++i)
        if (chosen.count(plan.files[i].entry)) items.push_back(i);
    return items;
}

// A thread that runs one piece of work, started at once; whoever destroys it waits for it
// to end. Without a thread to be had it is false and the work is not done.
class WorkThread {
public:
    explicit WorkThread(std::function<void()> work) : work_(std::move(work)) {
        thread_.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Run, this, 0, nullptr)));
    }
    ~WorkThread() {
        if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
    }
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

    explicit operator bool() const { return static_cast<bool>(thread_); }
    // Waits at most `ms` for the thread to end; true once it has.
    bool Wait(DWORD ms) const { return WaitForSingleObject(thread_.get(), ms) != WAIT_TIMEOUT; }

private:
    static unsigned __stdcall Run(void* self) {
        static_cast<WorkThread*>(self)->work_();
        return 0;
    }
    std::function<void()> work_;
    win::UniqueHandle thread_;
};

// Every temporary written: the largest entries on a second thread with its own buffer,
// handles and view of the archive, the others on this thread, which then waits for the
// second while still reporting (about fifty times a second; the callback decides how
// often the window is redrawn), so that the window keeps answering throughout. It waits
// on the thread itself rather than sleeping: a thread in a wait is where wine hands work
// for the process (another program allocating memory in it), instead of interrupting a
// busy one. An error of either thread is thrown here once both have stopped, this
// thread's first.
void WriteTemps(const std::vector<Entry>& entries, const Plan& plan, const MappedArchive& archive, const std::wstring& archivePath,
                const Progress& progress) {
    Shared shared;
    std::vector<std::size_t> second = ItemsForSecondThread(entries, plan);
    std::exception_ptr secondError, ownError;
    std::optional<WorkThread> helper;
    if (!second.empty()) {
        shared.secondItem = second.front();
        helper.emplace([&] {
            try {
                std::vector<std::uint8_t> buffer(kChunkSize);
                Writer writer{archive.bytes(), archive.mapping(), archivePath, buffer, progress, shared, true, 0, plan.total};
                for (std::size_t i : second) {
                    shared.secondItem = i;
                    writer.WriteTemp(plan.files[i]);
                }
            } catch (const Stopped&) {
            } catch (...) {
                secondError = std::current_exception();
                shared.failed = true;
            }
        });
        if (!*helper) {
            helper.reset();
            second.clear();  // no thread to be had: all on this one
        }
    }
    try {
        std::vector<std::uint8_t> buffer(kChunkSize);
        Writer writer{archive.bytes(), archive.mapping(), archivePath, buffer, progress, shared, false, 0, plan.total};
        for (std::size_t i = 0, next = 0; i < plan.files.size(); ++i) {
            if (next < second.size() && second[next] == i) ++next;
            else writer.WriteTemp(plan.files[i]);
        }
        while (helper && !helper->Wait(20)) writer.Report(plan.files[shared.secondItem].name);
    } catch (const Stopped&) {
    } catch (...) {
        ownError = std::current_exception();
        shared.failed = true;
    }
    helper.reset();  // waits for the second thread
    if (ownError) std::rethrow_exception(ownError);
    if (secondError) std::rethrow_exception(secondError);
}

// Backup names of the archive's own entries are the run's to use from here on: one
// already there (the user's, or an older updater's) is deleted before placing starts, so
// that while placing, every backup is this run's.
void FreeBackupNames(const Plan& plan) {
    for (const Item& item : plan.files)
        if (item.hadFile) DeleteFileW(item.backup().c_str());
}

// The entry's times and attributes as FILE_BASIC_INFO (zero: left as it is), or nothing
// when the archive gives neither.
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

std::vector<Entry> ReadDirectory(Bytes archive, const std::wstring& archivePath) {
    try {
        return ReadCentralDirectory(archive);  // every local header too, before any write
    } catch (const Error& e) {
        throw win::Error(L"Cannot read the archive " + Quoted(archivePath) + L": " + Widen(e.what()));
    }
}

}  // namespace

void ExtractAll(const std::wstring& archivePath, std::wstring folder, const Progress& progress, const StepHook& hook) {
    folder = FullPath(folder.empty() ? L"." : folder);
    if (folder.back() != L'\\') folder += L'\\';
    RecoverKilledRun(folder);
    const MappedArchive archive(archivePath);
    const std::vector<Entry> entries = ReadDirectory(archive.bytes(), archivePath);
    Plan plan = MakePlan(entries, folder, archivePath);
    const std::vector<std::wstring> newFolders = FoldersToCreate(plan);
    CheckReplaceable(plan, newFolders);
    CheckRoom(plan, folder);

    Transaction tx(folder, plan, newFolders);
    WriteTemps(entries, plan, archive, archivePath, progress);
    FreeBackupNames(plan);
    tx.SetPhase(Phase::Placing);
    for (const Item& item : plan.files) PutInPlace(item, hook);
    tx.Commit(hook);
    if (progress) progress(plan.total, plan.total, L"");
}

}  // namespace zip

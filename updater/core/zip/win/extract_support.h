// Small chores every stage of the extractor shares: the error it throws for a failed
// system call, strict entry names, full paths and files. (Quoting: common/text; names as
// Windows compares them: common/win/path_compare.h.)
#pragma once

#include <windows.h>

#include "common/text/path_rules.h"
#include "updater/core/zip/zip_extract.h"
#include "common/win/path_compare.h"
#include "common/win/system_error.h"
#include "common/win/utf8.h"
#include "common/win/unique.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zip::detail {

// ---- files held for a moment --------------------------------------------------------
//
// A virus scanner, an indexer or a backup tool opens a file the run has just touched,
// often without sharing, for as long as it takes to read it: an on-access scan of the
// largest entry, libcef.dll (164 MB), reads it whole, and at 20 MB/s (a spinning disk
// shared with the install's own writes) that takes about 8 s. Every call that opens,
// renames, replaces or deletes a file of the installation is therefore tried again for up
// to kTransientHoldMs while it is refused as held; the price is that a file a program
// keeps open is refused only after that long.
inline constexpr DWORD kTransientHoldMs = 10000;
inline constexpr DWORD kRetryPauseMs = 50;

// kTransientHoldMs, unless a test asked for less (zip::testing::WaitForHeldFilesUpTo).
[[nodiscard]] DWORD HeldFileWaitMs();

// Called while a step waits for a held file, so that the window keeps answering.
using Idle = std::function<void()>;

// Whether a call that failed just now with `code` met a file held for a moment: a sharing
// or lock violation, or a file whose deletion is pending (which Windows answers with
// "access denied": a scanner that opened the file with delete sharing while the run
// deleted another of its names). Any other "access denied" is a real denial, refused at
// once. Reads the thread's last NT status, so it is asked before any other call.
[[nodiscard]] bool IsTransient(DWORD code);

// ERROR_SUCCESS once `attempt` (true on success, the thread's last error set otherwise)
// succeeds; else the code of its last failure, at once when that is not transient.
template <typename Attempt>
[[nodiscard]] DWORD WithRetries(Attempt attempt, const Idle& idle = {}) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (attempt()) return ERROR_SUCCESS;
        const DWORD code = GetLastError();
        if (code == ERROR_SUCCESS) return ERROR_GEN_FAILURE;  // failed without saying why
        if (!IsTransient(code) || GetTickCount64() - start >= HeldFileWaitMs()) return code;
        if (idle) idle();
        Sleep(kRetryPauseMs);
    }
}

// The same for a step that returns its code (ERROR_SUCCESS when done).
template <typename Step>
[[nodiscard]] DWORD CodeWithRetries(Step step, const Idle& idle = {}) {
    return WithRetries(
        [&] {
            const DWORD code = step();
            SetLastError(code);
            return code == ERROR_SUCCESS;
        },
        idle);
}

// ---- the rest -----------------------------------------------------------------------

// What a failed system call's code means to a caller that maps failures to outcomes.
Failure KindOf(DWORD code);

// Throws ExtractError "<what>"<path>"<tail>: <the system's text>" of the code's kind
// (KindOf). The code comes first and the message is built here, after it was taken: at a
// failing call, `Fail(GetLastError(), L"Cannot read ", path)` has no other call among its
// arguments that could change the thread's last error before it is read. (`path` must
// be a string that exists already, not one built in the call.)
[[noreturn]] void Fail(DWORD code, const wchar_t* what, const std::wstring& path, const wchar_t* tail = L"");
// The same with a kind the code alone does not tell.
[[noreturn]] void Fail(Failure kind, DWORD code, const wchar_t* what, const std::wstring& path, const wchar_t* tail = L"");
// With a message built by the caller, after it took the code.
[[noreturn]] void FailWith(Failure kind, DWORD code, const std::wstring& message);
// Throws ExtractError with this message and no system code.
[[noreturn]] void Refuse(Failure kind, const std::wstring& message);

// An entry's name from UTF-8 to UTF-16, strictly: an invalid sequence is the archive's
// fault and refused (Failure::ArchiveDamaged). Messages use win::FromUtf8Lenient.
std::wstring FromUtf8OrRefuse(const std::string& utf8);

std::wstring FullPath(const std::wstring& path);

bool Exists(const std::wstring& path);

// For temporaries and new files; a backup shares its attributes with the earlier file it
// links to, so backups are deleted as they are. What lies at `path` itself goes, through
// one handle: a link there is deleted, never what it leads to, nor are the attributes
// of what it leads to cleared. False with the system's code when it stays.
[[nodiscard]] bool RemoveFile(const std::wstring& path);

// A file's (or folder's) identity: the same under each of its names (hard links), another
// for another file that takes the name. GetFileInformationByHandle's volume serial number
// and file index, which on NTFS carries a sequence number, so that a file made after one
// was deleted never takes its identity. (Under wine the index is the inode number, which
// ext4 hands on at once: there a file made right after one was deleted can take it.)
struct FileId {
    DWORD volume = 0;
    ULONGLONG index = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(HANDLE file);

// Every file a run looks at lies on the volume of its folder: the run works only below
// that folder, through folders it holds and refuses when they are links or mount points
// (FolderPins), and opens files without following links. So while runs work on one volume
// only (each holds a RunVolume for its time), IdOf takes the volume's serial number from
// here and asks the file for its index alone. The serial is the same number
// GetFileInformationByHandle gives, so identities compare with those a journal recorded
// before; only its cost differs: wine asks its mount manager for it, about 1.4 ms a file,
// more than the rest of a small file's install. While runs work on two volumes at once, or
// none, IdOf asks for both each time. A lock alone enters nothing: a process that only
// holds a folder (to keep others out) asks the system nothing more than it did.
class RunVolume {
public:
    // `fileInFolder`: an open file on the run's volume (the folder's lock file). Nothing is
    // entered when its volume cannot be read.
    explicit RunVolume(HANDLE fileInFolder);
    ~RunVolume();
    RunVolume(const RunVolume&) = delete;
    RunVolume& operator=(const RunVolume&) = delete;

private:
    std::optional<DWORD> serial_;
};

// What lies at `path` itself, a link not followed, a folder too; every sharing allowed.
win::UniqueHandle OpenItself(const std::wstring& path, DWORD access);

// The folders a run works in, each held open from when it is checked or made until the
// run lets it go, and opened without following a link: a folder that is a link, or no
// folder, is refused (Failure::NotWritable). Deletion is not shared, so that nobody can
// rename or delete a held folder, nor so swap it for a link to somewhere else: every
// name the run uses in it by path stays in it.
class FolderPins {
public:
    // The folder at `path` held; its identity.
    FileId Pin(const std::wstring& path);
    // Every folder let go, as before the run removes one it made.
    void Release() { held_.clear(); }

private:
    std::vector<win::UniqueHandle> held_;
};

// Deletes the file, or the empty folder, at `path` only when it is the one of identity
// `id`, through the handle that was checked: ERROR_SUCCESS when it is gone or when nothing
// or another file is there (left as it is), else the system's code.
[[nodiscard]] DWORD DeleteIfItIs(const std::wstring& path, const FileId& id);

// Gives the file open as `file` (with DELETE access) the full name `path`, replacing what
// is there when `replace`: the file renamed is the one the handle holds, whatever took its
// name meanwhile. False with the system's code; a replace refused only because another
// program has the file at `path` open gives ERROR_SHARING_VIOLATION.
[[nodiscard]] bool RenameTo(HANDLE file, const std::wstring& path, bool replace);

std::wstring Upper(std::wstring s);

// Both names exist and lead to one file (hard links of each other).
bool SameFile(const std::wstring& a, const std::wstring& b);

// Whether the volume of `folder` keeps hard links (NTFS, ReFS); FAT32 and exFAT do not,
// and then each backup is a copy. (extract_switches.h can make it answer false.)
bool HasHardLinks(const std::wstring& folder);

// FlushFileBuffers, or what a test put in its place (extract_switches.h). False with the
// system's code.
[[nodiscard]] bool FlushToDisk(HANDLE file);

}  // namespace zip::detail

// The ZIP reader's Windows half: extracts a whole archive into a folder, all or nothing.
#pragma once

#include "updater/core/failure.h"
#include "updater/core/zip/zip_archive.h"

#include "common/win/system_error.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zip {

// Told at the start of each entry and after each chunk (at most 1 MiB) written: the
// uncompressed bytes done so far, the total, and the entry's name (relative, "\"
// separators). It may pump window messages; it cannot stop the extraction, and it is
// never called while a file of the installation is half replaced. It is only ever called
// on the calling thread: when the largest entries are written on a second thread, its bytes
// are counted in `done`, and while only it is left, it is told about every 20 ms.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total, const std::wstring& entry)>;

// The size of the chunks in which content is written.
constexpr std::size_t kChunkSize = 1 << 20;

// Points at which a test may stop the process, to see what a crash there leaves, or make
// the run fail, by throwing from the hook as a failed system call would; the programs pass
// no hook. In the order a run meets them:
//   JournalBegun    the journal's temporary is created, nothing written to it yet;
//   JournalWritten  the journal is whole and flushed under its temporary name, not yet
//                   named (for both, `entry` is kJournalName);
//   Writing         a chunk of the entry is written to its temporary;
//   Written         the entry's temporary is whole, verified and flushed;
//   Placing         the entry's backup is made and its new file not yet swapped in;
//   Committing      every new file is in place and the entry's backup not yet deleted.
// Writing and Written are told on the thread that writes the entry, which is the second
// writer for the largest entries (zip_parallel.h); the others on the calling thread.
enum class Step { JournalBegun, JournalWritten, Writing, Written, Placing, Committing };
using StepHook = std::function<void(Step step, const std::wstring& entry)>;

// ---- how a front end uses it --------------------------------------------------------
//
//   const zip::FolderLock lock(folder);            // first, right after the host check
//   zip::RecoverKilledRun(lock, entries);          // before staging: a killed run is undone
//   ... stage the archive ...
//   zip::ExtractAll(ArchiveFile{staged, name}, lock, progress);   // or ExtractAll(ArchiveView{...}, lock)
//
// Every error is thrown as zip::ExtractError (a win::SystemError: ErrorCode is the system's
// code where a system call failed, 0 otherwise, and Numbered gives each system text its
// number), whose message names the file concerned and the reason and whose Kind tells a program that maps failures to exit codes what
// happened without reading the message.

using Failure = ardvane::Failure;  // the install's failure kinds (updater/core/failure.h)

// A file a rollback could not put back (Failure::RollbackIncomplete), in pieces: the
// message tells the window's user to press Install Patch again, and a front end without
// that button words the same facts with its own way of starting again (UnrestoredMessage).
struct UnrestoredFile {
    std::wstring path;
    DWORD code = 0;               // why it could not be put back
    std::wstring holders;         // the programs Restart Manager names as using it; may be empty
    std::wstring before;          // the failure that started the rollback, "" when none
    std::wstring beforeNumbered;  // the same with its system error numbers
};

// The window's way of starting again, the phrase the core's own messages use.
inline constexpr wchar_t kPressInstallPatchAgain[] = L"press Install Patch again";

// "<before>. Cannot put back the earlier "<path>" ...: <reason>. Close the program that
// uses it (<holders>), then <again>: it puts the earlier files back first", the reason
// with its error number when `numbered`.
[[nodiscard]] std::wstring UnrestoredMessage(const UnrestoredFile& file, const std::wstring& again, bool numbered);

class ExtractError : public win::SystemError {
public:
    ExtractError(Failure kind, std::wstring message, DWORD code = 0, std::wstring numbered = {})
        : win::SystemError(std::move(message), code, std::move(numbered)), Kind(kind) {}
    Failure Kind;
    std::optional<UnrestoredFile> Unrestored;  // with Failure::RollbackIncomplete
};

// The installation folder held for one run. Taken by opening the folder's lock file
// ("ardvane-update.ardvane-lock", removed when the lock is let go or its process ends)
// without sharing: while one updater or deployment holds it, another one on the same
// folder is refused at once (Failure::FolderBusy) and changes nothing. The folder may not
// exist yet; it (and its missing parents) is then created here, and removed again if
// nothing is installed into it.
class FolderLock {
public:
    explicit FolderLock(const std::wstring& folder);
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // The full path of the folder, ending in "".
    [[nodiscard]] const std::wstring& Folder() const { return folder_; }
    // The open lock file, which lies in the folder.
    [[nodiscard]] HANDLE File() const { return file_; }

private:
    void Release();
    std::wstring folder_;
    std::wstring lockPath_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::vector<std::wstring> created_;  // folders this lock created, outermost first
};

// A run that was killed in this folder is rolled back, or its commit finished, from its
// journal; nothing is done when there is none. ExtractAll does this too; a front end
// calls it early, before staging, so that a failure there never leaves a half-placed
// folder waiting. `entries` is the directory of the archive the run installs: a journal
// is taken only when it names nothing else (and only when the running account, the
// administrators or the system own it); otherwise it is refused (Failure::ForeignJournal).
void RecoverKilledRun(const FolderLock& lock, const std::vector<Entry>& entries);

// Extracts every entry of the archive into the locked folder, in central directory order,
// overwriting files of the same name and leaving other files alone.
//
// All or nothing, and whole at every instant: every name is checked to stay inside the
// folder, every existing target to be replaceable and the volume to have room, before
// anything is written; each entry is written to a temporary file beside its target and
// verified (size and CRC-32); only when all are written is each target swapped for its
// new file in one atomic rename, its earlier file kept as a backup until all are in place.
// On a failure every earlier file is put back; when one cannot be (a program opened it
// meanwhile), the error says which (Failure::RollbackIncomplete) and the next run
// finishes the rollback. A journal in the folder lists what a run is doing, so that the
// next run rolls back (or finishes) a run that was killed before it looks at anything
// else; nothing but the entries' own names, their temporaries and backups, the journal
// and the lock file is ever touched.
void ExtractAll(const std::wstring& archivePath, const FolderLock& lock, const Progress& progress = {}, const StepHook& hook = {});

// An archive already in memory (for example a program's own resource), which must stay
// unchanged and readable until ExtractAll returns; `displayName` stands for it in messages.
// A caller that has read its directory already (ReadCentralDirectory of these very bytes)
// passes it as `directory`, and it is not read again.
struct ArchiveView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::wstring displayName;
    const std::vector<Entry>* directory = nullptr;
    // Work of the caller's own (the window's staged copy of this archive) that the calling
    // thread does once the second writer has started on its entries and before its own:
    // it overlaps the writing instead of delaying it. Nothing is placed before it has
    // returned; what it throws is thrown from ExtractAll once the run is rolled back.
    std::function<void()> alongside = {};
};
void ExtractAll(const ArchiveView& archive, const FolderLock& lock, const Progress& progress = {}, const StepHook& hook = {});

// An archive file the caller holds open with read access (for example one it has just
// written and keeps shared for reading only, so that nobody can write, replace or delete
// it meanwhile): it is read through that handle alone and never opened again by name, so
// what is extracted is what the caller's handle holds. The handle stays open until
// ExtractAll returns; `displayName` names the file in messages.
struct ArchiveFile {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring displayName;
};
void ExtractAll(const ArchiveFile& archive, const FolderLock& lock, const Progress& progress = {}, const StepHook& hook = {});

// The archive file as above, and in the same transaction the files `remove` names
// (relative to the folder, "\" separators, none of them the archive's) taken out: each is
// renamed to its backup name while placing, deleted at the commit and put back by a
// rollback, or by the recovery of a killed run, as a replaced file is. A name with no file
// is passed over. The caller has recovered the folder already (RecoverKilledRun) with a
// directory that holds the removed names as well: the next run's recovery needs that too.
void ExtractAndRemove(const ArchiveFile& archive, const FolderLock& lock, const std::vector<std::wstring>& remove,
                      const Progress& progress = {}, const StepHook& hook = {});

// The three steps above in one call, for callers that stage nothing.
void ExtractAll(const std::wstring& archivePath, const std::wstring& folder, const Progress& progress = {}, const StepHook& hook = {});

// Names this extractor keeps beside a target while it works ("<target>" + suffix), and the
// journal's and the lock's names in the destination folder. The temporary and backup names of the
// archive's own entries are the extractor's: an archive that names one of them is refused.
inline constexpr wchar_t kTempSuffix[] = L".ardvane-new";
inline constexpr wchar_t kBackupSuffix[] = L".ardvane-old";
inline constexpr wchar_t kJournalName[] = L"ardvane-update.ardvane-journal";
inline constexpr wchar_t kLockName[] = L"ardvane-update.ardvane-lock";

}  // namespace zip

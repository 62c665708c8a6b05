// Where ArdvaneDeploy keeps the runtime an install replaced, for --undo: one archive per
// installation, "%ProgramData%\Ardvane\Kept\<name>\runtime.zip" (what it holds:
// updater/core/kept_runtime.h). The program runs as SYSTEM and puts the archive back into
// Program Files; a standard user may create folders in %ProgramData%, so every folder on
// the way is made with SYSTEM's log's protected DACL, or checked as its folders are
// (log_file.h), and an archive that is a link, has a second name or belongs to another
// account is never read.
#pragma once

#include <windows.h>

#include "common/win/unique.h"

#include <string>
#include <vector>

namespace deploy {

inline constexpr wchar_t kKeptArchive[] = L"runtime.zip";

// "<16 hex digits>-<the folder's own name>": a hash of the upper-cased full path (Windows
// compares names without case), with a tail in lower case a person reading the folder
// recognises.
[[nodiscard]] std::wstring KeptName(const std::wstring& folder);

// An installation's folder in the store, each folder on the way held (not shared for
// deleting) while the run uses it.
struct KeptFolder {
    std::wstring path;     // ends without "\"; empty when there is none or it may not be used
    std::wstring refused;  // why it may not be used; empty otherwise
    std::vector<win::UniqueHandle> held;
};

// Made where missing, below `programData`.
[[nodiscard]] KeptFolder MakeKeptFolder(const std::wstring& programData, const std::wstring& installation);
// Only when there; nothing is made (an --undo with nothing kept writes nothing).
[[nodiscard]] KeptFolder FindKeptFolder(const std::wstring& programData, const std::wstring& installation);

// A kept archive being written, under "runtime.zip.new" in its folder, made anew; it
// becomes "runtime.zip" only by Keep, once the install it was made for is done: until
// then the earlier archive (for an earlier install) stays. Deleted unless kept.
class PendingKept {
public:
    // Throws win::Error when it cannot be created.
    explicit PendingKept(KeptFolder folder);
    ~PendingKept();
    PendingKept(const PendingKept&) = delete;
    PendingKept& operator=(const PendingKept&) = delete;

    [[nodiscard]] HANDLE File() const { return file_.get(); }
    [[nodiscard]] const std::wstring& Path() const { return temp_; }
    // The archive's final name, replacing the one before; throws win::Error.
    const std::wstring& Keep();

private:
    KeptFolder folder_;
    std::wstring temp_, final_;
    win::UniqueHandle file_;
};

// The kept archive opened for an undo, shared for reading only: nobody changes it while
// it is read, and it is deleted through this handle once put back.
struct OpenedKept {
    win::UniqueHandle file;  // empty when nothing is kept or it may not be read
    std::wstring path;
    std::wstring refused;  // why a kept archive that is there is not read
};
[[nodiscard]] OpenedKept OpenKept(const KeptFolder& folder);

// Deletes the archive open as `kept` (through that handle); false with the system's code.
[[nodiscard]] bool DeleteKept(HANDLE kept);

}  // namespace deploy

// The file ArdvaneDeploy appends its log to. The program runs as SYSTEM or elevated, and
// its log's usual places are ones a standard user can write into first (C:\Windows\Temp,
// folders of %ProgramData%): a link or a second name planted there would make the run
// append to any file the link leads to. So the log never follows a link at its name, is
// never written into a file that has other names or belongs to another account, and
// SYSTEM's default log lies in folders only SYSTEM and the administrators can change.
#pragma once

#include <windows.h>

#include "common/win/unique.h"

#include <string>
#include <vector>

namespace deploy {

// Where the log is meant to go: a path, or why there is none.
struct LogPlace {
    std::wstring path;
    std::wstring refused;  // why there is no log file (path empty); empty otherwise
    // The log's folders when they were checked here, held (not shared for deleting) so that
    // none is renamed or replaced before the log is opened in it.
    std::vector<win::UniqueHandle> folders;
};

// The log file opened for appending.
struct OpenedLog {
    win::UniqueHandle file;  // empty when no file is written
    std::wstring path;       // the file written: the one asked for, or a fresh name beside it
    // Why the file asked for is not the one written, or why none is; empty when it is.
    std::wstring notice;
};

// Opens `asked` for appending (others may read and append meanwhile), creating it when it is
// not there. A name that is a link, a file with more than one name (a hard link), or a file
// that belongs to anyone but the running account, the administrators or SYSTEM is not
// written: the log goes to a new file of an unpredictable name beside it
// ("ArdvaneDeploy-<random>.log"), which nobody can have planted.
[[nodiscard]] OpenedLog OpenLog(const std::wstring& asked);

// The default log: %TEMP%\ArdvaneDeploy.log; for SYSTEM, whose %TEMP% is C:\Windows\Temp
// where standard users create files, SystemLogPlace(%ProgramData%).
[[nodiscard]] LogPlace DefaultLogPlace();

// "<programData>\Ardvane\Logs\ArdvaneDeploy.log". Each of the two folders is created with a
// protected DACL (SYSTEM and the administrators, full control, nothing inherited); one that
// is there already must be a folder that is no link and belongs to the running account, the
// administrators or SYSTEM, or no log file is written.
[[nodiscard]] LogPlace SystemLogPlace(const std::wstring& programData);

// ---- shared with the store of kept runtimes (kept_store.h), which lies below the same
// %ProgramData%\Ardvane for the same reasons --------------------------------------------

// %ProgramData% (the folder for programs' common data); empty when it is not known.
[[nodiscard]] std::wstring CommonDataFolder();

// Creates `folder` with the protected DACL unless it is there, and holds it (not shared
// for deleting); why it cannot be used, or empty: one that is there already must be a
// folder that is no link and belongs to the running account, the administrators or SYSTEM.
[[nodiscard]] std::wstring MakeOrCheckFolder(const std::wstring& folder, win::UniqueHandle& held);
// The same for a folder that must be there already; nothing is created.
[[nodiscard]] std::wstring CheckFolder(const std::wstring& folder, win::UniqueHandle& held);

// Why the file or folder open as `object` at `path` must not be used ("is a link", "has
// more than one name (a hard link)", "belongs to another account", ...); empty when it may.
[[nodiscard]] std::wstring Distrust(HANDLE object, const std::wstring& path, bool folder);

}  // namespace deploy

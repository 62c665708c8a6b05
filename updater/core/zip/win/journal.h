// The journal: what a run is doing to the installation folder, kept in the folder itself
// so that the next run can roll back (or finish) a run that was killed.
//
// It is read back as untrusted data, like an archive: another user who can write into
// the folder may have put it there, or may have changed the files it names. A journal is
// taken only when its owner is the running account, the administrators or the system
// (each run writes its journal with permissions for those alone, so that nobody else can
// change it); every name in it passes the checks of an entry's name (relative, inside the
// folder, no link or junction on the way) and must be a name of the archive this run
// carries; anything else makes it foreign, and a foreign journal is refused with nothing
// touched. Even then a recovery acts only on the journal's targets and the temporaries
// and backups that carry its run's random identifier, and it puts back, or deletes, a
// file or removes a folder only when that file's identity (volume and file index) is the
// one the journal recorded for it: a file planted, or hard-linked, under one of those
// names is left as it is.
#pragma once

#include <windows.h>

#include "updater/core/zip/zip_extract.h"
#include "updater/core/zip/win/extract_support.h"
#include "common/win/unique.h"

#include <optional>
#include <string>
#include <vector>

namespace zip::detail {

// Scheduled: every new file is written and the system renames each over its target at the
// next restart (zip_at_restart.h); the targets are untouched until then.
enum class Phase : wchar_t { Writing = L'W', Placing = L'P', Committing = L'C', Scheduled = L'S' };

struct JournalFile {
    std::wstring name;  // relative to the folder, "\" separators
    bool hadFile;
    // The earlier file as its backup holds it: the earlier file itself (the backup is a
    // hard link to it), or its copy once made; nothing when not known.
    std::optional<FileId> backup;
    std::optional<FileId> temp;  // the new file, once written whole
};

struct JournalFolder {
    std::wstring name;         // relative, no trailing "\"
    std::optional<FileId> id;  // once this run created it
};

struct Journal {
    Phase phase = Phase::Writing;
    std::wstring run;                    // the run's identifier: 16 lower-case hex digits
    std::vector<JournalFolder> folders;  // parents first
    std::vector<JournalFile> files;
};

// A new run's identifier, from the system's random source.
std::wstring NewRunId();

// "<target>.<run>.ardvane-new" and "<target>.<run>.ardvane-old".
std::wstring TempOf(const std::wstring& target, const std::wstring& run);
std::wstring BackupOf(const std::wstring& target, const std::wstring& run);

std::wstring Serialize(const Journal& j);

// The journal in `text`, found in `folder` (full path ending in "\"), or nullopt when it
// is not a journal of ours or names anything a run of ours would not have written.
std::optional<Journal> Parse(const std::wstring& text, const std::wstring& folder);

// The journal's text, or nullopt when there is none; "?" (no journal's text) when it is
// not a plain file or its owner is neither the running account, nor the administrators,
// nor the system.
std::optional<std::wstring> ReadJournal(const std::wstring& path);

// The temporary a journal is written to before it gets its name: one left over is a
// journal that was never given its name, and the journal beside it (if any) holds.
std::wstring JournalTempOf(const std::wstring& folder);

// The journal of the running transaction, whole or absent at every instant: each version
// is written to the temporary, flushed, and only then renamed over the one before, so
// that a kill leaves either. Its permissions let only the running account, the
// administrators and the system change it.
class JournalWriter {
public:
    // The first version; the hook is told JournalBegun and JournalWritten.
    JournalWriter(const std::wstring& folder, const Journal& j, const StepHook& hook);
    // `j` replaces the journal in one rename.
    void Rewrite(const Journal& j);
    [[nodiscard]] bool Remove();

private:
    void Write(const Journal& j, bool replace, const StepHook& hook);
    std::wstring folder_, path_;
};

}  // namespace zip::detail

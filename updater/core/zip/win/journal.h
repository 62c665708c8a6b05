// The journal: what a run is doing to the installation folder, kept in the folder itself
// so that the next run can roll back (or finish) a run that was killed.
//
// It is read back as untrusted data, like an archive: another user who can write into
// the folder may have put it there. Every name in it passes the checks of an entry's name
// (relative, inside the folder, no link or junction on the way), and the files a recovery
// deletes or moves are only the targets it names and the temporaries and backups that
// carry its run's random identifier; anything else makes it foreign, and a foreign
// journal is refused with nothing touched.
#pragma once

#include <windows.h>

#include "updater/core/zip/zip_extract.h"
#include "common/win/unique.h"

#include <optional>
#include <string>
#include <vector>

namespace zip::detail {

enum class Phase : wchar_t { Writing = L'W', Placing = L'P', Committing = L'C' };

struct JournalFile {
    std::wstring name;  // relative to the folder, "\" separators
    bool hadFile;
};

struct Journal {
    Phase phase = Phase::Writing;
    std::wstring run;                   // the run's identifier: 16 lower-case hex digits
    std::vector<std::wstring> folders;  // relative, parents first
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

// The journal's text, or nullopt when there is none.
std::optional<std::wstring> ReadJournal(const std::wstring& path);

// The temporary a journal is written to before it gets its name: one left over means the
// run was stopped before it changed anything.
std::wstring JournalTempOf(const std::wstring& folder);

// The journal of the running transaction, whole or absent: written to its temporary,
// flushed, and only then given its name. Open until the run ends.
class JournalWriter {
public:
    JournalWriter(const std::wstring& folder, const Journal& j, const StepHook& hook);
    // One character at the start, written in place: a kill leaves the old phase or the new.
    void SetPhase(Phase phase);
    [[nodiscard]] bool Remove();

private:
    void Write(const void* data, std::size_t size, const std::wstring& path);
    std::wstring path_;
    win::UniqueHandle file_;
};

}  // namespace zip::detail

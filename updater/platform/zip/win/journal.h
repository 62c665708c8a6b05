// The journal: what a run is doing to the installation folder, kept in the folder itself
// so that the next run can roll back (or finish) a run that was killed.
#pragma once

#include <windows.h>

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
    std::vector<std::wstring> folders;  // relative
    std::vector<JournalFile> files;
};

std::wstring Serialize(const Journal& j);

// nullopt when the text is not a journal of ours. Empty is: a run killed between creating
// its journal and writing it had done nothing else yet.
std::optional<Journal> Parse(const std::wstring& text);

// The journal's text, or nullopt when there is none.
std::optional<std::wstring> ReadJournal(const std::wstring& path);

// The journal of the running transaction, open until the run ends.
class JournalWriter {
public:
    JournalWriter(std::wstring path, const Journal& j);
    // One character at the start, written in place: a kill leaves the old phase or the new.
    void SetPhase(Phase phase);
    bool Remove();

private:
    void Write(const void* data, std::size_t size);
    std::wstring path_;
    win::UniqueHandle file_;
};

}  // namespace zip::detail

// The plan: every entry's name checked and mapped to a target inside the folder, and the
// checks that everything the plan needs can be done before anything is written.
#pragma once

#include <windows.h>

#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/zip_extract.h"
#include "updater/core/zip/win/extract_support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip::detail {

struct Item {
    const Entry* entry;
    std::wstring name;                   // relative, "\" separators
    std::wstring target;                 // full path
    std::wstring tempPath, backupPath;   // with the run's identifier (journal.h)
    bool hadFile = false;                // found by the check
    std::uint64_t earlierSize = 0;       // of the earlier file, when there is one
    std::vector<std::uint8_t> security;  // the earlier file's DACL, given to the new one
    std::optional<FileId> earlierId;     // the earlier file's identity, which its backup must have
    const std::wstring& temp() const { return tempPath; }
    const std::wstring& backup() const { return backupPath; }
};

struct Plan {
    std::vector<std::wstring> outer;    // the destination and its missing ancestors, outermost first
    std::vector<std::wstring> folders;  // inside the destination, parents before children
    std::vector<Item> files;            // central-directory order
    std::vector<Item> removals;         // files taken out after every placing (removals.h); no entry
    std::uint64_t total = 0;
    std::wstring run;  // the run's identifier
};

// Every name checked to stay inside `folder` (which ends in "\"), a name met twice kept
// for its later entry, names that clash with one another or with the extractor's own
// names refused.
Plan MakePlan(const std::vector<Entry>& entries, const std::wstring& folder, const std::wstring& archivePath, const std::wstring& run);

// ---- checks (checks.cpp) ------------------------------------------------------------

// The programs Restart Manager knows to hold `path` open ("name (process id)", ...), or
// empty.
std::wstring ProgramsHolding(const std::wstring& path);

// A file where a folder of the archive goes is refused now, not when creating it; the
// folders still missing are the run's to create (and to remove on undo).
std::vector<std::wstring> FoldersToCreate(const Plan& plan);

// An overwrite keeps the file's security descriptor; the new file gets the earlier one's
// DACL. None comes back from a volume without security (FAT), and none is then given.
std::vector<std::uint8_t> DaclOf(HANDLE file);

// Whether an earlier file is at `target`; a folder there, or a read-only, hidden or system
// file, which no run replaces, is refused (Fail).
bool EarlierFileThere(const std::wstring& target);

// What CreateFile(CREATE_ALWAYS) would refuse, refused up front: a folder, a read-only,
// hidden or system file, a file another program holds open. Notes which targets have an
// earlier file, and their DACL. A file in a folder that is still missing has no earlier
// file: only the others are looked at. A file held for a moment is waited for (`idle`).
void CheckReplaceable(Plan& plan, const std::vector<std::wstring>& newFolders, const Idle& idle);

// The new files sit beside the old ones until all are written, so all of it is needed; on
// a volume without hard links the backups are copies, and their room is needed too.
void CheckRoom(const Plan& plan, const std::wstring& folder);

}  // namespace zip::detail

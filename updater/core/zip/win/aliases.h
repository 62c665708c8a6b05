// Names that would reach another file than they say, found before anything is written
// (part of the check stage).
//
// Two means, both used: the name the system resolves each existing folder and file of the
// plan to (links followed, short names made long: GetFinalPathNameByHandle) is compared
// with the name the archive gives, and links (reparse points that stand for another name)
// are refused where they are found without being followed. Entries whose files do not
// exist yet cannot be resolved, so a name shaped like a short name is refused outright:
// once another entry is written, it could name that entry's file.
#pragma once

#include "updater/core/zip/win/plan.h"

#include <string>
#include <vector>

namespace zip::detail {

// Refuses (Failure::ArchiveDamaged) an entry named like a short name, and an entry that
// reaches an existing file or folder through a short name, a link or a junction inside
// `folder`, naming the entry and what it would reach.
void RefuseAliases(const std::vector<Entry>& entries, const Plan& plan, const std::wstring& folder, const std::wstring& archiveName);

// The names this run keeps beside each target (its temporary, and its backup where there
// is an earlier file) hold nothing that would make the run fail half-way or write
// elsewhere: a folder, a link, or a file that cannot be overwritten (the temporary) or
// deleted (the backup) is refused naming it (Failure::NotWritable). Runs after
// CheckReplaceable, which tells which targets have an earlier file.
void CheckWorkNames(const Plan& plan, const std::wstring& folder);

}  // namespace zip::detail

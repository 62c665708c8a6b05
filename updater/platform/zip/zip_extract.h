// The ZIP reader's Windows half: extracts a whole archive into a folder, all or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// Points at which a test may stop the process, to see what a crash there leaves; the
// updater passes no hook. Placing: the entry's backup is made and its new file is not yet
// swapped in. Committing: every new file is in place and the entry's backup is not yet
// deleted. (Writing needs no hook: Progress is told after each chunk.)
enum class Step { Placing, Committing };
using StepHook = std::function<void(Step step, const std::wstring& entry)>;

// Extracts every entry of the archive at `archivePath` into `folder`, in central
// directory order, overwriting files of the same name and leaving other files alone.
//
// All or nothing, and whole at every instant: every name is checked to stay inside the
// folder, every existing target to be replaceable and the volume to have room, before
// anything is written; each entry is written to a temporary file beside its target and
// verified (size and CRC-32); only when all are written is each target swapped for its
// new file in one atomic rename, its earlier file kept as a backup until all are in place.
// On any failure the folder is left as it was. A journal in the folder lists what a run
// is doing, so that the next run rolls back (or finishes) a run that was killed before
// it looks at anything else; nothing but the entries' own names, their temporaries and
// backups and the journal is ever touched.
//
// Errors are thrown as win::Error (win::SystemError for system failures, both in
// common/win/system_error.h) whose message names the file concerned and the reason.
void ExtractAll(const std::wstring& archivePath, std::wstring folder, const Progress& progress = {}, const StepHook& hook = {});

// Names this extractor keeps beside a target while it works ("<target>" + suffix), and the
// journal's name in the destination folder. The temporary and backup names of the
// archive's own entries are the extractor's: an archive that names one of them is refused.
inline constexpr wchar_t kTempSuffix[] = L".ardvane-new";
inline constexpr wchar_t kBackupSuffix[] = L".ardvane-old";
inline constexpr wchar_t kJournalName[] = L"ardvane-update.ardvane-journal";

}  // namespace zip

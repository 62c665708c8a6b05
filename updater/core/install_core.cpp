// The install sequence (install_core.h).
#include "updater/core/install_core.h"
#include "common/win/bench_trace.h"

#include "updater/core/installation_search.h"
#include "updater/core/payload.h"

#include "common/text/path_rules.h"
#include "common/win/long_path.h"
#include "common/win/unique.h"
#include "common/win/utf8.h"
#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/zip_extract.h"

#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace ardvane {
namespace {

// The CRC-32 of a file's content and its size; nothing when it cannot be read. Others may
// go on using the file meanwhile.
struct Fingerprint {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};
std::optional<Fingerprint> FingerprintOf(const std::wstring& path, std::uint64_t expectedSize) {
    win::UniqueHandle file(CreateFileW(win::LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return std::nullopt;
    Fingerprint print{static_cast<std::uint64_t>(size.QuadPart), 0};
    if (print.size != expectedSize) return print;  // the content need not be read
    std::vector<unsigned char> buffer(zip::kChunkSize);
    uLong crc = crc32(0, nullptr, 0);
    for (DWORD read = 0;; crc = crc32(crc, buffer.data(), read)) {
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return std::nullopt;
        if (read == 0) break;
    }
    print.crc = static_cast<std::uint32_t>(crc);
    return print;
}

bool EntryMatches(const std::wstring& folder, const zip::Entry& entry) {
    const auto relative = zip::SafeRelativePath(entry.name);
    const std::wstring name = relative ? win::FromUtf8(*relative).value_or(std::wstring()) : std::wstring();
    if (name.empty()) return false;  // an entry the extraction refuses never matches
    const std::wstring path = folder + name;
    const DWORD attributes = GetFileAttributesW(win::LongPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (entry.IsFolder()) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    const auto print = FingerprintOf(path, entry.size);
    return print && print->size == entry.size && print->crc == entry.crc32;
}

// Thrown out of the extraction when the staged copy could not be written whole; the run
// is rolled back by then.
struct StagedCopyFailed {};

// The archive extracted from memory (the program's own resource: what is installed is the
// archive it carries, whatever happens to the staged copy), with the staged copy, when
// there is one, written by the window's thread while the second writer starts. A run that
// fails before the copy was begun still writes it, as a failed run always left it whole.
void Extract(const InstallRequest& request, InstallObserver& observer, HANDLE staged, const zip::FolderLock& lock) {
    const Payload& payload = request.payload;
    zip::ArchiveView view{payload.Archive().data, payload.Archive().size, payload.Name(), &payload.Entries()};
    bool begun = false;
    const auto write = [&] {
        begun = true;
        const bool whole = request.stage.write(staged, [&observer](std::uint64_t bytes) { observer.StagingWritten(bytes); });
        observer.Staged();
        ARDVANE_TRACE_MARK("staged");
        if (!whole) throw StagedCopyFailed{};
    };
    if (staged) view.alongside = write;
    try {
        zip::ExtractAll(view, lock, [&observer](std::uint64_t done, std::uint64_t total, const std::wstring& entry) {
            observer.Extracting(done, total, entry);
        });
    } catch (const StagedCopyFailed&) {
        throw;
    } catch (...) {
        if (staged && !begun) (void)request.stage.write(staged, {});
        throw;
    }
}

}  // namespace

bool HoldsHost(const std::wstring& folder) {
    const DWORD attributes = GetFileAttributesW(win::LongPath(folder + kHostExecutable).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HoldsKilledRun(const std::wstring& folder) {
    const std::wstring journal = folder + zip::kJournalName;
    for (const std::wstring& path : {journal, journal + zip::kTempSuffix})
        if (GetFileAttributesW(win::LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    return false;
}

void RecoverKilledRun(const std::wstring& folder, const Payload& payload) {
    const zip::FolderLock lock(folder);
    zip::RecoverKilledRun(lock, payload.Entries());
}

InstallResult Install(const InstallRequest& request, InstallObserver& observer) {
    if (!HoldsHost(request.folder)) return InstallResult::NoHost;
    observer.Starting();
    const zip::FolderLock lock(request.folder);
    zip::RecoverKilledRun(lock, request.payload.Entries());
    ARDVANE_TRACE_MARK("locked, recovery look done");
    win::UniqueHandle staged;  // open until the install is over
    if (request.stage) {
        observer.Staging(request.stagedName);
        if (!request.stagedPath.empty()) staged = request.stage.create(request.stagedPath);
        if (!staged) {
            observer.Staged();
            return InstallResult::StagingFailed;
        }
    }
    try {
        Extract(request, observer, staged.get(), lock);
    } catch (const StagedCopyFailed&) {
        return InstallResult::StagingFailed;
    }
    return InstallResult::Installed;
}

Failure FailureOf(const win::Error& error) {
    const auto* extract = dynamic_cast<const zip::ExtractError*>(&error);
    return extract ? extract->Kind : Failure::Other;
}

std::wstring LoggedMessage(const win::Error& error, const std::wstring& again) {
    const auto* extract = dynamic_cast<const zip::ExtractError*>(&error);
    if (extract && extract->Unrestored) return zip::UnrestoredMessage(*extract->Unrestored, again, true);
    return error.WithNumbers();
}

bool FolderMatches(const std::wstring& folder, const Payload& payload) {
    const std::vector<zip::Entry>& entries = payload.Entries();
    return std::all_of(entries.begin(), entries.end(), [&](const zip::Entry& entry) { return EntryMatches(folder, entry); });
}

bool HoldsEntry(const std::wstring& folder, const zip::Entry& entry) { return EntryMatches(folder, entry); }

std::vector<std::wstring> ExistingTargets(const std::wstring& folder, const Payload& payload) {
    std::vector<std::wstring> files;
    for (const zip::Entry& entry : payload.Entries()) {
        const auto relative = zip::SafeRelativePath(entry.name);
        if (!relative || entry.IsFolder()) continue;
        const std::wstring path = folder + win::FromUtf8Lenient(*relative);
        if (GetFileAttributesW(win::LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) files.push_back(path);
    }
    return files;
}

Payload Payload::Embedded(std::wstring name) { return Payload(win::FindRawResource(kPayloadResource), std::move(name)); }

Payload::Payload(win::RawResource archive, std::wstring name) : archive_(archive), name_(std::move(name)) {
    if (!archive_) {
        damage_ = L"This program carries no archive";
        return;
    }
    try {
        entries_ = zip::ReadCentralDirectory({archive_.data, archive_.size});
    } catch (const zip::Error& e) {
        damage_ = win::FromUtf8Lenient(e.what());
        return;
    }
    for (const zip::Entry& entry : entries_) content_ += entry.size;
}

const std::vector<zip::Entry>& Payload::Entries() const {
    if (!damage_.empty())
        throw zip::ExtractError(Failure::ArchiveDamaged,
                                L"The archive " + text::Quoted(name_) + L" is damaged and nothing was changed: " + damage_);
    return entries_;
}

}  // namespace ardvane

// The install sequence (install_core.h).
#include "updater/core/install_core.h"

#include "updater/core/installation_search.h"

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

// The embedded archive cannot be read: nothing was written.
class ArchiveDamaged : public win::Error {
public:
    using win::Error::Error;
};

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Empty for a name that is not UTF-8.
std::wstring Widen(const std::string& utf8) { return win::FromUtf8(utf8).value_or(std::wstring()); }

std::vector<zip::Entry> ReadEntries(const win::RawResource& archive, const std::wstring& archiveName) {
    try {
        return zip::ReadCentralDirectory({archive.data, archive.size});
    } catch (const zip::Error& e) {
        throw ArchiveDamaged(L"The archive " + Quoted(archiveName) + L" is damaged and nothing was changed: " + Widen(e.what()));
    }
}

// The CRC-32 of a file's content and its size; nothing when it cannot be read. Others may
// go on using the file meanwhile.
struct Fingerprint {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};
std::optional<Fingerprint> FingerprintOf(const std::wstring& path, std::uint64_t expectedSize) {
    win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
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
    const std::wstring name = relative ? Widen(*relative) : std::wstring();
    if (name.empty()) return false;  // an entry the extraction refuses never matches
    const std::wstring path = folder + name;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (entry.IsFolder()) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    const auto print = FingerprintOf(path, entry.size);
    return print && print->size == entry.size && print->crc == entry.crc32;
}

// Where the archive is extracted from: the staged file, or the archive in memory.
void Extract(const InstallRequest& request, const zip::FolderLock& lock, const zip::Progress& progress) {
    if (request.stage) {
        zip::ExtractAll(request.stagedPath, lock, progress);
        return;
    }
    zip::ExtractAll(zip::ArchiveView{request.archive.data, request.archive.size, request.archiveName}, lock, progress);
}

}  // namespace

bool HoldsHost(const std::wstring& folder) {
    const DWORD attributes = GetFileAttributesW((folder + kHostExecutable).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

InstallResult Install(const InstallRequest& request, InstallObserver& observer) {
    if (!HoldsHost(request.folder)) return InstallResult::NoHost;
    observer.Starting();
    const zip::FolderLock lock(request.folder);
    zip::RecoverKilledRun(lock);
    if (request.stage) {
        observer.Staging(request.stagedName);
        const auto written = [&observer](std::uint64_t bytes) { observer.StagingWritten(bytes); };
        const bool staged = !request.stagedPath.empty() && request.stage(request.stagedPath, written);
        observer.Staged();
        if (!staged) return InstallResult::StagingFailed;
    }
    Extract(request, lock,
            [&observer](std::uint64_t done, std::uint64_t total, const std::wstring& entry) { observer.Extracting(done, total, entry); });
    return InstallResult::Installed;
}

Failure FailureOf(const win::Error& error) {
    if (dynamic_cast<const ArchiveDamaged*>(&error)) return Failure::ArchiveDamaged;
    const auto* extract = dynamic_cast<const zip::ExtractError*>(&error);
    if (!extract) return Failure::Other;
    switch (extract->Kind) {
    case zip::Failure::ArchiveDamaged: return Failure::ArchiveDamaged;
    case zip::Failure::NotWritable: return Failure::NotWritable;
    case zip::Failure::NoRoom: return Failure::NoRoom;
    case zip::Failure::InUse: return Failure::InUse;
    case zip::Failure::FolderBusy: return Failure::FolderBusy;
    case zip::Failure::Other:
    case zip::Failure::ForeignJournal:
    case zip::Failure::RollbackIncomplete: break;
    }
    return Failure::Other;
}

bool FolderMatchesArchive(const std::wstring& folder, const win::RawResource& archive, const std::wstring& archiveName) {
    const std::vector<zip::Entry> entries = ReadEntries(archive, archiveName);
    return std::all_of(entries.begin(), entries.end(), [&](const zip::Entry& entry) { return EntryMatches(folder, entry); });
}

EmbeddedPayload FindEmbeddedPayload(const wchar_t* resourceName) {
    EmbeddedPayload payload;
    payload.archive = win::FindRawResource(resourceName);
    if (!payload.archive) return payload;
    try {
        for (const zip::Entry& entry : zip::ReadCentralDirectory({payload.archive.data, payload.archive.size}))
            payload.content += entry.size;
    } catch (const zip::Error&) {
        payload.content = 0;  // the extraction will refuse the archive with the reason
    }
    return payload;
}

}  // namespace ardvane

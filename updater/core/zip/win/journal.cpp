#include "updater/core/zip/win/journal.h"

#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/win/extract_support.h"
#include "common/win/bench_trace.h"
#include "common/win/account.h"
#include "common/win/utf8.h"
#include "common/win/write_whole.h"
#include "common/win/long_path.h"

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <cstdint>
#include <cwchar>
#include <set>
#include <vector>

namespace zip::detail {

namespace {

// UTF-16: the phase character, this title, the run's line ("I <run>"), then one line per
// folder the run creates ("D <id> name", parents first) and per target ("R <backup>
// <temp> name" had an earlier file, "N - <temp> name" not). Each identity is
// "<volume>.<index>" in lower-case hex (8 and 16 digits), or "-" while not known.
constexpr wchar_t kJournalTitle[] = L" ardvane update journal 3\n";
constexpr std::size_t kRunIdLength = 16;

// Empty for a name that is not valid UTF-16, which no name of a run of ours is.
std::string Narrow(const std::wstring& wide) { return win::ToUtf8(wide).value_or(std::string()); }

bool IsRunId(const std::wstring& s) { return s.size() == kRunIdLength && s.find_first_not_of(L"0123456789abcdef") == std::wstring::npos; }

bool IsHex(const std::wstring& s) { return !s.empty() && s.find_first_not_of(L"0123456789abcdef") == std::wstring::npos; }

// Lower-case hex of `value`, `digits` long.
std::wstring Hex(ULONGLONG value, int digits) {
    std::wstring text(static_cast<std::size_t>(digits), L'0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = L"0123456789abcdef"[value & 15];
    return text;
}

std::wstring IdText(const std::optional<FileId>& id) { return id ? Hex(id->volume, 8) + L"." + Hex(id->index, 16) : L"-"; }

// One identity at the start of `rest`, followed by a space, taken off it: an engaged
// result holding the identity, or nothing for "-"; nullopt when it is neither.
std::optional<std::optional<FileId>> TakeId(std::wstring& rest) {
    const std::size_t space = rest.find(L' ');
    if (space == std::wstring::npos) return std::nullopt;
    const std::wstring token = rest.substr(0, space);
    rest.erase(0, space + 1);
    if (token == L"-") return std::optional<FileId>();
    if (token.size() != 25 || token[8] != L'.' || !IsHex(token.substr(0, 8)) || !IsHex(token.substr(9))) return std::nullopt;
    return std::optional<FileId>(FileId{static_cast<DWORD>(std::wcstoul(token.substr(0, 8).c_str(), nullptr, 16)),
                                        std::wcstoull(token.substr(9).c_str(), nullptr, 16)});
}

// A name as an archive entry's must be: relative, canonical, inside the folder, and
// with no link or junction on the way (the folder's own path is the caller's choice).
bool IsSafeName(const std::wstring& name, const std::wstring& folder) {
    std::string utf8 = Narrow(name);
    for (char& c : utf8)
        if (c == '\\') c = '/';
    const auto safe = SafeRelativePath(utf8);
    if (utf8.empty() || !safe || *safe != Narrow(name)) return false;
    const DWORD n = GetFullPathNameW((folder + name).c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD written = n ? GetFullPathNameW((folder + name).c_str(), n, full.data(), nullptr) : 0;
    if (written == 0 || written >= n) return false;
    full.resize(written);
    if (!win::StartsWithNoCase(full, folder) || full.size() == folder.size()) return false;
    // Each component from the folder down, the name's own included.
    for (std::size_t at = full.find(L'\\', folder.size());; at = full.find(L'\\', at + 1)) {
        const DWORD attributes = GetFileAttributesW(win::LongPath(at == std::wstring::npos ? full : full.substr(0, at)).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
        if (at == std::wstring::npos) return true;
    }
}

// Every folder a run creates holds one of its files; the same file is never named twice.
bool IsConsistent(const Journal& j) {
    std::set<std::wstring> files, holding;  // holding: every folder a file is in, at any depth
    for (const JournalFile& f : j.files) {
        const std::wstring name = Upper(f.name);
        if (!files.insert(name).second) return false;
        for (std::size_t at = name.find(L'\\'); at != std::wstring::npos; at = name.find(L'\\', at + 1)) holding.insert(name.substr(0, at));
    }
    for (const JournalFolder& d : j.folders)
        if (!holding.contains(Upper(d.name))) return false;
    return true;
}

// A volume that keeps no permissions (FAT, exFAT) keeps no owner either; there every user
// may change every file anyway, the host program included, and a journal's owner tells
// nothing.
bool KeepsPermissions(HANDLE file) {
    DWORD flags = 0;
    return !GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) || (flags & FILE_PERSISTENT_ACLS);
}

// The journal's owner decides whether it is taken (see journal.h), where there is one.
bool TrustedJournal(HANDLE file) { return !KeepsPermissions(file) || win::OwnedByUsOrAdministrators(file); }

// A journal's permissions: full control for the system, the administrators and the running
// account, nothing inherited, nobody else; null when they cannot be made (the journal
// then gets the folder's, and its owner still decides).
struct OwnPermissions {
    OwnPermissions() {
        std::vector<std::uint8_t> user = win::ProcessUserSid();
        wchar_t* sid = nullptr;
        if (user.empty() || !ConvertSidToStringSidW(user.data(), &sid)) return;
        const win::UniqueLocal sidText(sid);
        const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + std::wstring(sid) + L")";
        PSECURITY_DESCRIPTOR made = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, nullptr)) descriptor.reset(made);
    }
    win::UniqueLocal descriptor;
};

}  // namespace

std::wstring NewRunId() {
    unsigned char bytes[kRunIdLength / 2] = {};
    if (!RtlGenRandom(bytes, sizeof bytes)) {
        // Without the random source the identifier still differs from run to run.
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        const ULONGLONG mix =
            static_cast<ULONGLONG>(now.QuadPart) ^ (static_cast<ULONGLONG>(GetCurrentProcessId()) << 40) ^ GetTickCount64();
        for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
    }
    std::wstring id;
    for (unsigned char b : bytes) {
        id += L"0123456789abcdef"[b >> 4];
        id += L"0123456789abcdef"[b & 15];
    }
    return id;
}

std::wstring TempOf(const std::wstring& target, const std::wstring& run) { return target + L"." + run + kTempSuffix; }
std::wstring BackupOf(const std::wstring& target, const std::wstring& run) { return target + L"." + run + kBackupSuffix; }
std::wstring JournalTempOf(const std::wstring& folder) { return folder + kJournalName + kTempSuffix; }

std::wstring Serialize(const Journal& j) {
    std::wstring text(1, static_cast<wchar_t>(j.phase));
    text += kJournalTitle;
    text += L"I " + j.run + L"\n";
    for (const JournalFolder& f : j.folders) text += L"D " + IdText(f.id) + L" " + f.name + L"\n";
    for (const JournalFile& f : j.files)
        text += (f.hadFile ? L"R " : L"N ") + IdText(f.backup) + L" " + IdText(f.temp) + L" " + f.name + L"\n";
    return text;
}

std::optional<Journal> Parse(const std::wstring& text, const std::wstring& folder) {
    Journal j;
    const std::size_t titleLength = wcslen(kJournalTitle);
    if (text.size() < 1 + titleLength || text.compare(1, titleLength, kJournalTitle) != 0) return std::nullopt;
    j.phase = static_cast<Phase>(text[0]);
    if (j.phase != Phase::Writing && j.phase != Phase::Placing && j.phase != Phase::Committing && j.phase != Phase::Scheduled)
        return std::nullopt;
    for (std::size_t at = 1 + titleLength; at < text.size();) {
        const std::size_t end = text.find(L'\n', at);
        if (end == std::wstring::npos || end < at + 3 || text[at + 1] != L' ') return std::nullopt;
        std::wstring name = text.substr(at + 2, end - at - 2);
        const wchar_t kind = text[at];
        const bool first = at == 1 + titleLength;
        at = end + 1;
        if (kind == L'I' && first && IsRunId(name)) {
            j.run = std::move(name);
            continue;
        }
        if (j.run.empty()) return std::nullopt;
        if (kind == L'D') {
            const auto id = TakeId(name);
            if (!id || !IsSafeName(name, folder)) return std::nullopt;
            j.folders.push_back({std::move(name), *id});
            continue;
        }
        if (kind != L'R' && kind != L'N') return std::nullopt;
        const auto backup = TakeId(name);
        const auto temp = backup ? TakeId(name) : std::nullopt;
        if (!temp || (kind == L'N' && *backup) || !IsSafeName(name, folder)) return std::nullopt;
        j.files.push_back({std::move(name), kind == L'R', *backup, *temp});
    }
    if (j.run.empty() || !IsConsistent(j)) return std::nullopt;
    return j;
}

std::optional<std::wstring> ReadJournal(const std::wstring& path) {
    win::UniqueHandle file(CreateFileW(win::LongPath(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        Fail(code, L"Cannot read ", path);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) Fail(GetLastError(), L"Cannot read ", path);
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || size > (64 << 20) || size % 2 ||
        !TrustedJournal(file.get()))
        return std::wstring(L"?");  // not ours
    std::wstring text(static_cast<std::size_t>(size / 2), L'\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(size), &read, nullptr)) Fail(GetLastError(), L"Cannot read ", path);
    if (read != size) return std::wstring(L"?");
    return text;
}

JournalWriter::JournalWriter(const std::wstring& folder, const Journal& j, const StepHook& hook)
    : folder_(folder), path_(folder + kJournalName) {
    Write(j, false, hook);
}

void JournalWriter::Rewrite(const Journal& j) { Write(j, true, {}); }

bool JournalWriter::Remove() {
    const DWORD code = WithRetries([&] { return RemoveFile(path_); });
    SetLastError(code);
    return code == ERROR_SUCCESS;
}

void JournalWriter::Write(const Journal& j, bool replace, const StepHook& hook) {
    ARDVANE_TRACE_SPAN("journal written, flushed, renamed");
    const std::wstring temp = JournalTempOf(folder_);
    const OwnPermissions permissions;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, permissions.descriptor.get(), FALSE};
    // Created new, never opened over what is there: a file or a link someone put at the
    // name would have the journal written into it (and keep its own permissions).
    if (const DWORD code = WithRetries([&] { return RemoveFile(temp); })) Fail(code, L"Cannot create file ", temp);
    win::UniqueHandle file(CreateFileW(win::LongPath(temp).c_str(), GENERIC_WRITE | DELETE, 0,
                                       permissions.descriptor ? &attributes : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) Fail(GetLastError(), L"Cannot create file ", temp);
    try {
        const std::wstring text = Serialize(j);
        if (hook) hook(Step::JournalBegun, kJournalName);
        if (const DWORD code = win::WriteWhole(file.get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t))))
            Fail(code, L"Cannot write ", temp);
        if (!FlushToDisk(file.get())) Fail(GetLastError(), L"Cannot write ", temp);
        if (hook) hook(Step::JournalWritten, kJournalName);
        // Renamed through the handle that wrote it: whatever took the temporary's name
        // meanwhile never becomes the journal.
        if (const DWORD code = WithRetries([&] { return RenameTo(file.get(), path_, replace); })) Fail(code, L"Cannot create file ", path_);
    } catch (...) {
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
        throw;
    }
}

}  // namespace zip::detail

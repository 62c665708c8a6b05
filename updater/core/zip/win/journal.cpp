#include "updater/core/zip/win/journal.h"

#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/win/extract_support.h"
#include "common/win/utf8.h"
#include "common/win/write_whole.h"

#include <ntsecapi.h>

#include <cwchar>
#include <set>

namespace zip::detail {

namespace {

// UTF-16: the phase character, this title, the run's line ("I <run>"), then one line per
// folder the run creates ("D name", parents first) and per target ("R name" had an
// earlier file, "N name" not).
constexpr wchar_t kJournalTitle[] = L" ardvane update journal 2\n";
constexpr std::size_t kRunIdLength = 16;

// Empty for a name that is not valid UTF-16, which no name of a run of ours is.
std::string Narrow(const std::wstring& wide) { return win::ToUtf8(wide).value_or(std::string()); }

bool IsRunId(const std::wstring& s) { return s.size() == kRunIdLength && s.find_first_not_of(L"0123456789abcdef") == std::wstring::npos; }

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
        const DWORD attributes = GetFileAttributesW((at == std::wstring::npos ? full : full.substr(0, at)).c_str());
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
    for (const std::wstring& d : j.folders)
        if (!holding.contains(Upper(d))) return false;
    return true;
}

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
    for (const std::wstring& f : j.folders) text += L"D " + f + L"\n";
    for (const JournalFile& f : j.files) text += (f.hadFile ? L"R " : L"N ") + f.name + L"\n";
    return text;
}

std::optional<Journal> Parse(const std::wstring& text, const std::wstring& folder) {
    Journal j;
    const std::size_t titleLength = wcslen(kJournalTitle);
    if (text.size() < 1 + titleLength || text.compare(1, titleLength, kJournalTitle) != 0) return std::nullopt;
    j.phase = static_cast<Phase>(text[0]);
    if (j.phase != Phase::Writing && j.phase != Phase::Placing && j.phase != Phase::Committing) return std::nullopt;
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
        if (j.run.empty() || !IsSafeName(name, folder)) return std::nullopt;
        if (kind == L'D') j.folders.push_back(std::move(name));
        else if (kind == L'R' || kind == L'N') j.files.push_back({std::move(name), kind == L'R'});
        else return std::nullopt;
    }
    if (j.run.empty() || !IsConsistent(j)) return std::nullopt;
    return j;
}

std::optional<std::wstring> ReadJournal(const std::wstring& path) {
    win::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        Fail(code, L"Cannot read ", path);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) Fail(GetLastError(), L"Cannot read ", path);
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || size > (64 << 20) || size % 2)
        return std::wstring(L"?");  // not ours
    std::wstring text(static_cast<std::size_t>(size / 2), L'\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(size), &read, nullptr)) Fail(GetLastError(), L"Cannot read ", path);
    if (read != size) return std::wstring(L"?");
    return text;
}

JournalWriter::JournalWriter(const std::wstring& folder, const Journal& j, const StepHook& hook) : path_(folder + kJournalName) {
    const std::wstring temp = JournalTempOf(folder);
    {
        win::UniqueHandle file(
            CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) Fail(GetLastError(), L"Cannot create file ", temp);
        file_ = std::move(file);
        const std::wstring text = Serialize(j);
        try {
            if (hook) hook(Step::JournalBegun, kJournalName);
            Write(text.data(), text.size() * sizeof(wchar_t), temp);
            if (hook) hook(Step::JournalWritten, kJournalName);
        } catch (...) {
            file_.reset();
            DeleteFileW(temp.c_str());
            throw;
        }
        file_.reset();
    }
    if (!MoveFileExW(temp.c_str(), path_.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(temp.c_str());
        Fail(code, L"Cannot create file ", path_);
    }
    file_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
        const DWORD code = GetLastError();
        DeleteFileW(path_.c_str());
        Fail(code, L"Cannot write ", path_);
    }
}

void JournalWriter::SetPhase(Phase phase) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN)) Fail(GetLastError(), L"Cannot write ", path_);
    const wchar_t c = static_cast<wchar_t>(phase);
    Write(&c, sizeof c, path_);
}

bool JournalWriter::Remove() {
    file_.reset();
    return RemoveFile(path_);
}

void JournalWriter::Write(const void* data, std::size_t size, const std::wstring& path) {
    if (const DWORD code = win::WriteWhole(file_.get(), data, static_cast<DWORD>(size))) Fail(code, L"Cannot write ", path);
    if (!FlushFileBuffers(file_.get())) Fail(GetLastError(), L"Cannot write ", path);
}

}  // namespace zip::detail

#include "journal.h"

#include "extract_support.h"

#include <cwchar>

namespace zip::detail {

// UTF-16: the phase character, this title, then one line per folder the run creates
// ("D name", parents first) and per target ("R name" had an earlier file, "N name" not).
constexpr wchar_t kJournalTitle[] = L" ardvane update journal 1\n";

std::wstring Serialize(const Journal& j) {
    std::wstring text(1, static_cast<wchar_t>(j.phase));
    text += kJournalTitle;
    for (const std::wstring& f : j.folders) text += L"D " + f + L"\n";
    for (const JournalFile& f : j.files) text += (f.hadFile ? L"R " : L"N ") + f.name + L"\n";
    return text;
}

std::optional<Journal> Parse(const std::wstring& text) {
    Journal j;
    if (text.empty()) return j;
    const std::size_t titleLength = wcslen(kJournalTitle);
    if (text.compare(1, titleLength, kJournalTitle) != 0) return std::nullopt;
    j.phase = static_cast<Phase>(text[0]);
    if (j.phase != Phase::Writing && j.phase != Phase::Placing && j.phase != Phase::Committing) return std::nullopt;
    for (std::size_t at = 1 + titleLength; at < text.size();) {
        const std::size_t end = text.find(L'\n', at);
        if (end == std::wstring::npos || end < at + 3 || text[at + 1] != L' ') return std::nullopt;
        std::wstring name = text.substr(at + 2, end - at - 2);
        const wchar_t kind = text[at];
        at = end + 1;
        if (kind == L'D') j.folders.push_back(std::move(name));
        else if (kind == L'R' || kind == L'N') j.files.push_back({std::move(name), kind == L'R'});
        else return std::nullopt;
    }
    return j;
}

std::optional<std::wstring> ReadJournal(const std::wstring& path) {
    win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        Fail(L"Cannot read " + Quoted(path), code);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) Fail(L"Cannot read " + Quoted(path));
    if (size.QuadPart > (64 << 20) || size.QuadPart % 2) return std::wstring(L"?");  // not ours
    std::wstring text(static_cast<std::size_t>(size.QuadPart / 2), L'\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(size.QuadPart), &read, nullptr) || read != size.QuadPart)
        Fail(L"Cannot read " + Quoted(path));
    return text;
}

JournalWriter::JournalWriter(std::wstring path, const Journal& j) : path_(std::move(path)) {
    file_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) Fail(L"Cannot create file " + Quoted(path_));
    const std::wstring text = Serialize(j);
    try {
        Write(text.data(), text.size() * sizeof(wchar_t));
    } catch (...) {
        Remove();
        throw;
    }
}

void JournalWriter::SetPhase(Phase phase) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN)) Fail(L"Cannot write " + Quoted(path_));
    const wchar_t c = static_cast<wchar_t>(phase);
    Write(&c, sizeof c);
}

bool JournalWriter::Remove() {
    file_.reset();
    return RemoveFile(path_);
}

void JournalWriter::Write(const void* data, std::size_t size) {
    DWORD written = 0;
    if (!WriteFile(file_.get(), data, static_cast<DWORD>(size), &written, nullptr) || written != size || !FlushFileBuffers(file_.get()))
        Fail(L"Cannot write " + Quoted(path_));
}

}  // namespace zip::detail

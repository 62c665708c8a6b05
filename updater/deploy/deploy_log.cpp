/*
 * Writes timestamped lines to a log file and echoes them to standard output, with a percentage
 * rewritten in place on a real console. Line is the common path: it stamps the text, appends it to
 * the file if one is open, then hands it to Console. Problem also writes to standard error, then
 * goes through Line. Percent and EndPercent share shownPercent_, so other output clears the
 * percentage first.
 */
#include "updater/deploy/deploy_log.h"

#include "common/text/path_rules.h"
#include "common/win/system_error.h"
#include "common/win/utf8.h"

#include <cstdio>

namespace deploy {

std::wstring UtcStamp() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    wchar_t text[32];
    // The result is 24 characters plus the terminator, so 32 is enough.
    swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
             now.wMilliseconds);
    return text;
}

Log::Log(LogPlace place, bool quiet) : quiet_(quiet) {
    console_ = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or pipe, where WriteConsoleW would fail too; such output
    // takes the UTF-8 path.
    isConsole_ = console_ && console_ != INVALID_HANDLE_VALUE && GetConsoleMode(console_, &mode);
    if (!place.refused.empty()) {
        Problem(place.refused);
        return;
    }
    if (place.path.empty()) return;  // the console alone
    OpenedLog opened = OpenLog(place.path);
    file_ = std::move(opened.file);
    path_ = std::move(opened.path);
    // Reported after file_ and path_ are set, so the notice also becomes the first line of an
    // opened file.
    if (!opened.notice.empty()) Problem(opened.notice);
}

void ToStandardError(const std::wstring& text) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!error || error == INVALID_HANDLE_VALUE) return;
    const std::wstring said = L"ArdvaneDeploy: " + text + L"\r\n";
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(error, &mode)) {
        WriteConsoleW(error, said.data(), static_cast<DWORD>(said.size()), &written, nullptr);
    } else {
        const std::string utf8 = win::ToUtf8Lenient(said);
        WriteFile(error, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }
}

void Log::Problem(const std::wstring& text) {
    EndPercent();
    ToStandardError(text);
    Line(text);
}

void Log::Console(const std::wstring& text) {
    if (quiet_ || !console_ || console_ == INVALID_HANDLE_VALUE) return;
    EndPercent();
    DWORD written = 0;
    if (isConsole_) {
        WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string utf8 = win::ToUtf8Lenient(text);  // redirected: the file gets UTF-8 like the log
    WriteFile(console_, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

void Log::Line(const std::wstring& text) {
    const std::wstring line = UtcStamp() + L"  " + text;
    if (file_) {
        const std::string utf8 = win::ToUtf8Lenient(line + L"\r\n");
        DWORD written = 0;
        if (!WriteFile(file_.get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr)) {
            // Read before reset(), because closing the handle may change the last error. With
            // file_ empty, the Line call inside Problem skips this block, which ends the
            // recursion.
            const DWORD code = GetLastError();
            file_.reset();  // said once; the lines after this one go to the console alone
            Problem(L"Cannot write the log " + text::Quoted(path_) + L": " + win::SystemReason(code));
        }
    }
    Console(line + L"\r\n");
}

void Log::Percent(std::uint64_t done, std::uint64_t total) {
    if (quiet_ || !isConsole_ || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    // Whole percents only: 421 and 429 of 1000 both give 42, and the second writes nothing.
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    const std::wstring text = L"\r  " + std::to_wstring(percent) + L" %";
    DWORD written = 0;
    WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void Log::EndPercent() {
    if (shownPercent_ < 0) return;
    shownPercent_ = -1;
    // Eight blanks cover the longest text, "  100 %", which has seven characters.
    constexpr wchar_t kClear[] = L"\r        \r";
    DWORD written = 0;
    WriteConsoleW(console_, kClear, static_cast<DWORD>(wcslen(kClear)), &written, nullptr);
}

}  // namespace deploy

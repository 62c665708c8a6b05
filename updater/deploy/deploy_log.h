// ArdvaneDeploy's log: one UTF-8 line per step, each with its UTC time, appended to a file
// that survives the run (for the administrator reading why one PC failed), and the same
// lines on the console unless quiet. On a console a percentage moves during each install.
#pragma once

#include <windows.h>

#include "updater/deploy/log_file.h"

#include "common/win/unique.h"

#include <cstdint>
#include <string>

namespace deploy {

class Log {
public:
    // Opens the place's file for appending as OpenLog does (log_file.h); no place writes to
    // the console alone. A log that cannot be opened, or is not written where it was asked
    // for, does not stop the run: the console still gets every line, and the first line
    // says why, as standard error does even when quiet.
    Log(LogPlace place, bool quiet);
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void Line(const std::wstring& text);
    // "  42 %" on the console, rewritten in place; nothing when not a console or quiet.
    void Percent(std::uint64_t done, std::uint64_t total);
    // Writes to the console only, without a time (the usage text).
    void Console(const std::wstring& text);
    // The file the lines go to; empty when none.
    [[nodiscard]] const std::wstring& path() const { return path_; }

private:
    void EndPercent();
    // A line about the log itself: on standard error whatever `quiet` says, and as a line.
    void Problem(const std::wstring& text);

    std::wstring path_;
    win::UniqueHandle file_;
    HANDLE console_ = nullptr;  // the standard output, not owned
    bool isConsole_ = false;
    bool quiet_ = false;
    int shownPercent_ = -1;  // -1: no percentage on the current console line
};

// "ArdvaneDeploy: <text>" on standard error, whatever --quiet says: what an administrator
// must see even when the log cannot tell it.
void ToStandardError(const std::wstring& text);

// "2026-12-13 21:40:05.123Z": the UTC time a line starts with.
[[nodiscard]] std::wstring UtcStamp();

}  // namespace deploy

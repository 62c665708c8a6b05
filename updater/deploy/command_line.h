// ArdvaneDeploy's command line and exit codes: portable rules, tested natively and under
// wine. The program itself (deploy_main.cpp) only applies them.
#pragma once

#include "updater/core/failure.h"

#include <optional>
#include <string>
#include <vector>

namespace deploy {

enum class Mode { Install, Check, List, Undo, Help };
enum class InUse { Fail, Wait, Close, Restart };

struct Options {
    Mode mode = Mode::Install;
    std::vector<std::wstring> folders;  // as given; empty: every installation found
    InUse inUse = InUse::Fail;
    unsigned waitSeconds = 0;  // with InUse::Wait
    std::wstring logFile;      // empty: the default log
    bool quiet = false;
};

// The options, or why the command line is refused (one line, naming the argument).
struct Parsed {
    std::optional<Options> options;
    std::wstring error;
};

// `args` without the program's own name. "--help" (or "/?") anywhere asks for the usage,
// whatever else is given.
[[nodiscard]] Parsed ParseCommandLine(const std::vector<std::wstring>& args);

// The longest wait --if-in-use accepts: a day.
inline constexpr unsigned kMaxWaitSeconds = 24 * 60 * 60;

// Windows Installer's codes where one fits, so that deployment tools sort them unasked.
enum class ExitCode : int {
    Success = 0,           // done, or already up to date
    Mismatch = 1,          // --check: a target does not match the archive; --undo: it changed since the install
    NotFound = 2,          // no installation, or a named folder without the host
    NothingKept = 3,       // --undo: no runtime was kept for a target (ERROR_PATH_NOT_FOUND)
    NotWritable = 5,       // ERROR_ACCESS_DENIED
    ArchiveDamaged = 13,   // ERROR_INVALID_DATA
    BadCommandLine = 87,   // ERROR_INVALID_PARAMETER
    NoRoom = 112,          // ERROR_DISK_FULL
    Failed = 1603,         // ERROR_INSTALL_FAILURE: the target is as it was
    Busy = 1618,           // ERROR_INSTALL_ALREADY_RUNNING: retry later
    RestartNeeded = 3010,  // ERROR_SUCCESS_REBOOT_REQUIRED: done at the next restart (a soft reboot)
};

// What became of one target: a result, or a failure of the install core's kind.
struct Outcome {
    enum Result {
        Installed,
        UpToDate,      // its files already match the archive: nothing written
        Scheduled,     // its new files replace the ones in use at the next restart (this run or an earlier one)
        Matches,       // --check, --list
        DoesNotMatch,  // --check, --list
        NoHost,
        Undone,       // --undo: the runtime the install replaced is back
        NothingKept,  // --undo
        Changed,      // --undo: the folder no longer holds what the install put there
        Failed,       // see `failure`
    };
    Outcome(Result r) : result(r) {}  // NOLINT: a result is an outcome
    [[nodiscard]] static Outcome FailedWith(ardvane::Failure kind) {
        Outcome outcome(Failed);
        outcome.failure = kind;
        return outcome;
    }

    Result result;
    ardvane::Failure failure = ardvane::Failure::Other;
};

// The one mapping from what became of a target, a failure's kind included, to the code
// deployment tools read.
[[nodiscard]] ExitCode ExitCodeOf(Outcome outcome, Mode mode);

// 0 only when every target succeeded; otherwise the first failing target's code, or, when
// none failed and one waits for the restart, RestartNeeded. No target at all is NotFound.
[[nodiscard]] ExitCode OverallExitCode(const std::vector<Outcome>& outcomes, Mode mode);

// The account the program runs as, as far as the advice for a folder it cannot write
// depends on it: "run it elevated" is no help to an account that is elevated or SYSTEM.
enum class Account { NotElevated, Elevated, System, Unknown };

// What the log adds to a target's failure of kind NotWritable (exit code 5): why this
// account may not write there, and what to do.
[[nodiscard]] std::wstring NotWritableAdvice(Account account);

// The usage text with the table of exit codes, lines ending in "\n".
[[nodiscard]] std::wstring Usage();

}  // namespace deploy

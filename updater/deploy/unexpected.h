// The edge of ArdvaneDeploy: an exception that nothing below it caught (a system call's
// error outside an install, memory running out, whatever a library throws) still ends the
// run with its reason and the "Exit code" line in the log, for the administrator who has
// nothing else from that PC but the log and the code.
#pragma once

#include "updater/deploy/command_line.h"
#include "updater/deploy/deploy_log.h"

#include <exception>
#include <functional>
#include <string>

namespace deploy {

// How the log tells its reader to start again after a rollback that stopped at a file,
// where the window's message says "press Install Patch again".
inline constexpr wchar_t kRunAgain[] = L"run the deployment again";

// What stopped a run: its reason (a system's text with its error number) and the exit code,
// a win::Error's by its kind as a target's failure would give it, anything else 1603.
struct Stop {
    std::wstring reason;
    ExitCode code;
};
[[nodiscard]] Stop StopOf(const std::exception_ptr& error);

// Logs "Exit code <code>" and returns the code.
int Finish(Log& log, ExitCode code);

// Runs `run`, which logs its own "Exit code" line and returns that code. When it throws
// instead, the log gets "Stopped by an error: <reason>" and the "Exit code" line, and the
// code is returned; when even that cannot be logged, standard error says it.
[[nodiscard]] int LoggedRun(Log& log, const std::function<int()>& run) noexcept;

// For an exception before the log exists: the same two lines on standard error; the code.
[[nodiscard]] int UnloggedStop(const std::exception_ptr& error) noexcept;

}  // namespace deploy

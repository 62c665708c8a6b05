#include "updater/deploy/unexpected.h"

#include "updater/core/install_core.h"

#include "common/win/system_error.h"
#include "common/win/utf8.h"

#include <windows.h>

#include <new>

namespace deploy {

Stop StopOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const win::Error& e) {
        return {ardvane::LoggedMessage(e, kRunAgain), ExitCodeOf(Outcome::FailedWith(ardvane::FailureOf(e)), Mode::Install)};
    } catch (const std::bad_alloc&) {
        return {L"not enough memory (std::bad_alloc)", ExitCode::Failed};
    } catch (const std::exception& e) {
        return {win::FromUtf8Lenient(e.what()), ExitCode::Failed};
    } catch (...) {
        return {L"an exception of unknown type", ExitCode::Failed};
    }
}

int Finish(Log& log, ExitCode code) {
    log.Line(L"Exit code " + std::to_wstring(static_cast<int>(code)));
    return static_cast<int>(code);
}

int LoggedRun(Log& log, const std::function<int()>& run) noexcept {
    std::exception_ptr error;
    try {
        return run();
    } catch (...) {
        error = std::current_exception();
    }
    try {
        const Stop stop = StopOf(error);
        log.Line(L"Stopped by an error: " + stop.reason);
        return Finish(log, stop.code);
    } catch (...) {
        return UnloggedStop(error);
    }
}

int UnloggedStop(const std::exception_ptr& error) noexcept {
    try {
        const Stop stop = StopOf(error);
        ToStandardError(L"Stopped by an error: " + stop.reason);
        ToStandardError(L"Exit code " + std::to_wstring(static_cast<int>(stop.code)));
        return static_cast<int>(stop.code);
    } catch (...) {
        // Not even the text could be made: memory is gone. A fixed text needs none.
        static const char kLast[] = "ArdvaneDeploy: Stopped by an error that could not be told\r\nArdvaneDeploy: Exit code 1603\r\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), kLast, sizeof kLast - 1, &written, nullptr);
        return static_cast<int>(ExitCode::Failed);
    }
}

}  // namespace deploy

// ArdvaneDeploy: the updater's install without a window, for deployment tools that run a
// program unattended and read its exit code (command_line.h). Each target goes through the
// window's own install sequence (install_core.h), straight from the archive embedded here.
#include "updater/deploy/command_line.h"
#include "updater/deploy/deploy_log.h"
#include "updater/deploy/files_in_use.h"
#include "updater/deploy/res/deploy_version.h"

#include "updater/core/install_core.h"
#include "updater/core/installation_search.h"

#include "common/text/path_rules.h"
#include "common/win/dll_search.h"
#include "common/win/own_module.h"
#include "common/win/path_compare.h"
#include "common/win/system_error.h"
#include "common/win/unique.h"

#include <windows.h>

#include <string>
#include <vector>

namespace deploy {
namespace {

constexpr wchar_t kRuntimeVersion[] = L"107.1.11";
// How long a program asked to close may take before one without a window is ended.
constexpr DWORD kCloseGraceMs = 10000;
// After programs were closed, how long their files may take to be free.
constexpr DWORD kReleaseAfterCloseMs = 5000;

using text::Quoted;

// "DOMAIN\name, elevated" or "..., not elevated".
std::wstring UserAndElevation() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return L"unknown user";
    const win::UniqueHandle token(raw);
    std::wstring user = L"unknown user";
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (size && GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        wchar_t name[256], domain[256];
        DWORD nameSize = 256, domainSize = 256;
        SID_NAME_USE use;
        if (LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, name, &nameSize, domain, &domainSize, &use))
            user = std::wstring(domain) + L"\\" + name;
    }
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    const bool known = GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &returned);
    return user + (!known ? L", elevation unknown" : elevation.TokenIsElevated ? L", elevated" : L", not elevated");
}

std::wstring FullFolder(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD written = n ? GetFullPathNameW(path.c_str(), n, full.data(), nullptr) : 0;
    full.resize(written < n ? written : 0);
    if (full.empty()) full = path;
    if (full.back() != L'\\') full += L'\\';
    return full;
}

// The folders to install into: the ones named, or every installation the window would list.
std::vector<std::wstring> Targets(const Options& options) {
    std::vector<std::wstring> folders;
    for (const std::wstring& f : options.folders) folders.push_back(FullFolder(f));
    if (!options.folders.empty()) return folders;
    for (const std::wstring& exe : ardvane::FindHostExecutables()) folders.push_back(text::FolderPart(exe));
    return folders;
}

// The console's percentage while a target is written.
class ConsoleProgress : public ardvane::InstallObserver {
public:
    explicit ConsoleProgress(Log& log) : log_(log) {}
    void Extracting(std::uint64_t done, std::uint64_t total, const std::wstring&) override { log_.Percent(done, total); }

private:
    Log& log_;
};

class Deployment {
public:
    Deployment(const Options& options, Log& log, const ardvane::Payload& payload) : options_(options), log_(log), payload_(payload) {}

    Outcome Run(const std::wstring& folder) {
        if (!ardvane::HoldsHost(folder)) {
            log_.Line(Quoted(folder) + L": refused: it holds no " + ardvane::kHostExecutable);
            return Outcome::NoHost;
        }
        if (options_.mode == Mode::Install) return Install(folder);
        // Writes nothing: the leftovers of an install that was cut short are only reported.
        const bool leftovers = ardvane::HoldsKilledRun(folder);
        const bool waits = leftovers && ardvane::WaitsForRestart(folder);
        const bool matches = !leftovers && ardvane::FolderMatches(folder, payload_);
        log_.Line(Quoted(folder) + (matches ? L": matches the runtime " : L": does not match the runtime ") + kRuntimeVersion +
                  (waits       ? L" (its new files wait for the next restart of Windows)"
                   : leftovers ? L" (an install that was cut short left its work here; the next install puts it right)"
                               : L""));
        return matches ? Outcome::Matches : Outcome::DoesNotMatch;
    }

private:
    // Which lines an install has logged: once per attempt worth reading, not again for every
    // second of a wait.
    struct Logged {
        bool recovery = false;
        bool announced = false;
    };

    // One attempt. An install that was cut short is put right first (its files may match by
    // chance while its journal and backups stay behind); then a folder that already matches,
    // found without its lock, gets no write at all; else the install. Throws as the core does.
    Outcome Attempt(const std::wstring& folder, Logged& logged) {
        if (ardvane::WaitsForRestart(folder)) return StillWaitsForRestart(folder);
        if (ardvane::HoldsKilledRun(folder)) {
            if (!logged.recovery) log_.Line(Quoted(folder) + L": an install that was cut short left its work here; putting it right first");
            logged.recovery = true;
            ardvane::RecoverKilledRun(folder, payload_);
        }
        if (ardvane::FolderMatches(folder, payload_)) {
            log_.Line(Quoted(folder) + L": already up to date; nothing written");
            return Outcome::UpToDate;
        }
        if (!logged.announced) log_.Line(Quoted(folder) + L": installing the runtime " + kRuntimeVersion);
        logged.announced = true;
        ConsoleProgress progress(log_);
        (void)ardvane::Install(ardvane::InstallRequest{folder, payload_}, progress);
        log_.Line(Quoted(folder) + L": installed");
        return Outcome::Installed;
    }

    // Attempts until the install is done or refused; files in use are handled as asked.
    Outcome Install(const std::wstring& folder) {
        const ULONGLONG start = GetTickCount64();
        bool waitLogged = false, closed = false;
        Logged logged;
        ULONGLONG closedAt = 0;
        for (;;) {
            ardvane::Failure failure = ardvane::Failure::Other;
            std::wstring message;
            try {
                return Attempt(folder, logged);
            } catch (const win::Error& e) {
                failure = ardvane::FailureOf(e);
                message = e.Message;
            }
            if (failure == ardvane::Failure::RestartPending) return StillWaitsForRestart(folder);
            if (failure == ardvane::Failure::InUse && options_.inUse == InUse::Restart) {
                log_.Line(Quoted(folder) + L": " + message);
                return ScheduleAtRestart(folder);
            }
            const bool busy = failure == ardvane::Failure::InUse || failure == ardvane::Failure::FolderBusy;
            const ULONGLONG now = GetTickCount64();
            if (busy && options_.inUse == InUse::Wait && now - start < options_.waitSeconds * 1000ULL) {
                if (!waitLogged)
                    log_.Line(Quoted(folder) + L": " + message + L"; waiting up to " + std::to_wstring(options_.waitSeconds) + L" s");
                waitLogged = true;
                Sleep(1000);
                continue;
            }
            if (failure == ardvane::Failure::InUse && options_.inUse == InUse::Close) {
                if (!closed) {
                    log_.Line(Quoted(folder) + L": " + message);
                    CloseProgramsUsing(folder);
                    closed = true;
                    closedAt = GetTickCount64();
                    logged.announced = false;
                    continue;
                }
                if (GetTickCount64() - closedAt < kReleaseAfterCloseMs) {
                    Sleep(500);
                    continue;
                }
            }
            log_.Line(Quoted(folder) + L": failed: " + message);
            return Outcome::FailedWith(failure);
        }
    }

    // An earlier run's new files wait for the restart: the system holds their renames, and
    // nothing is written or scheduled again.
    Outcome StillWaitsForRestart(const std::wstring& folder) {
        log_.Line(Quoted(folder) +
                  L": an earlier install waits for the next restart of Windows to put its files in place; nothing "
                  L"scheduled again");
        return Outcome::Scheduled;
    }

    // The files in use stay as they are until the restart; the new ones are written beside
    // them now and the system renames them in as Windows starts.
    Outcome ScheduleAtRestart(const std::wstring& folder) {
        log_.Line(Quoted(folder) + L": writing the new files beside the ones in use, to be put in place at the next restart");
        try {
            (void)ardvane::ScheduleInstallAtRestart(folder, payload_);
        } catch (const win::Error& e) {
            log_.Line(Quoted(folder) + L": failed: " + e.Message);
            return Outcome::FailedWith(ardvane::FailureOf(e));
        }
        log_.Line(Quoted(folder) + L": scheduled: the runtime " + kRuntimeVersion + L" is put in place at the next restart of Windows");
        return Outcome::Scheduled;
    }

    // Closes what the policy lets it close; whatever still runs afterwards is named, and the
    // install that follows gives 1618 if it still holds a file.
    void CloseProgramsUsing(const std::wstring& folder) {
        const std::vector<std::wstring> files = ardvane::ExistingTargets(folder, payload_);
        const std::vector<Holder> holders = FindHolders(folder, files);
        if (holders.empty()) {
            log_.Line(Quoted(folder) + L": no program using its files could be found to close");
            return;
        }
        const ClosePolicy policy(folder, &win::StartsWithNoCase, kCloseGraceMs);
        const std::vector<Holder> survivors =
            CloseHolders(policy, folder, holders, [&](const std::wstring& line) { log_.Line(Quoted(folder) + L": " + line); });
        std::wstring names;
        for (const Holder& h : survivors) names += (names.empty() ? L"" : L", ") + Describe(h);
        if (!names.empty()) log_.Line(Quoted(folder) + L": still running: " + names);
    }

    const Options& options_;
    Log& log_;
    const ardvane::Payload& payload_;
};

int Finish(Log& log, ExitCode code) {
    log.Line(L"Exit code " + std::to_wstring(static_cast<int>(code)));
    return static_cast<int>(code);
}

void LogStart(Log& log) {
    log.Line(L"ArdvaneDeploy " ARDVANE_DEPLOY_VERSION_TEXT_W L", browser runtime " + std::wstring(kRuntimeVersion));
    log.Line(L"Command line: " + std::wstring(GetCommandLineW()));
    log.Line(L"User: " + UserAndElevation());
}

int Run(const std::vector<std::wstring>& args) {
    const Parsed parsed = ParseCommandLine(args);
    if (parsed.options && parsed.options->mode == Mode::Help) {
        Log console(LogPlace{}, false);
        console.Console(Usage());
        return static_cast<int>(ExitCode::Success);
    }
    const Options options = parsed.options.value_or(Options{});
    Log log(options.logFile.empty() ? DefaultLogPlace() : LogPlace{options.logFile, {}, {}}, options.quiet);
    LogStart(log);
    if (!parsed.options) {
        log.Line(L"Refused: " + parsed.error + L" (ArdvaneDeploy --help shows the usage)");
        return Finish(log, ExitCode::BadCommandLine);
    }
    // Its directory is read here, once for the whole run.
    const ardvane::Payload payload = ardvane::Payload::Embedded(win::ProgramPath());
    if (!payload.Damage().empty()) {
        log.Line(L"The embedded archive is damaged; nothing was changed: " + payload.Damage());
        return Finish(log, ExitCode::ArchiveDamaged);
    }
    const std::vector<std::wstring> targets = Targets(options);
    if (targets.empty()) {
        log.Line(std::wstring(L"No installation found below ") + Quoted(ardvane::kSearchRoots[0]) + L" or " +
                 Quoted(ardvane::kSearchRoots[1]));
        return Finish(log, ExitCode::NotFound);
    }
    for (const std::wstring& target : targets) log.Line(L"Target: " + Quoted(target));
    Deployment deployment(options, log, payload);
    std::vector<Outcome> outcomes;
    for (const std::wstring& target : targets) outcomes.push_back(deployment.Run(target));
    return Finish(log, OverallExitCode(outcomes, options.mode));
}

}  // namespace
}  // namespace deploy

int wmain(int argc, wchar_t** argv) {
    win::RestrictDllSearch();  // it runs as SYSTEM, maybe from a share others write to
    std::vector<std::wstring> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        return deploy::Run(args);
    } catch (const win::Error& e) {
        fwprintf(stderr, L"ArdvaneDeploy: %ls\n", e.Message.c_str());
    } catch (const std::exception& e) {
        fprintf(stderr, "ArdvaneDeploy: %s\n", e.what());
    }
    return static_cast<int>(deploy::ExitCode::Failed);
}

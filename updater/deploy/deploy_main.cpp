// ArdvaneDeploy: the updater's install without a window, for deployment tools that run a
// program unattended and read its exit code (command_line.h). Each target goes through the
// window's own install sequence (install_core.h), straight from the archive embedded here.
#include "updater/deploy/command_line.h"
#include "updater/deploy/deploy_log.h"
#include "updater/deploy/files_in_use.h"
#include "updater/deploy/kept_store.h"
#include "updater/deploy/log_file.h"
#include "updater/deploy/unexpected.h"
#include "updater/deploy/res/deploy_version.h"

#include "updater/core/install_core.h"
#include "updater/core/installation_search.h"
#include "updater/core/kept_runtime.h"

#include "common/text/path_rules.h"
#include "common/win/account.h"
#include "common/win/dll_search.h"
#include "common/win/own_module.h"
#include "common/win/path_compare.h"
#include "common/win/system_error.h"
#include "common/win/unique.h"

#include <windows.h>

#include <cstdio>
#include <memory>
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

// The running account as the log names it ("DOMAIN\name, elevated" or "..., not elevated")
// and as the advice for a folder it cannot write depends on it.
struct RunningAccount {
    std::wstring described;
    Account kind = Account::Unknown;
};

RunningAccount CurrentAccount() {
    const std::wstring user = win::ProcessUserName();
    const Account system = win::RunsAsSystem() ? Account::System : Account::Unknown;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {user + L", elevation unknown", system};
    const win::UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &returned))
        return {user + L", elevation unknown", system};
    const bool elevated = elevation.TokenIsElevated;
    const Account kind = system == Account::System ? system : elevated ? Account::Elevated : Account::NotElevated;
    return {user + (elevated ? L", elevated" : L", not elevated"), kind};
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
    Deployment(const Options& options, Log& log, const ardvane::Payload& payload, Account account)
        : options_(options), log_(log), payload_(payload), account_(account) {}

    Outcome Run(const std::wstring& folder) {
        if (!ardvane::HoldsHost(folder)) {
            log_.Line(Quoted(folder) + L": refused: it holds no " + ardvane::kHostExecutable);
            return Outcome::NoHost;
        }
        if (options_.mode == Mode::Install) return Install(folder);
        if (options_.mode == Mode::Undo) return Undo(folder);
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

    // The earlier files kept for --undo: written once per target before its first attempt
    // (a wait retries without writing them again), named as the kept runtime only once the
    // install is done, so that a failed install leaves the one kept before.
    // A file a program holds is left for the install to meet, whose message names the
    // program and whose retries (--if-in-use) keep it again.
    struct Keeping {
        bool tried = false;
        std::wstring why;  // why not yet
        std::unique_ptr<PendingKept> pending;
        ardvane::KeptSize size;
    };

    // One attempt. An install that was cut short is put right first (its files may match by
    // chance while its journal and backups stay behind); then a folder that already matches,
    // found without its lock, gets no write at all; else the install. Throws as the core does.
    Outcome Attempt(const std::wstring& folder, Logged& logged, Keeping& keeping) {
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
        if (!keeping.tried) KeepEarlier(folder, keeping);
        ConsoleProgress progress(log_);
        (void)ardvane::Install(ardvane::InstallRequest{folder, payload_}, progress);
        log_.Line(Quoted(folder) + L": installed");
        if (keeping.pending) Keep(folder, keeping);
        else if (!keeping.tried) log_.Line(Quoted(folder) + L": the runtime it replaced is not kept for --undo: " + keeping.why);
        return Outcome::Installed;
    }

    // What the install will replace, deflated into a new kept archive. One that cannot be
    // written does not stop the install: the log says why --undo will have nothing to put back.
    void KeepEarlier(const std::wstring& folder, Keeping& keeping) {
        const std::wstring programData = CommonDataFolder();
        KeptFolder place = programData.empty() ? KeptFolder{{}, L"the folder for programs' common data is not known", {}}
                                               : MakeKeptFolder(programData, folder);
        if (place.path.empty()) {
            log_.Line(Quoted(folder) + L": the runtime it replaces is not kept for --undo: " + place.refused);
            keeping.tried = true;
            return;
        }
        try {
            auto pending = std::make_unique<PendingKept>(std::move(place));
            keeping.size = ardvane::WriteKeptArchive(pending->File(), pending->Path(), folder, payload_);
            keeping.pending = std::move(pending);
        } catch (const win::Error& e) {
            if (ardvane::FailureOf(e) == ardvane::Failure::InUse) {
                keeping.why = ardvane::LoggedMessage(e, kRunAgain);
                return;
            }
            log_.Line(Quoted(folder) + L": the runtime it replaces is not kept for --undo: " + ardvane::LoggedMessage(e, kRunAgain));
        }
        keeping.tried = true;
    }

    void Keep(const std::wstring& folder, Keeping& keeping) {
        try {
            const std::wstring path = keeping.pending->Keep();
            log_.Line(Quoted(folder) + L": kept the runtime it replaced for --undo: " + std::to_wstring(keeping.size.files) + L" files, " +
                      Megabytes(keeping.size.bytes) + L" (" + Megabytes(keeping.size.compressed) + L" deflated) in " + Quoted(path));
        } catch (const win::Error& e) {
            log_.Line(Quoted(folder) + L": the runtime it replaced is not kept for --undo: " + ardvane::LoggedMessage(e, kRunAgain));
        }
        keeping.pending.reset();
    }

    static std::wstring Megabytes(std::uint64_t bytes) {
        wchar_t text[32];
        swprintf(text, 32, L"%.1f MB", static_cast<double>(bytes) / 1e6);
        return text;
    }

    // Puts back what the last install by this program replaced in `folder`, from its kept
    // archive, when that archive may be trusted and the folder still holds what was installed.
    Outcome Undo(const std::wstring& folder) {
        const std::wstring programData = CommonDataFolder();
        const KeptFolder place = programData.empty() ? KeptFolder{} : FindKeptFolder(programData, folder);
        const OpenedKept kept = OpenKept(place);
        if (!place.refused.empty() || !kept.refused.empty()) {
            log_.Line(Quoted(folder) + L": not undone: the kept runtime is not read: " +
                      (place.refused.empty() ? Quoted(kept.path) + L" " + kept.refused : place.refused) + L"; nothing was changed");
            return Outcome::FailedWith(ardvane::Failure::Other);
        }
        const auto manifest = kept.file ? ardvane::ReadKeptManifest(kept.file.get()) : std::nullopt;
        if (kept.file && !manifest) {
            log_.Line(Quoted(folder) + L": not undone: the kept runtime " + Quoted(kept.path) + L" is damaged; nothing was changed");
            return Outcome::FailedWith(ardvane::Failure::Other);
        }
        if (!manifest || manifest->folder.size() != folder.size() || !win::StartsWithNoCase(manifest->folder, folder)) {
            log_.Line(Quoted(folder) + L": nothing to undo: no runtime that an install by ArdvaneDeploy replaced is kept for it");
            return Outcome::NothingKept;
        }
        return Retrying(folder, [&](Logged& logged) { return Restore(folder, kept, *manifest, logged); });
    }

    Outcome Restore(const std::wstring& folder, const OpenedKept& kept, const ardvane::KeptManifest& manifest, Logged& logged) {
        if (!logged.announced) log_.Line(Quoted(folder) + L": putting back the runtime kept in " + Quoted(kept.path));
        logged.announced = true;
        ConsoleProgress progress(log_);
        const ardvane::Restored restored = ardvane::RestoreKept(kept.file.get(), kept.path, manifest, progress);
        if (restored.result == ardvane::Restored::NoHost) {
            log_.Line(Quoted(folder) + L": refused: it holds no " + ardvane::kHostExecutable);
            return Outcome::NoHost;
        }
        if (restored.result == ardvane::Restored::Changed) {
            log_.Line(Quoted(folder) + L": not undone: " + Quoted(restored.changed) +
                      L" is no longer the file the install put there; nothing was changed");
            return Outcome::Changed;
        }
        log_.Line(Quoted(folder) + L": undone: the runtime the install replaced is back (" + std::to_wstring(manifest.added.size()) +
                  L" files it added removed)");
        if (!DeleteKept(kept.file.get())) {
            const DWORD code = GetLastError();
            log_.Line(Quoted(folder) + L": the kept runtime " + Quoted(kept.path) + L" could not be deleted: " + win::SystemReason(code));
        }
        return Outcome::Undone;
    }

    Outcome Install(const std::wstring& folder) {
        Keeping keeping;
        return Retrying(folder, [&](Logged& logged) { return Attempt(folder, logged, keeping); });
    }

    // Attempts until the work is done or refused; files in use are handled as asked.
    template <typename Attempt>
    Outcome Retrying(const std::wstring& folder, Attempt attempt) {
        const ULONGLONG start = GetTickCount64();
        bool waitLogged = false, closed = false;
        Logged logged;
        ULONGLONG closedAt = 0;
        for (;;) {
            ardvane::Failure failure = ardvane::Failure::Other;
            std::wstring message;
            try {
                return attempt(logged);
            } catch (const win::Error& e) {
                failure = ardvane::FailureOf(e);
                message = ardvane::LoggedMessage(e, kRunAgain);
            }
            if (failure == ardvane::Failure::RestartPending) return StillWaitsForRestart(folder);
            if (failure == ardvane::Failure::InUse && options_.inUse == InUse::Restart && options_.mode == Mode::Install) {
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
            if (failure == ardvane::Failure::NotWritable) log_.Line(Quoted(folder) + L": " + NotWritableAdvice(account_));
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
            const ardvane::Failure failure = ardvane::FailureOf(e);
            log_.Line(Quoted(folder) + L": failed: " + ardvane::LoggedMessage(e, kRunAgain));
            if (failure == ardvane::Failure::NotWritable) log_.Line(Quoted(folder) + L": " + NotWritableAdvice(account_));
            return Outcome::FailedWith(failure);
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
    const Account account_;
};

Account LogStart(Log& log) {
    log.Line(L"ArdvaneDeploy " ARDVANE_DEPLOY_VERSION_TEXT_W L", browser runtime " + std::wstring(kRuntimeVersion));
    log.Line(L"Command line: " + std::wstring(GetCommandLineW()));
    const RunningAccount account = CurrentAccount();
    log.Line(L"User: " + account.described);
    return account.kind;
}

// Everything after the log is open; logs its exit code.
int RunLogged(Log& log, const Parsed& parsed) {
    const Account account = LogStart(log);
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
    const Options& options = *parsed.options;
    const std::vector<std::wstring> targets = Targets(options);
    if (targets.empty()) {
        log.Line(std::wstring(L"No installation found below ") + Quoted(ardvane::kSearchRoots[0]) + L" or " +
                 Quoted(ardvane::kSearchRoots[1]));
        return Finish(log, ExitCode::NotFound);
    }
    for (const std::wstring& target : targets) log.Line(L"Target: " + Quoted(target));
    Deployment deployment(options, log, payload, account);
    std::vector<Outcome> outcomes;
    for (const std::wstring& target : targets) outcomes.push_back(deployment.Run(target));
    return Finish(log, OverallExitCode(outcomes, options.mode));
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
    return LoggedRun(log, [&] { return RunLogged(log, parsed); });
}

}  // namespace
}  // namespace deploy

// Once the log is open, whatever is thrown is logged (deploy::LoggedRun); before that, in
// reading the command line or opening the log, it is said on standard error.
int wmain(int argc, wchar_t** argv) {
    win::RestrictDllSearch();  // it runs as SYSTEM, maybe from a share others write to
    try {
        return deploy::Run(std::vector<std::wstring>(argv + (argc > 0 ? 1 : 0), argv + argc));
    } catch (...) {
        return deploy::UnloggedStop(std::current_exception());
    }
}

/*
 * Turns the program's arguments into Options or one line of refusal, and turns what became of the
 * targets into an exit code and advice. ParseCommandLine walks the arguments once, sharing its
 * index with ValueReader so that a value in the next argument is skipped. The helpers that check
 * or set something return an error text, empty when all is well, and the first text that is not
 * empty ends the walk. On the way out, OverallExitCode maps outcomes through ExitCodeOf and folds
 * the codes into one. Nothing here keeps state between calls.
 */
#include "updater/deploy/command_line.h"

#include <algorithm>

namespace deploy {
namespace {

// "--name VALUE" or "--name=VALUE": the value, taking the next argument when needed; nullopt
// when `arg` is not this option.
struct ValueReader {
    const std::vector<std::wstring>& args;
    std::size_t& at;

    // Moves `at` only when the value comes from the next argument, so a nullopt leaves the walk
    // where it was and the caller can try the next option name. An empty string means the option
    // is there but its value is missing.
    std::optional<std::wstring> Read(const std::wstring& arg, const std::wstring& name) {
        if (arg.compare(0, name.size(), name) != 0) return std::nullopt;
        if (arg.size() > name.size()) {
            // A longer word that begins alike is another argument: "--logs" is not "--log" and
            // ends up as unknown.
            if (arg[name.size()] != L'=') return std::nullopt;
            // After "=" the text is taken as it is, so "--folder=--check" names a folder called
            // "--check", which the two-argument form cannot.
            return arg.substr(name.size() + 1);
        }
        // The next argument, unless it is another option: "--folder --check" lacks its folder.
        if (at + 1 >= args.size() || args[at + 1].compare(0, 2, L"--") == 0) return std::wstring();
        return args[++at];
    }
};

std::optional<unsigned> Seconds(const std::wstring& text) {
    // Six digits at most keep std::stoul within range before the real limit is applied: "86400"
    // passes, "86401" and "1000000" do not, the last by its length alone. A sign or a blank fails
    // the digit test, so std::stoul has nothing to throw on.
    if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return std::nullopt;
    const unsigned long value = std::stoul(text);
    if (value > kMaxWaitSeconds) return std::nullopt;
    return static_cast<unsigned>(value);
}

// No Windows path holds a double quote. One in a value is what the command line makes of
// "C:\Folder\" (the backslash escapes the closing quote, which swallows what follows).
[[nodiscard]] std::wstring CheckPath(const std::wstring& option, const std::wstring& value) {
    if (value.find(L'"') == std::wstring::npos) return {};
    return option + L" \"" + value + L"\" holds a double quote: write a quoted path without its last backslash";
}

[[nodiscard]] std::wstring SetInUse(Options& options, const std::wstring& value) {
    // The 5 used below is the length of this prefix: "wait=30" leaves "30" for Seconds. A change
    // here must change the 5 in each place too.
    constexpr wchar_t kWait[] = L"wait=";
    if (value == L"fail") options.inUse = InUse::Fail;
    else if (value == L"close") options.inUse = InUse::Close;
    else if (value == L"restart") options.inUse = InUse::Restart;
    else if (value.compare(0, 5, kWait) == 0 && Seconds(value.substr(5))) {
        options.inUse = InUse::Wait;
        options.waitSeconds = *Seconds(value.substr(5));
    } else {
        return L"--if-in-use takes fail, wait=SECONDS (0 to " + std::to_wstring(kMaxWaitSeconds) + L"), close or restart, not \"" + value +
               L"\"";
    }
    return {};
}

[[nodiscard]] std::wstring SetMode(Options& options, Mode mode) {
    // Install is the default and so also stands for no mode chosen yet. Repeating a mode is
    // accepted, as in "--check --check"; a second, different one is refused, with the text chosen
    // by whether --undo is one of the two.
    if (options.mode != Mode::Install && options.mode != mode)
        return options.mode == Mode::Undo || mode == Mode::Undo ? L"--undo cannot be given with --check or --list"
                                                                : L"--check and --list cannot be given together";
    options.mode = mode;
    return {};
}

}  // namespace

Parsed ParseCommandLine(const std::vector<std::wstring>& args) {
    Parsed parsed;
    // A pass of its own, ahead of the parsing, so that an argument in error before "--help" cannot
    // hide the usage.
    if (std::any_of(args.begin(), args.end(), [](const std::wstring& a) { return a == L"--help" || a == L"/?"; })) {
        parsed.options.emplace().mode = Mode::Help;
        return parsed;
    }
    Options options;
    // The policy cannot show by itself that it was given, since fail is also the default; hence a
    // flag.
    bool inUseGiven = false, logGiven = false;
    std::wstring error;
    for (std::size_t at = 0; at < args.size() && error.empty(); ++at) {
        const std::wstring& arg = args[at];
        ValueReader value{args, at};
        // Switches without a value must match whole, so "--quiet=1" falls through to the unknown
        // arguments.
        if (arg == L"--check") error = SetMode(options, Mode::Check);
        else if (arg == L"--list") error = SetMode(options, Mode::List);
        else if (arg == L"--undo") error = SetMode(options, Mode::Undo);
        else if (arg == L"--quiet") options.quiet = true;
        else if (auto folder = value.Read(arg, L"--folder")) {
            // Refused rather than skipped: an empty list of folders stands for every installation
            // found.
            if (folder->empty()) error = L"--folder needs a folder";
            else if (error = CheckPath(L"--folder", *folder); error.empty()) options.folders.push_back(*folder);
        } else if (auto policy = value.Read(arg, L"--if-in-use")) {
            if (inUseGiven) error = L"--if-in-use is given twice";
            else if (policy->empty()) error = L"--if-in-use needs fail, wait=SECONDS, close or restart";
            else error = SetInUse(options, *policy);
            inUseGiven = true;
        } else if (auto log = value.Read(arg, L"--log")) {
            if (logGiven) error = L"--log is given twice";
            else if (log->empty()) error = L"--log needs a file";
            else if (error = CheckPath(L"--log", *log); error.empty()) options.logFile = *log;
            logGiven = true;
        } else {
            error = L"Unknown argument \"" + arg + L"\"";
        }
    }
    // Exactly one side is filled: options read before a mistake are dropped, so a caller cannot
    // act on half a command line.
    if (error.empty()) parsed.options = std::move(options);
    else parsed.error = std::move(error);
    return parsed;
}

namespace {

// Kinds without a code of their own leave the switch for Failed. There is no default label, so a
// compiler that warns about unhandled enumerators can point out a kind added later.
ExitCode ExitCodeOf(ardvane::Failure failure) {
    using ardvane::Failure;
    switch (failure) {
    case Failure::NotWritable: return ExitCode::NotWritable;
    case Failure::ArchiveDamaged: return ExitCode::ArchiveDamaged;
    case Failure::NoRoom: return ExitCode::NoRoom;
    case Failure::InUse:
    case Failure::FolderBusy: return ExitCode::Busy;
    case Failure::RestartPending: return ExitCode::RestartNeeded;
    case Failure::Other:
    case Failure::ForeignJournal:
    case Failure::RollbackIncomplete: break;
    }
    return ExitCode::Failed;
}

}  // namespace

ExitCode ExitCodeOf(Outcome outcome, Mode mode) {
    switch (outcome.result) {
    case Outcome::Installed:
    case Outcome::UpToDate:
    case Outcome::Undone:
    case Outcome::Matches: return ExitCode::Success;
    case Outcome::NothingKept: return ExitCode::NothingKept;
    case Outcome::Changed: return ExitCode::Mismatch;
    // A difference is an ordinary answer for --list but a failed test for --check: the same
    // outcome gives 0 for the first and 1 for the second.
    case Outcome::DoesNotMatch: return mode == Mode::Check ? ExitCode::Mismatch : ExitCode::Success;
    case Outcome::Scheduled: return ExitCode::RestartNeeded;
    case Outcome::NoHost: return ExitCode::NotFound;
    case Outcome::Failed: return ExitCodeOf(outcome.failure);
    }
    return ExitCode::Failed;
}

ExitCode OverallExitCode(const std::vector<Outcome>& outcomes, Mode mode) {
    // The loop below would report success for no targets at all.
    if (outcomes.empty()) return ExitCode::NotFound;
    ExitCode overall = ExitCode::Success;
    for (Outcome outcome : outcomes) {
        const ExitCode code = ExitCodeOf(outcome, mode);
        // A pending restart is remembered, not returned, so that a later failure still wins:
        // Scheduled, Installed, then a failure of kind InUse gives 1618; without that last one,
        // 3010.
        if (code == ExitCode::RestartNeeded) overall = code;
        else if (code != ExitCode::Success) return code;
    }
    return overall;
}

std::wstring NotWritableAdvice(Account account) {
    constexpr wchar_t kDenied[] = L"the folder's permissions do not let it write there, or a file in it is read-only";
    switch (account) {
    case Account::NotElevated: return L"this account is not elevated: run ArdvaneDeploy elevated, for example as SYSTEM";
    case Account::Elevated: return std::wstring(L"this account is elevated already: ") + kDenied;
    case Account::System: return std::wstring(L"this account is SYSTEM already: ") + kDenied;
    case Account::Unknown: break;
    }
    // An unknown account gets both pieces of advice, as either may apply.
    return L"run ArdvaneDeploy elevated, for example as SYSTEM; if it is already, " + std::wstring(kDenied);
}

// The codes, defaults and options are written out by hand here; a change to ExitCode or to
// ParseCommandLine has to be repeated in this text.
std::wstring Usage() {
    return L"Usage: ArdvaneDeploy [--folder PATH]... [--check | --list | --undo] [--if-in-use fail|wait=SECONDS|close|restart]\n"
           L"                     [--log FILE] [--quiet]\n"
           L"Installs the browser runtime 107.1.11 into every Quillmere installation, without a window.\n"
           L"\n"
           L"  --folder PATH    install into this folder only (it must hold Quillmere.exe); repeatable.\n"
           L"                   Without it: every installation below \"C:\\Program Files (x86)\\Quillmere\"\n"
           L"                   and \"C:\\Program Files (x86)\\Quillmere Client\".\n"
           L"  --check          write nothing; exit 0 when every installation matches, 1 when one does not.\n"
           L"  --list           write nothing; print each installation and whether it matches.\n"
           L"  --undo           put back the runtime the last install by this program replaced there (kept\n"
           L"                   in %ProgramData%\\Ardvane\\Kept), all or nothing, removing the files that\n"
           L"                   install added; refused when a file it installed has changed since.\n"
           L"  --if-in-use fail         refuse an installation whose files are in use (the default);\n"
           L"              wait=SECONDS wait up to SECONDS for them to be released;\n"
           L"              close        close the programs using them (normally first, then forced\n"
           L"                           for programs without a window) and go on;\n"
           L"              restart      write the new files beside them now; Windows puts them in\n"
           L"                           place at the next restart (exit code 3010). Needs administrator\n"
           L"                           rights. Until then every run exits 3010 and schedules nothing again.\n"
           L"  --log FILE       append the log to FILE (default: %TEMP%\\ArdvaneDeploy.log; for SYSTEM\n"
           L"                   %ProgramData%\\Ardvane\\Logs\\ArdvaneDeploy.log). A link, a file with other\n"
           L"                   names or another account's file is not written: a new file beside it is.\n"
           L"  --quiet          write nothing to the console but why the log cannot be written\n"
           L"                   (on standard error).\n"
           L"  --help           show this text.\n"
           L"\n"
           L"An installation whose files already match is left untouched. Each installation is\n"
           L"updated all or nothing. Before an install replaces files, they are kept (deflated) for\n"
           L"--undo: one earlier runtime per installation.\n"
           L"\n"
           L"Exit codes (with several installations: 0 only when all succeeded, else the first failure's):\n"
           L"     0  done, or already up to date\n"
           L"     1  --check: an installation does not match; --undo: a file the install put there\n"
           L"        has changed since (nothing was changed)\n"
           L"     2  no installation found, or a --folder without Quillmere.exe\n"
           L"     3  --undo: no earlier runtime is kept for an installation (nothing was changed)\n"
           L"     5  an installation is not writable by this account: not elevated (run it elevated, for\n"
           L"        example as SYSTEM), or, elevated or SYSTEM already, refused by the folder's permissions\n"
           L"        or a read-only file (the log says which)\n"
           L"    13  the embedded archive is damaged\n"
           L"    87  the command line is not understood\n"
           L"   112  not enough free space\n"
           L"  1603  any other failure (the installation is as it was, unless the log names a file\n"
           L"        that could not be put back: the next run puts it back first)\n"
           L"  1618  files in use, or another install of that folder is running (retry later)\n"
           L"  3010  --if-in-use restart: done at the next restart of Windows (a soft reboot); until then\n"
           L"        --check says \"does not match\"\n";
}

}  // namespace deploy

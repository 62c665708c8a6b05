// ArdvaneDeploy's command line and exit codes, as a deployment tool sees them.
#include "updater/deploy/command_line.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

using ardvane::Failure;
using deploy::ExitCode;
using deploy::InUse;
using deploy::Mode;
using deploy::Outcome;

// Shorthand for the rows below: a failure carries its kind in the outcome's failure member beside
// result, so one helper covers each Failure value the tables use.
Outcome Failed(Failure kind) { return Outcome::FailedWith(kind); }

// One accepted command line and the options it must give. The rows fill these fields by position,
// so a field added or moved here means changing the rows to match.
struct Accepted {
    const char* name;
    std::vector<std::wstring> args;
    Mode mode;
    std::vector<std::wstring> folders;
    InUse inUse;
    // 0 unless the policy is InUse::Wait. The largest value accepted is 86400; the table of
    // refusals holds 86401.
    unsigned waitSeconds;
    std::wstring log;
    bool quiet;
};

TEST(DeployCommandLine, AcceptedCommandLines) {
    // Options that take a value are tried both as two arguments and joined by an equals sign. In
    // --if-in-use=wait=60 only the first equals sign separates option from value: the value is
    // wait=60, giving InUse::Wait and 60 seconds. Splitting at the last one would fail that row.
    const Accepted cases[] = {
        {"nothing: install everywhere", {}, Mode::Install, {}, InUse::Fail, 0, L"", false},
        {"two folders, both forms",
         {L"--folder", L"C:\\A b", L"--folder=D:\\c\\"},
         Mode::Install,
         {L"C:\\A b", L"D:\\c\\"},
         InUse::Fail,
         0,
         L"",
         false},
        {"check", {L"--check"}, Mode::Check, {}, InUse::Fail, 0, L"", false},
        {"list with a folder", {L"--list", L"--folder", L"X"}, Mode::List, {L"X"}, InUse::Fail, 0, L"", false},
        {"undo with a folder", {L"--undo", L"--folder", L"X", L"--quiet"}, Mode::Undo, {L"X"}, InUse::Fail, 0, L"", true},
        {"undo waits as asked", {L"--if-in-use=wait=60", L"--undo"}, Mode::Undo, {}, InUse::Wait, 60, L"", false},
        {"check twice is still check", {L"--check", L"--check"}, Mode::Check, {}, InUse::Fail, 0, L"", false},
        {"wait", {L"--if-in-use", L"wait=30"}, Mode::Install, {}, InUse::Wait, 30, L"", false},
        {"wait a day", {L"--if-in-use=wait=86400"}, Mode::Install, {}, InUse::Wait, 86400, L"", false},
        {"close", {L"--if-in-use", L"close"}, Mode::Install, {}, InUse::Close, 0, L"", false},
        {"fail", {L"--if-in-use", L"fail"}, Mode::Install, {}, InUse::Fail, 0, L"", false},
        {"restart", {L"--if-in-use=restart"}, Mode::Install, {}, InUse::Restart, 0, L"", false},
        {"log and quiet",
         {L"--quiet", L"--log", L"C:\\logs\\deploy.log"},
         Mode::Install,
         {},
         InUse::Fail,
         0,
         L"C:\\logs\\deploy.log",
         true},
        {"help wins over anything", {L"--bogus", L"--help"}, Mode::Help, {}, InUse::Fail, 0, L"", false},
        {"/? is help", {L"/?"}, Mode::Help, {}, InUse::Fail, 0, L"", false},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        const deploy::Parsed parsed = deploy::ParseCommandLine(c.args);
        // An ASSERT, because the lines below dereference options; a refused row therefore ends the
        // test and the rows after it do not run. The message is narrowed character by character,
        // which is enough for ASCII text.
        ASSERT_TRUE(parsed.options.has_value()) << std::string(parsed.error.begin(), parsed.error.end());
        EXPECT_EQ(parsed.options->mode, c.mode);
        // For help only the mode is promised. With --bogus before --help, what the parser leaves
        // in the other options is not compared.
        if (c.mode == Mode::Help) continue;
        EXPECT_EQ(parsed.options->folders, c.folders);
        EXPECT_EQ(parsed.options->inUse, c.inUse);
        EXPECT_EQ(parsed.options->waitSeconds, c.waitSeconds);
        EXPECT_EQ(parsed.options->logFile, c.log);
        EXPECT_EQ(parsed.options->quiet, c.quiet);
    }
}

// One refused command line. The error text is searched for a fragment, so the wording around it
// may change without touching the table.
struct Refused {
    std::vector<std::wstring> args;
    std::wstring names;  // what the message must name
};

TEST(DeployCommandLine, RefusedCommandLinesNameTheirArgument) {
    // A value or argument that is not understood must come back in double quotes exactly as typed.
    // The rows also fix some limits: policies are case-sensitive (Close is refused), digits may
    // not be followed by other text (wait=1x), and an option is not taken as the value of the one
    // before it, so --folder followed by --check lacks its folder.
    const Refused cases[] = {
        {{L"--check", L"--list"}, L"--check and --list"},
        {{L"--undo", L"--check"}, L"--undo cannot be given with --check or --list"},
        {{L"--list", L"--undo"}, L"--undo cannot be given with --check or --list"},
        {{L"--undo=yes"}, L"\"--undo=yes\""},
        {{L"--folder"}, L"--folder needs"},
        {{L"--folder="}, L"--folder needs"},
        {{L"--folder", L"--check"}, L"--folder needs"},
        {{L"--folders", L"X"}, L"\"--folders\""},
        {{L"C:\\Quillmere"}, L"\"C:\\Quillmere\""},
        {{L"--if-in-use", L"kill"}, L"\"kill\""},
        {{L"--if-in-use", L"wait"}, L"\"wait\""},
        {{L"--if-in-use", L"wait=-1"}, L"\"wait=-1\""},
        {{L"--if-in-use", L"wait=86401"}, L"\"wait=86401\""},
        {{L"--if-in-use", L"wait=1x"}, L"\"wait=1x\""},
        {{L"--if-in-use", L"Close"}, L"\"Close\""},
        {{L"--if-in-use"}, L"--if-in-use needs"},
        {{L"--if-in-use", L"fail", L"--if-in-use", L"close"}, L"--if-in-use is given twice"},
        {{L"--log"}, L"--log needs"},
        {{L"--log", L"a", L"--log", L"b"}, L"--log is given twice"},
        {{L"-check"}, L"\"-check\""},
        // What the system makes of --folder "C:\Quillmere\" --check: one argument.
        {{L"--folder", L"C:\\Quillmere\" --check"}, L"holds a double quote"},
        {{L"--log", L"C:\\logs\" --quiet"}, L"holds a double quote"},
    };
    for (const Refused& c : cases) {
        const deploy::Parsed parsed = deploy::ParseCommandLine(c.args);
        SCOPED_TRACE(std::string(c.names.begin(), c.names.end()));
        // EXPECT is enough here: nothing below reads options, so a row that is wrongly accepted
        // still has its message checked and the remaining rows still run.
        EXPECT_FALSE(parsed.options.has_value());
        EXPECT_NE(parsed.error.find(c.names), std::wstring::npos) << std::string(parsed.error.begin(), parsed.error.end());
    }
}

TEST(DeployExitCodes, EachOutcomeHasItsCode) {
    struct Case {
        Outcome outcome;
        // The code depends on the mode too: DoesNotMatch is 1 for Check but 0 for List, which only
        // reports.
        Mode mode;
        // A plain number rather than an ExitCode name, so that renumbering the enum fails here.
        // Deployment tools see the number, not the name.
        int code;
    };
    // Several outcomes share a code on purpose: Other, ForeignJournal and RollbackIncomplete give
    // 1603, InUse and FolderBusy 1618, Scheduled and RestartPending 3010.
    const Case cases[] = {
        {Outcome::Installed, Mode::Install, 0},
        {Outcome::UpToDate, Mode::Install, 0},
        {Outcome::Matches, Mode::Check, 0},
        {Outcome::DoesNotMatch, Mode::Check, 1},
        {Outcome::DoesNotMatch, Mode::List, 0},
        {Outcome::NoHost, Mode::Install, 2},
        {Outcome::NoHost, Mode::Check, 2},
        {Failed(Failure::NotWritable), Mode::Install, 5},
        {Failed(Failure::ArchiveDamaged), Mode::Install, 13},
        {Failed(Failure::NoRoom), Mode::Install, 112},
        {Failed(Failure::Other), Mode::Install, 1603},
        {Failed(Failure::ForeignJournal), Mode::Install, 1603},
        {Failed(Failure::RollbackIncomplete), Mode::Install, 1603},
        {Failed(Failure::InUse), Mode::Install, 1618},
        {Failed(Failure::FolderBusy), Mode::Install, 1618},
        {Outcome::Scheduled, Mode::Install, 3010},
        {Failed(Failure::RestartPending), Mode::Install, 3010},
        {Outcome::Undone, Mode::Undo, 0},
        {Outcome::Changed, Mode::Undo, 1},
        {Outcome::NoHost, Mode::Undo, 2},
        {Outcome::NothingKept, Mode::Undo, 3},
        {Failed(Failure::InUse), Mode::Undo, 1618},
        {Failed(Failure::RollbackIncomplete), Mode::Undo, 1603},
    };
    for (const Case& c : cases) {
        // Packs the two enum values into one number to identify the row: result 2 with failure 3
        // would print 203. The mode is not in it, so the rows for one outcome in different modes
        // print the same trace.
        SCOPED_TRACE(static_cast<int>(c.outcome.result) * 100 + static_cast<int>(c.outcome.failure));
        EXPECT_EQ(static_cast<int>(deploy::ExitCodeOf(c.outcome, c.mode)), c.code);
    }
}

// The order of the outcomes decides between failures, not how serious they are: InUse before
// NoRoom gives Busy, and the same two swapped give NoRoom.
TEST(DeployExitCodes, SeveralTargetsGiveZeroOnlyWhenAllSucceededElseTheFirstFailure) {
    struct Case {
        std::vector<Outcome> outcomes;
        Mode mode;
        ExitCode code;
    };
    // An empty list is NotFound, not success, so a run that found no installation cannot pass for
    // a finished one. A scheduled restart gives way to a failure on either side of it: Scheduled
    // then InUse is Busy, and NoRoom then Scheduled is NoRoom.
    const Case cases[] = {
        {{}, Mode::Install, ExitCode::NotFound},
        {{}, Mode::Check, ExitCode::NotFound},
        {{Outcome::Installed, Outcome::UpToDate}, Mode::Install, ExitCode::Success},
        {{Outcome::Installed, Failed(Failure::InUse), Failed(Failure::NoRoom)}, Mode::Install, ExitCode::Busy},
        {{Failed(Failure::NoRoom), Failed(Failure::InUse)}, Mode::Install, ExitCode::NoRoom},
        {{Outcome::Matches, Outcome::DoesNotMatch, Outcome::NoHost}, Mode::Check, ExitCode::Mismatch},
        {{Outcome::NoHost, Outcome::DoesNotMatch}, Mode::Check, ExitCode::NotFound},
        {{Outcome::Matches, Outcome::DoesNotMatch}, Mode::List, ExitCode::Success},
        // A restart finishes the work: not a failure, but not done either.
        {{Outcome::Installed, Outcome::Scheduled, Outcome::UpToDate}, Mode::Install, ExitCode::RestartNeeded},
        {{Outcome::Scheduled, Failed(Failure::InUse)}, Mode::Install, ExitCode::Busy},
        {{Failed(Failure::NoRoom), Outcome::Scheduled}, Mode::Install, ExitCode::NoRoom},
        {{Outcome::Undone, Outcome::NothingKept, Outcome::Changed}, Mode::Undo, ExitCode::NothingKept},
    };
    for (const Case& c : cases) EXPECT_EQ(deploy::OverallExitCode(c.outcomes, c.mode), c.code);
}

// Exit code 5's advice fits the account: "run it elevated" only to one that is not, and to
// one that is elevated or SYSTEM already, what can still stop it.
TEST(DeployNotWritable, AdvisesWhatTheRunningAccountCanStillDo) {
    using deploy::Account;
    const struct {
        Account account;
        // Also true for Unknown, whose advice has to cover both possibilities: it suggests
        // elevation and names the folder's permissions in case the account is elevated already.
        bool toElevate;      // tells it to run elevated
        const wchar_t* why;  // what it names as the cause
    } cases[] = {
        {Account::NotElevated, true, L"not elevated"},
        {Account::Elevated, false, L"elevated already: the folder's permissions"},
        {Account::System, false, L"SYSTEM already: the folder's permissions"},
        {Account::Unknown, true, L"if it is already, the folder's permissions"},
    };
    for (const auto& c : cases) {
        const std::wstring advice = deploy::NotWritableAdvice(c.account);
        SCOPED_TRACE(std::string(advice.begin(), advice.end()));
        // Comparing with the flag checks both directions: the phrase must be present where
        // toElevate is true and absent for Elevated and System.
        EXPECT_EQ(advice.find(L"run ArdvaneDeploy elevated") != std::wstring::npos, c.toElevate);
        EXPECT_NE(advice.find(c.why), std::wstring::npos);
    }
}

TEST(DeployUsage, ListsEveryOptionAndExitCode) {
    const std::wstring usage = deploy::Usage();
    // The spaces around the numbers are part of the search. They keep a short code from being
    // found inside a longer one: a 1 with a space after it does not occur in 112. Changing how
    // Usage aligns its column of codes can therefore fail this test.
    for (const wchar_t* word : {L"--folder", L"--check", L"--list",  L"--undo",  L"--if-in-use", L"wait=SECONDS", L"--log",
                                L"--quiet",  L"--help",  L"restart", L"  3010 ", L"   87 ",      L"  1603 ",      L"  1618 ",
                                L"   112 ",  L"    13 ", L"     5 ", L"     3 ", L"     2 ",     L"     1 ",      L"     0 "})
        EXPECT_NE(usage.find(word), std::wstring::npos) << std::string(word, word + wcslen(word));
}

}  // namespace

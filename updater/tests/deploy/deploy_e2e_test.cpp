// ArdvaneDeploy.exe as a deployment tool runs it: real folders, real processes, the exit
// code, the console and the log.
#include "testsupport/folder_snapshot.h"

#include "updater/core/installation_search.h"
#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/zip_extract.h"

#include "common/win/unique.h"
#include "common/win/utf8.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using testsupport::Capture;
using testsupport::ReadFileBytes;
using testsupport::Snapshot;
using testsupport::TempFolder;
using testsupport::WindowsPath;

const std::wstring& DeployExe() {
    static const std::wstring path = WindowsPath(ARDVANE_DEPLOY_EXE);
    return path;
}

std::wstring Wide(const std::string& utf8) {
    std::wstring w = win::FromUtf8Lenient(utf8);
    for (wchar_t& c : w) c = c == L'/' ? L'\\' : c;
    return w;
}

std::string Narrow(const std::wstring& w) { return win::ToUtf8Lenient(w); }

// The archive a program carries, as bytes.
std::string EmbeddedArchive(const std::wstring& exe) {
    win::UniqueModule module(LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module) return {};
    HRSRC info = FindResourceW(module.get(), L"CHROME_ZIP_FILES", MAKEINTRESOURCEW(10));
    HGLOBAL data = info ? LoadResource(module.get(), info) : nullptr;
    if (!data) return {};
    return std::string(static_cast<const char*>(LockResource(data)), SizeofResource(module.get(), info));
}

const std::string& Archive() {
    static const std::string archive = EmbeddedArchive(DeployExe());
    return archive;
}

std::vector<zip::Entry> Entries() {
    const std::string& a = Archive();
    return zip::ReadCentralDirectory({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()});
}

// Every entry of the archive is in the folder with its exact content.
void ExpectInstalled(const std::wstring& folder) {
    for (const zip::Entry& e : Entries()) {
        if (e.IsFolder()) continue;
        const std::string bytes = ReadFileBytes(folder + Wide(e.name));
        EXPECT_EQ(bytes.size(), e.size) << e.name;
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())), e.crc32) << e.name;
    }
}

// A file that others may still hold open for writing: wine's services, started on demand by
// the program, inherit its standard output and keep it open.
std::string ReadShared(const std::wstring& path) {
    win::UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (!f) return "<unreadable>";
    std::string s(GetFileSize(f.get(), nullptr), '\0');
    DWORD read = 0;
    if (!s.empty() && !ReadFile(f.get(), s.data(), static_cast<DWORD>(s.size()), &read, nullptr)) return "<unreadable>";
    return s;
}

struct Ran {
    DWORD code = 0;
    std::string output;  // what it wrote to its standard output (a file, not a console: UTF-8)
};

// Runs the program with `args` and waits for it; its output goes to a file in `scratch`.
Ran Deploy(const std::wstring& args, const std::wstring& scratch, const std::wstring& exe = DeployExe()) {
    const std::wstring outPath = scratch + L"console.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    win::UniqueHandle out(CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                      CREATE_ALWAYS, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = out.get();
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + exe + L"\" " + args;
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
        return {DWORD(-1), "cannot start"};
    win::UniqueHandle processHandle(process.hProcess), thread(process.hThread);
    // A hung program is ended here, well within ctest's limit, so that it cannot outlive its
    // test and hold the folders the next test makes.
    if (WaitForSingleObject(process.hProcess, 600000) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
        ADD_FAILURE() << "ArdvaneDeploy " << std::string(args.begin(), args.end()) << " hung for 10 minutes and was ended";
        return {DWORD(-1), "hung"};
    }
    Ran run;
    GetExitCodeProcess(process.hProcess, &run.code);
    out.reset();
    run.output = ReadShared(outPath);
    return run;
}

// As the log quotes a path.
std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

// One argument on a command line: quoted, a final backslash doubled so that it does not
// escape the closing quote.
std::wstring Arg(const std::wstring& s) { return L"\"" + s + (!s.empty() && s.back() == L'\\' ? L"\\" : L"") + L"\""; }

// An installation: the host, a user's file, an older runtime library and locale.
std::wstring MakeInstallation(const std::wstring& folder) {
    EXPECT_TRUE(testsupport::MakeFolders(folder + L"locales"));
    EXPECT_TRUE(testsupport::WriteFileBytes(folder + L"Quillmere.exe", "host"));
    EXPECT_TRUE(testsupport::WriteFileBytes(folder + L"readme.txt", "the user's notes"));
    EXPECT_TRUE(testsupport::WriteFileBytes(folder + L"libcef.dll", "old runtime"));
    EXPECT_TRUE(testsupport::WriteFileBytes(folder + L"locales\\en-US.pak", "old locale"));
    return folder;
}

ULONGLONG FolderWriteTime(const std::wstring& folder) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &data);
    return (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

class Deployment : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(Archive().empty()) << "no archive in " << Narrow(DeployExe()); }
    std::wstring Log() const { return temp_ / L"deploy.log"; }
    std::wstring LogArg() const { return L" --log " + Arg(Log()); }
    TempFolder temp_{L"ardvane-deploy"};
};

TEST_F(Deployment, CarriesTheSameArchiveAsTheUpdater) { EXPECT_EQ(Archive(), EmbeddedArchive(WindowsPath(ARDVANE_EXE))); }

TEST_F(Deployment, CheckBeforeAndAfterAnInstallAndASecondRunWritesNothing) {
    const std::wstring dest = MakeInstallation(temp_ / L"Quillmere 2022\\");
    const Snapshot before = Capture(dest);
    const std::wstring folderArg = L" --folder " + Arg(dest) + LogArg();

    EXPECT_EQ(Deploy(L"--check" + folderArg, temp_.path()).code, 1u);
    EXPECT_EQ(Capture(dest), before) << "--check wrote into the folder";

    EXPECT_EQ(Deploy(folderArg, temp_.path()).code, 0u);
    ExpectInstalled(dest);
    EXPECT_EQ(ReadFileBytes(dest + L"readme.txt"), "the user's notes");
    EXPECT_EQ(Deploy(L"--check" + folderArg, temp_.path()).code, 0u);

    // Not a lock, not a journal, not a time stamp: the folder is not touched at all.
    const Snapshot installed = Capture(dest);
    const ULONGLONG folderTime = FolderWriteTime(dest);
    Sleep(1100);
    const Ran again = Deploy(folderArg, temp_.path());
    EXPECT_EQ(again.code, 0u);
    EXPECT_EQ(Capture(dest), installed);
    EXPECT_EQ(FolderWriteTime(dest), folderTime);
    EXPECT_NE(again.output.find("already up to date; nothing written"), std::string::npos) << again.output;
}

TEST_F(Deployment, TwoFoldersInOneRunEachAllOrNothing) {
    const std::wstring one = MakeInstallation(temp_ / L"one\\"), two = MakeInstallation(temp_ / L"two\\");
    EXPECT_EQ(Deploy(L"--folder " + Arg(one) + L" --folder " + Arg(two) + LogArg(), temp_.path()).code, 0u);
    ExpectInstalled(one);
    ExpectInstalled(two);

    // A refused first target does not keep the second from being installed; the first
    // failure's code is the run's.
    const std::wstring empty = temp_ / L"no host\\", three = MakeInstallation(temp_ / L"three\\");
    ASSERT_TRUE(testsupport::MakeFolders(empty));
    const Ran run = Deploy(L"--folder " + Arg(empty) + L" --folder " + Arg(three) + LogArg(), temp_.path());
    EXPECT_EQ(run.code, 2u);
    ExpectInstalled(three);
    EXPECT_EQ(testsupport::ListFolder(empty), std::vector<std::wstring>{});
}

// A copy of the program whose embedded archive is `archive` instead.
std::wstring DeployCarrying(const std::wstring& folder, const std::string& archive) {
    const std::wstring copy = folder + L"ArdvaneDeploy.exe";
    if (!CopyFileW(DeployExe().c_str(), copy.c_str(), FALSE)) return {};
    HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
    if (!update) return {};
    UpdateResourceW(update, MAKEINTRESOURCEW(10), L"CHROME_ZIP_FILES", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                    const_cast<char*>(archive.data()), static_cast<DWORD>(archive.size()));
    return EndUpdateResourceW(update, FALSE) ? copy : std::wstring();
}

// The archive with one byte of its first entry's compressed data changed: every header
// still reads, the entry's CRC-32 no longer matches.
std::string WithDamagedEntry(std::string archive) {
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(archive[at]) | static_cast<unsigned char>(archive[at + 1]) << 8);
    };
    archive[30 + u16(26) + u16(28)] ^= 0x55;
    return archive;
}

enum class Fault { NoHost, BadCommandLine, ReadOnly, FileForFolder, ArchiveCut, EntryDamaged, FolderBusy };

struct RefusedCase {
    const char* name;
    Fault fault;
    DWORD code;
    std::string logged;  // a line of the log must hold this
};

TEST_F(Deployment, EachRefusalHasItsExitCodeAndLeavesTheTargetAsItWas) {
    const RefusedCase cases[] = {
        {"a folder without the host", Fault::NoHost, 2, "holds no Quillmere.exe"},
        {"a command line it does not understand", Fault::BadCommandLine, 87, "Refused: --if-in-use takes fail"},
        {"a read-only runtime library: not writable", Fault::ReadOnly, 5, "read-only"},
        {"a file where the archive has a folder: another failure", Fault::FileForFolder, 1603, "failed: Cannot create folder"},
        {"an embedded archive cut short", Fault::ArchiveCut, 13, "The embedded archive is damaged"},
        {"an embedded archive with a damaged entry", Fault::EntryDamaged, 13, "damaged"},
        {"another install of the folder running", Fault::FolderBusy, 1618, "another updater is installing into this folder"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder work(L"ardvane-deploy-case");
        const std::wstring dest = MakeInstallation(work / L"Quillmere\\");
        std::wstring exe = DeployExe(), args = L"--folder " + Arg(dest);
        std::optional<zip::FolderLock> otherInstall;
        switch (c.fault) {
        case Fault::NoHost: DeleteFileW((dest + L"Quillmere.exe").c_str()); break;
        case Fault::BadCommandLine: args += L" --if-in-use sometimes"; break;
        case Fault::ReadOnly: SetFileAttributesW((dest + L"libcef.dll").c_str(), FILE_ATTRIBUTE_READONLY); break;
        case Fault::FileForFolder:
            ASSERT_TRUE(testsupport::RemoveTree(dest + L"locales"));
            ASSERT_TRUE(testsupport::WriteFileBytes(dest + L"locales", "a file, not a folder"));
            break;
        case Fault::ArchiveCut: exe = DeployCarrying(work.path(), Archive().substr(0, Archive().size() / 2)); break;
        case Fault::EntryDamaged: exe = DeployCarrying(work.path(), WithDamagedEntry(Archive())); break;
        case Fault::FolderBusy: otherInstall.emplace(dest); break;
        }
        ASSERT_FALSE(exe.empty());
        const Snapshot before = Capture(dest);
        const std::wstring log = work / L"deploy.log";
        const Ran run = Deploy(args + L" --quiet --log " + Arg(log), work.path(), exe);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(Capture(dest), before);
        // A command line it does not understand says so on the console (and in the default
        // log), whatever it asked of either.
        const bool refused = c.fault == Fault::BadCommandLine;
        if (!refused) {
            EXPECT_EQ(run.output, "");
        }
        const std::string logged = refused ? run.output : ReadShared(log);
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        EXPECT_NE(logged.find("Exit code " + std::to_string(c.code)), std::string::npos) << logged;
    }
}

TEST_F(Deployment, TheLogHasOneTimedUtf8LinePerStep) {
    const std::wstring dest = MakeInstallation(temp_ / L"Quillm\u00e8re \u00e9t\u00e9\\");
    const Ran run = Deploy(L"--folder " + Arg(dest) + LogArg(), temp_.path());
    ASSERT_EQ(run.code, 0u);
    const std::string log = ReadShared(Log());
    const std::string folder = Narrow(dest);
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z  )");
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(log.substr(at, end - at));
    const std::vector<std::string> expected = {
        "ArdvaneDeploy 1.0.0.0, browser runtime 107.1.11",
        "Command line: ",
        "User: ",
        "Target: \"" + folder + "\"",
        "\"" + folder + "\": installing the runtime 107.1.11",
        "\"" + folder + "\": installed",
        "Exit code 0",
    };
    ASSERT_EQ(lines.size(), expected.size()) << log;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_search(lines[i], stamp)) << lines[i];
        EXPECT_EQ(lines[i].substr(26, expected[i].size()), expected[i]);
    }
    EXPECT_NE(lines[1].find("--folder"), std::string::npos);
    EXPECT_TRUE(lines[2].find(", elevated") != std::string::npos || lines[2].find(", not elevated") != std::string::npos) << lines[2];
    // The console got the same lines (here a file, so no percentage).
    EXPECT_EQ(run.output, log);

    // A second run appends.
    EXPECT_EQ(Deploy(L"--quiet --folder " + Arg(dest) + LogArg(), temp_.path()).output, "");
    EXPECT_EQ(ReadShared(Log()).compare(0, log.size(), log), 0);
    EXPECT_GT(ReadShared(Log()).size(), log.size());
}

// The names in `folder` shaped as the fresh log the program writes beside a refused one:
// "<stem>-<16 hex digits><extension>".
std::vector<std::wstring> FreshLogs(const std::wstring& folder, const std::wstring& stem, const std::wstring& extension) {
    std::vector<std::wstring> found;
    const std::wregex shape(stem + L"-[0-9a-f]{16}" + std::regex_replace(extension, std::wregex(LR"(\.)"), LR"(\.)"));
    for (const std::wstring& name : testsupport::ListFolder(folder))
        if (std::regex_match(name, shape)) found.push_back(name);
    return found;
}

// A run as SYSTEM or elevated, pointed (by --log, or by its default in %TEMP%) at a log that
// another account has prepared: it must not append to the file behind a link, a hard link's
// other name, or another account's file. The log goes to a fresh file beside it, and
// standard error says so even with --quiet.
struct PlantedLog {
    const char* name;
    const wchar_t* logName;  // in the case's folder
    bool byDefault;          // the default log: %TEMP% is the case's folder
    const char* why;
    const wchar_t* guarded;  // the file, in the case's folder, that must stay as it is
    // Prepares the case's folder, when the fixture has not.
    std::function<bool(const std::wstring& folder)> plant;
};

void ExpectLogRefused(const PlantedLog& c, const std::wstring& folder) {
    SCOPED_TRACE(c.name);
    if (c.plant) {
        ASSERT_TRUE(c.plant(folder));
    }
    const std::wstring log = folder + c.logName, guarded = folder + c.guarded;
    const std::string content = ReadFileBytes(guarded);
    ASSERT_NE(content, "<unreadable>");
    const std::wstring dest = MakeInstallation(folder + L"Quillmere\\");
    std::wstring args = L"--check --quiet --folder " + Arg(dest);
    if (!c.byDefault) args += L" --log " + Arg(log);
    const Ran run = Deploy(args, folder);
    EXPECT_EQ(run.code, 1u) << "the run goes on";
    EXPECT_EQ(ReadFileBytes(guarded), content);
    const std::wstring name(c.logName);
    const std::vector<std::wstring> fresh = FreshLogs(folder, name.substr(0, name.rfind(L'.')), name.substr(name.rfind(L'.')));
    ASSERT_EQ(fresh.size(), 1u) << run.output;
    const std::string said = "ArdvaneDeploy: The log \"" + Narrow(log) + "\" is not written: it " + c.why + "; this run's log is \"" +
                             Narrow(folder + fresh[0]) + "\"\r\n";
    EXPECT_EQ(run.output, said) << "on standard error alone";
    const std::string written = ReadShared(folder + fresh[0]);
    EXPECT_NE(written.find(said.substr(15, said.size() - 17)), std::string::npos) << written;
    EXPECT_NE(written.find("Exit code 1"), std::string::npos) << written;
}

// The run's %TEMP% is `folder` while it lives.
class TempRedirect {
public:
    explicit TempRedirect(const std::wstring& folder) {
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            wchar_t value[MAX_PATH] = {};
            const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
            saved_.emplace_back(name, n ? std::optional<std::wstring>(value) : std::nullopt);
            SetEnvironmentVariableW(name, folder.c_str());
        }
    }
    ~TempRedirect() {
        for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }

private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// The log named a second name of victim.txt.
std::function<bool(const std::wstring&)> HardLinkAs(const wchar_t* logName) {
    return [logName](const std::wstring& folder) {
        return testsupport::WriteFileBytes(folder + L"victim.txt", "the victim's own content") &&
               CreateHardLinkW((folder + logName).c_str(), (folder + L"victim.txt").c_str(), nullptr);
    };
}

TEST_F(Deployment, TheLogIsNeverWrittenThroughAHardLink) {
    const PlantedLog cases[] = {
        {"--log: a hard link of another file", L"deploy.log", false, "has more than one name (a hard link)", L"victim.txt",
         HardLinkAs(L"deploy.log")},
        {"the default log: a hard link of another file", L"ArdvaneDeploy.log", true, "has more than one name (a hard link)", L"victim.txt",
         HardLinkAs(L"ArdvaneDeploy.log")},
    };
    for (const PlantedLog& c : cases) {
        TempFolder work(L"ardvane-deploy-log");
        const TempRedirect temp(work.path());
        ExpectLogRefused(c, work.path());
    }
}

// What only the Unix side of the prefix can make (testsupport/unix_fixture.sh log-links):
// symbolic links, and a file of another Unix user, which wine shows as another account's.
TEST_F(Deployment, TheLogIsNeverWrittenThroughASymbolicLinkOrIntoAnotherAccountsFile) {
    const wchar_t* fixture = _wgetenv(L"ARDVANE_LOG_LINK_FIXTURE");
    ASSERT_NE(fixture, nullptr) << "run through testsupport/unix_fixture.sh log-links";
    struct InFolder {
        const wchar_t* folder;
        PlantedLog planted;
    } cases[] = {
        {L"named", {"--log: a symbolic link to another file", L"deploy.log", false, "is a link", L"victim.txt", {}}},
        {L"default", {"the default log: a symbolic link to another file", L"ArdvaneDeploy.log", true, "is a link", L"victim.txt", {}}},
        {L"other", {"--log: a file of another account", L"deploy.log", false, "belongs to another account", L"deploy.log", {}}},
    };
    for (const InFolder& c : cases) {
        const std::wstring folder = std::wstring(fixture) + L"\\" + c.folder + L"\\";
        const TempRedirect temp(folder);
        ExpectLogRefused(c.planted, folder);
    }
    // A link to a file not yet there: nothing is created behind it.
    const std::wstring folder = std::wstring(fixture) + L"\\dangling\\";
    const std::wstring dest = MakeInstallation(folder + L"Quillmere\\");
    const Ran run = Deploy(L"--check --quiet --folder " + Arg(dest) + L" --log " + Arg(folder + L"deploy.log"), folder);
    EXPECT_EQ(run.code, 1u);
    EXPECT_FALSE(testsupport::Exists(folder + L"absent.txt")) << "created through the link";
    EXPECT_EQ(run.output.rfind("ArdvaneDeploy: ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("deploy.log\""), std::string::npos) << run.output;
}

// A log that cannot be opened at all: the run goes on, and standard error says why even
// with --quiet.
TEST_F(Deployment, ALogThatCannotBeWrittenIsSaidOnStandardError) {
    const std::wstring dest = MakeInstallation(temp_ / L"Quillmere\\");
    const std::wstring log = temp_ / L"no such folder\\deploy.log";
    const Ran run = Deploy(L"--check --quiet --folder " + Arg(dest) + L" --log " + Arg(log), temp_.path());
    EXPECT_EQ(run.code, 1u);
    EXPECT_EQ(run.output.rfind("ArdvaneDeploy: Cannot write the log \"" + Narrow(log) + "\": ", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

// The search roots are the product's fixed ones; the test adds an installation below the
// second root of this prefix's own "Program Files (x86)" and takes it away again.
TEST_F(Deployment, WithoutFoldersItTakesTheInstallationsTheWindowWouldFind) {
    const std::wstring root = std::wstring(ardvane::kSearchRoots[1]) + L"\\";
    const std::wstring programFiles = root.substr(0, root.rfind(L'\\', root.size() - 2) + 1);
    if (GetFileAttributesW(programFiles.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no Program Files (x86) in this prefix";
    if (ardvane::FindHostExecutables().empty()) {
        const Ran none = Deploy(L"--check" + LogArg(), temp_.path());
        EXPECT_EQ(none.code, 2u);
        EXPECT_NE(none.output.find("No installation found"), std::string::npos) << none.output;
    }
    const bool madeRoot = GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES;
    const std::wstring dest = MakeInstallation(root + L"deploy-test-" + std::to_wstring(GetCurrentProcessId()) + L"\\");
    const Snapshot before = Capture(dest);
    const Ran list = Deploy(L"--list" + LogArg(), temp_.path());
    const Snapshot after = Capture(dest);
    testsupport::RemoveTree(madeRoot ? root : dest);
    const std::string quoted = Narrow(Quote(dest));
    EXPECT_EQ(list.code, 0u);
    EXPECT_NE(list.output.find("Target: " + quoted), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(quoted + ": does not match"), std::string::npos) << list.output;
    EXPECT_EQ(after, before);
}

// A program holding the runtime library open without sharing, started from inside the
// installation as the host runs; ended by the test whatever happened.
class Holder {
public:
    Holder(const std::wstring& folder, bool window, DWORD releaseMs) {
        const std::wstring exe = folder + L"holder.exe";
        if (!CopyFileW(WindowsPath(ARDVANE_DEPLOY_HOLDER).c_str(), exe.c_str(), FALSE)) return;
        const std::wstring event =
            L"ArdvaneDeployHolder" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
        win::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
        std::wstring command = Arg(exe) + L" " + Arg(folder + L"libcef.dll") + L" " + event + (window ? L" window " : L" nowindow ") +
                               std::to_wstring(releaseMs);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &info)) return;
        process_.reset(info.hProcess);
        CloseHandle(info.hThread);
        HANDLE both[] = {ready.get(), process_.get()};
        held_ = WaitForMultipleObjects(2, both, FALSE, 120000) == WAIT_OBJECT_0;
    }
    ~Holder() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 1);
        if (process_) WaitForSingleObject(process_.get(), 10000);
    }
    bool held() const { return held_; }
    bool running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

private:
    win::UniqueHandle process_;
    bool held_ = false;
};

struct InUseCase {
    const char* name;
    const wchar_t* policy;
    bool window;
    DWORD releaseMs;  // 0: never
    DWORD code;
    const char* logged;
};

TEST_F(Deployment, FilesInUseAreHandledAsAsked) {
    const InUseCase cases[] = {
        {"the default refuses and leaves the folder", L"", false, 0, 1618, "failed: Cannot replace"},
        {"wait: released in time", L"--if-in-use wait=120", false, 15000, 0, "; waiting up to 120 s"},
        {"wait: not released in time", L"--if-in-use wait=2", false, 0, 1618, "failed: Cannot replace"},
        {"close: a program with a window is asked", L"--if-in-use close", true, 0, 0, "to close its window"},
        {"close: a program without a window is ended", L"--if-in-use close", false, 0, 0, "by force: it has no window to close"},
    };
    for (const InUseCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder work(L"ardvane-deploy-inuse");
        const std::wstring dest = MakeInstallation(work / L"Quillmere\\");
        const Holder holder(dest, c.window, c.releaseMs);
        ASSERT_TRUE(holder.held());
        const Snapshot before = Capture(dest);
        const Ran run = Deploy(L"--folder " + Arg(dest) + L" " + c.policy + L" --log " + Arg(work / L"deploy.log"), work.path());
        EXPECT_EQ(run.code, c.code) << run.output;
        EXPECT_NE(run.output.find(c.logged), std::string::npos) << run.output;
        if (c.code == 0) {
            ExpectInstalled(dest);
        } else {
            EXPECT_EQ(Capture(dest), before);
            EXPECT_TRUE(holder.running()) << "nothing is closed unless asked";
        }
    }
}

}  // namespace

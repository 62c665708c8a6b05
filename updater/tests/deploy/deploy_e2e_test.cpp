// ArdvaneDeploy.exe as a deployment tool runs it: real folders, real processes, the exit
// code, the console and the log.
#include "testsupport/folder_snapshot.h"
#include "testsupport/pending_renames.h"

#include "updater/core/installation_search.h"
#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/zip_extract.h"

#include "common/win/unique.h"
#include "common/win/utf8.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>

#include <winsvc.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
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

// Starts `exe` with `arguments` and creation `flags`, its standard output and error going
// to `out` (inherited); the process, or none when it cannot be started.
win::UniqueHandle StartWithOutputTo(const std::wstring& exe, const std::wstring& arguments, HANDLE out, DWORD flags) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = out;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &process)) return {};
    CloseHandle(process.hThread);
    return win::UniqueHandle(process.hProcess);
}

// The same without a console, the output going to the file `outPath`.
win::UniqueHandle StartWithOutputIn(const std::wstring& exe, const std::wstring& arguments, const std::wstring& outPath) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    win::UniqueHandle out(CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                      CREATE_ALWAYS, 0, nullptr));
    return StartWithOutputTo(exe, arguments, out.get(), CREATE_NO_WINDOW);
}

// Waits for the program started into `outPath` and gives its exit code and output. When
// `seen` appears in the output, `then` runs once, while the program still runs: how a case
// acts on what the program says it is doing rather than after a guessed delay.
Ran Finish(const win::UniqueHandle& process, const std::wstring& args, const std::wstring& outPath, const std::string& seen = {},
           const std::function<void()>& then = {}) {
    // A hung program is ended here, well within ctest's limit, so that it cannot outlive its
    // test and hold the folders the next test makes.
    const ULONGLONG start = GetTickCount64();
    bool acted = !then;
    DWORD waited = WAIT_TIMEOUT;
    while (waited == WAIT_TIMEOUT && GetTickCount64() - start < 600000) {
        if (!acted && ReadShared(outPath).find(seen) != std::string::npos) {
            then();
            acted = true;
        }
        waited = WaitForSingleObject(process.get(), acted ? 1000 : 50);
    }
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 10000);
        ADD_FAILURE() << "ArdvaneDeploy " << std::string(args.begin(), args.end()) << " hung for 10 minutes and was ended";
        return {DWORD(-1), "hung"};
    }
    Ran run;
    GetExitCodeProcess(process.get(), &run.code);
    run.output = ReadShared(outPath);
    return run;
}

// Runs the program with `args` and waits for it; its output goes to a file in `scratch`.
Ran Deploy(const std::wstring& args, const std::wstring& scratch, const std::wstring& exe = DeployExe()) {
    const std::wstring outPath = scratch + L"console.txt";
    const win::UniqueHandle process = StartWithOutputIn(exe, args, outPath);
    if (!process) return {DWORD(-1), "cannot start"};
    return Finish(process, args, outPath);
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

// A folder of 240 characters, which the run's work names take beyond MAX_PATH: checked,
// installed, and then it matches. (Wine takes plain long paths too; that each path reaches
// the file functions in extended-length form is the extractor's and the search's tests'.)
TEST_F(Deployment, AFolderOf240CharactersIsInstalledAndThenMatches) {
    std::wstring folder = temp_.path();
    while (folder.size() < 240) folder += std::wstring(240 - folder.size() > 101 ? 80 : 240 - folder.size() - 1, L'q') + L'\\';
    ASSERT_EQ(folder.size(), 240u);
    const std::wstring dest = MakeInstallation(folder);
    const std::wstring folderArg = L" --folder " + Arg(dest) + LogArg();
    EXPECT_EQ(Deploy(L"--check" + folderArg, temp_.path()).code, 1u);
    const Ran run = Deploy(folderArg, temp_.path());
    EXPECT_EQ(run.code, 0u) << run.output;
    ExpectInstalled(dest);
    EXPECT_EQ(Deploy(L"--check" + folderArg, temp_.path()).code, 0u);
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
    // The system's error number the "failed:" line gives beside the system's text, in the
    // one form an administrator searches logs from PCs of every language for; "": none.
    std::string number = "";
};

// Whether this process's account is elevated: the deployment program run from here is too.
bool Elevated() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    const win::UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
}

// The log's lines that hold `part`.
std::vector<std::string> LinesWith(const std::string& log, const std::string& part) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
        end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        if (log.substr(at, end - at).find(part) != std::string::npos) lines.push_back(log.substr(at, end - at));
    }
    return lines;
}

TEST_F(Deployment, EachRefusalHasItsExitCodeAndLeavesTheTargetAsItWas) {
    const RefusedCase cases[] = {
        {"a folder without the host", Fault::NoHost, 2, "holds no Quillmere.exe"},
        {"a command line it does not understand", Fault::BadCommandLine, 87, "Refused: --if-in-use takes fail"},
        {"a read-only runtime library: not writable", Fault::ReadOnly, 5, "read-only", "(error 5, 0x00000005)"},
        {"a file where the archive has a folder: another failure", Fault::FileForFolder, 1603, "failed: Cannot create folder",
         "(error 267, 0x0000010B)"},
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
        if (!c.number.empty()) {
            const std::vector<std::string> failed = LinesWith(logged, "\": failed: ");
            ASSERT_EQ(failed.size(), 1u) << logged;
            EXPECT_NE(failed[0].find(c.number), std::string::npos) << failed[0];
        }
        // Exit code 5's advice fits the account: "run it elevated" is said only to one that is not.
        const std::vector<std::string> advice = LinesWith(logged, "\": this account is ");
        EXPECT_EQ(advice.size(), c.code == 5 ? 1u : 0u) << logged;
        for (const std::string& line : advice) {
            const bool elevated = Elevated();
            EXPECT_EQ(line.find("run ArdvaneDeploy elevated") != std::string::npos, !elevated) << line;
            EXPECT_EQ(line.find("elevated already: the folder's permissions") != std::string::npos, elevated) << line;
        }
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
        "\"" + folder + "\": kept the runtime it replaced for --undo: 2 files, ",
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

// A console of the test's own, and a screen buffer on it that a program started with
// InheritingConsole writes to as its standard output and error: what a person at a prompt
// sees, read while the program runs. (Wine gives a test started from a pipe no console it
// could share; the one made here takes some seconds to start.)
class TestConsole {
public:
    TestConsole() {
        const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        HANDLE saved[3];
        for (int i = 0; i < 3; ++i) saved[i] = GetStdHandle(kinds[i]);
        FreeConsole();
        const bool made = AllocConsole();
        for (int i = 0; i < 3; ++i) SetStdHandle(kinds[i], saved[i]);  // the test's own output stays where ctest reads it
        if (!made) return;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        buffer_.reset(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                CONSOLE_TEXTMODE_BUFFER, nullptr));
        // Wide enough that no log line wraps.
        if (buffer_ && !SetConsoleScreenBufferSize(buffer_.get(), COORD{500, 200})) buffer_.reset();
    }
    // The console stays to the end of the process: under wine, letting it go closes the
    // standard handles, and the test's own output with them.
    ~TestConsole() = default;
    TestConsole(const TestConsole&) = delete;
    TestConsole& operator=(const TestConsole&) = delete;

    bool ready() const { return buffer_.valid(); }

    win::UniqueHandle Start(const std::wstring& exe, const std::wstring& arguments) const {
        return StartWithOutputTo(exe, arguments, buffer_.get(), 0);
    }
    // The row the cursor is on, without its trailing spaces.
    std::wstring CursorRow() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        return GetConsoleScreenBufferInfo(buffer_.get(), &info) ? Row(info.dwCursorPosition.Y) : L"";
    }
    // The rows above the cursor's, each without its trailing spaces.
    std::vector<std::wstring> Rows() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        std::vector<std::wstring> rows;
        if (GetConsoleScreenBufferInfo(buffer_.get(), &info))
            for (SHORT y = 0; y < info.dwCursorPosition.Y; ++y) rows.push_back(Row(y));
        return rows;
    }

private:
    std::wstring Row(SHORT y) const {
        std::wstring text(500, L' ');
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(buffer_.get(), text.data(), static_cast<DWORD>(text.size()), COORD{0, y}, &read)) return L"";
        text.resize(read);
        text.erase(text.find_last_not_of(L' ') + 1);
        return text;
    }

    win::UniqueHandle buffer_;
};

// README: "on a console a percentage moves while writing". Read from the console while the
// program installs an archive large enough to take a while (ARDVANE_CONSOLE_PAYLOAD, in a
// copy of the program): the row under the log's lines counts up, and once the run ends
// only the log's lines are left, the percentage wiped.
TEST_F(Deployment, OnAConsoleAPercentageMovesWhileWritingAndIsWipedAfter) {
    const TestConsole console;
    ASSERT_TRUE(console.ready()) << "no console: " << GetLastError();
    const std::wstring exe = DeployCarrying(temp_.path(), ReadFileBytes(WindowsPath(ARDVANE_CONSOLE_PAYLOAD)));
    ASSERT_FALSE(exe.empty());
    const std::wstring dest = MakeInstallation(temp_ / L"Quillmere\\");
    const win::UniqueHandle process = console.Start(exe, L"--folder " + Arg(dest) + LogArg());
    ASSERT_TRUE(process);
    const std::wregex percentage(LR"(^  (\d{1,3}) %$)");
    std::vector<int> shown;
    for (const ULONGLONG start = GetTickCount64(); WaitForSingleObject(process.get(), 2) == WAIT_TIMEOUT;) {
        std::wsmatch number;
        const std::wstring row = console.CursorRow();
        if (std::regex_match(row, number, percentage) && (shown.empty() || shown.back() != std::stoi(number[1])))
            shown.push_back(std::stoi(number[1]));
        ASSERT_LT(GetTickCount64() - start, 600000u) << "hung";
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);
    std::printf("    percentages read: %zu\n", shown.size());
    EXPECT_GE(shown.size(), 2u) << "the percentage did not move";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "it went backwards";
    EXPECT_LE(shown.empty() ? 0 : shown.back(), 100);
    // Left behind: the log's lines, each on its own row, and nothing else.
    std::vector<std::wstring> logged;
    const std::string log = ReadShared(Log());
    for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
        logged.push_back(win::FromUtf8Lenient(log.substr(at, end - at)));
    EXPECT_EQ(console.Rows(), logged);
    EXPECT_EQ(console.CursorRow(), L"") << "the percentage was not wiped";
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
    EXPECT_NE(run.output.find(" (error 3, 0x00000003)\r\n"), std::string::npos) << "the path not found, by its number: " << run.output;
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

// A process holding one of an installation's files open without sharing.
class HeldFile {
public:
    virtual ~HeldFile() = default;
    virtual bool held() const = 0;
    virtual bool running() const = 0;
};

// A program holding one of an installation's files open without sharing, run from `exe` (a
// copy of the holder program made here); ended by the test whatever happened.
class Holder : public HeldFile {
public:
    // `releasable`: it lets go of the file, and ends with 0, when Release() is called.
    Holder(const std::wstring& exe, const std::wstring& file, const std::wstring& mode, bool releasable, const std::wstring& module = {}) {
        if (!CopyFileW(WindowsPath(ARDVANE_DEPLOY_HOLDER).c_str(), exe.c_str(), FALSE)) return;
        const std::wstring event =
            L"ArdvaneDeployHolder" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
        win::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
        if (releasable) release_.reset(CreateEventW(nullptr, TRUE, FALSE, (event + L"-release").c_str()));
        std::wstring command =
            Arg(exe) + L" " + Arg(file) + L" " + event + L" " + mode + L" " + (releasable ? event + L"-release" : std::wstring(L"-"));
        if (!module.empty()) command += L" " + Arg(module);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        const std::wstring folder = exe.substr(0, exe.rfind(L'\\') + 1);
        if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &info)) return;
        process_.reset(info.hProcess);
        CloseHandle(info.hThread);
        HANDLE both[] = {ready.get(), process_.get()};
        held_ = WaitForMultipleObjects(2, both, FALSE, 120000) == WAIT_OBJECT_0;
    }
    // The host's way: started from inside the installation, holding its runtime library.
    Holder(const std::wstring& folder, bool window, bool releasable)
        : Holder(folder + L"holder.exe", folder + L"libcef.dll", window ? L"window" : L"nowindow", releasable) {}
    ~Holder() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 1);
        if (process_) WaitForSingleObject(process_.get(), 10000);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool held() const override { return held_; }
    bool running() const override { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
    void Release() const {
        if (release_) SetEvent(release_.get());
    }
    // Its exit code once it has ended (waiting up to 10 s for that): 0 when it let go of the
    // file and ended by itself, another code when it was ended.
    std::optional<DWORD> ExitCode() const {
        DWORD code = 0;
        if (!process_ || WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process_.get(), &code))
            return std::nullopt;
        return code;
    }

private:
    win::UniqueHandle process_, release_;
    bool held_ = false;
};

using UniqueService = win::Unique<SC_HANDLE, &::CloseServiceHandle>;

// The holder program from `exe` registered and started as a service, as an updater service a
// vendor installed inside the installation runs; stopped and removed by the test whatever happened.
class ServiceHolder : public HeldFile {
public:
    ServiceHolder(const std::wstring& exe, const std::wstring& file) {
        if (!CopyFileW(WindowsPath(ARDVANE_DEPLOY_HOLDER).c_str(), exe.c_str(), FALSE)) return;
        manager_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        const std::wstring name = L"ArdvaneDeployTestHolder" + std::to_wstring(GetCurrentProcessId());
        const std::wstring command = Arg(exe) + L" service " + Arg(file);
        if (manager_)
            service_.reset(CreateServiceW(manager_.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                          SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
        if (!service_ || !StartServiceW(service_.get(), 0, nullptr)) return;
        // It reports running once it holds the file.
        SERVICE_STATUS_PROCESS status{};
        DWORD size = 0;
        for (int i = 0; i < 600; ++i, Sleep(100)) {
            if (!QueryServiceStatusEx(service_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &size))
                return;
            if (status.dwCurrentState == SERVICE_STOPPED) return;
            if (status.dwCurrentState == SERVICE_RUNNING) break;
        }
        if (status.dwCurrentState == SERVICE_RUNNING)
            process_.reset(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, status.dwProcessId));
    }
    ~ServiceHolder() override {
        SERVICE_STATUS status{};
        if (service_) ControlService(service_.get(), SERVICE_CONTROL_STOP, &status);
        if (process_ && WaitForSingleObject(process_.get(), 10000) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 1);
        if (service_) DeleteService(service_.get());
    }
    bool held() const override { return process_.valid(); }
    bool running() const override { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

private:
    UniqueService manager_, service_;
    win::UniqueHandle process_;
};

struct InUseCase {
    const char* name;
    const wchar_t* policy;
    bool window;
    bool released;  // let go once the program says it waits; else never
    DWORD code;
    const char* logged;
};

TEST_F(Deployment, FilesInUseAreHandledAsAsked) {
    const InUseCase cases[] = {
        {"the default refuses and leaves the folder", L"", false, false, 1618, "failed: Cannot replace"},
        {"wait: released in time", L"--if-in-use wait=120", false, true, 0, "; waiting up to 120 s"},
        {"wait: not released in time", L"--if-in-use wait=2", false, false, 1618, "failed: Cannot replace"},
        {"close: a program with a window is asked", L"--if-in-use close", true, false, 0, "to close its window"},
        {"close: a program without a window is ended", L"--if-in-use close", false, false, 0, "by force: it has no window to close"},
    };
    for (const InUseCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder work(L"ardvane-deploy-inuse");
        const std::wstring dest = MakeInstallation(work / L"Quillmere\\");
        const Holder holder(dest, c.window, c.released);
        ASSERT_TRUE(holder.held());
        const Snapshot before = Capture(dest);
        const std::wstring args = L"--folder " + Arg(dest) + L" " + c.policy + L" --log " + Arg(work / L"deploy.log");
        const std::wstring outPath = work / L"console.txt";
        const win::UniqueHandle process = StartWithOutputIn(DeployExe(), args, outPath);
        ASSERT_TRUE(process);
        // Released only once the program has found the file held and said that it waits.
        const Ran run =
            c.released ? Finish(process, args, outPath, "; waiting up to", [&] { holder.Release(); }) : Finish(process, args, outPath);
        EXPECT_EQ(run.code, c.code) << run.output;
        EXPECT_NE(run.output.find(c.logged), std::string::npos) << run.output;
        // The sharing violation's number beside its text wherever the log gives it: failed,
        // waiting or closing.
        const std::vector<std::string> held = LinesWith(run.output, "Cannot replace ");
        EXPECT_FALSE(held.empty()) << run.output;
        for (const std::string& line : held) EXPECT_NE(line.find(" (error 32, 0x00000020)"), std::string::npos) << line;
        if (c.code == 0) {
            ExpectInstalled(dest);
        } else {
            EXPECT_EQ(Capture(dest), before);
            EXPECT_TRUE(holder.running()) << "nothing is closed unless asked";
        }
        // Waiting ends nobody: a holder that lets go in time ends by itself, with 0.
        if (c.released) {
            EXPECT_EQ(holder.ExitCode(), std::optional<DWORD>(0)) << "the holder was ended, not waited for";
        }
    }
}

// What README promises of --list and --check over several installations: each is named with
// whether it matches, and --check fails while any one does not.
TEST_F(Deployment, ListAndCheckNameEachInstallationAndCheckFailsWhileOneDiffers) {
    const std::wstring current = MakeInstallation(temp_ / L"current\\"), older = MakeInstallation(temp_ / L"older\\");
    ASSERT_EQ(Deploy(L"--quiet --folder " + Arg(current) + LogArg(), temp_.path()).code, 0u);
    const std::wstring both = L" --folder " + Arg(current) + L" --folder " + Arg(older) + LogArg();
    const std::string matches = Narrow(Quote(current)) + ": matches the runtime 107.1.11";
    const std::string differs = Narrow(Quote(older)) + ": does not match the runtime 107.1.11";

    const Ran list = Deploy(L"--list" + both, temp_.path());
    EXPECT_EQ(list.code, 0u) << "--list only reports";
    EXPECT_NE(list.output.find(matches), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(differs), std::string::npos) << list.output;

    const Ran check = Deploy(L"--check" + both, temp_.path());
    EXPECT_EQ(check.code, 1u) << check.output;
    EXPECT_NE(check.output.find(matches), std::string::npos) << check.output;
    EXPECT_NE(check.output.find(differs), std::string::npos) << check.output;

    ASSERT_EQ(Deploy(L"--quiet --folder " + Arg(older) + LogArg(), temp_.path()).code, 0u);
    EXPECT_EQ(Deploy(L"--check" + both, temp_.path()).code, 0u);
}

// Without --log the log is appended to %TEMP%\ArdvaneDeploy.log, even with --quiet.
TEST_F(Deployment, WithoutLogItAppendsToTheDefaultLogInTemp) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(n, 0u);
    const std::wstring defaultLog = std::wstring(temp, n) + L"ArdvaneDeploy.log";
    // none yet in a fresh prefix: this run makes it
    const std::string before = testsupport::Exists(defaultLog) ? ReadShared(defaultLog) : std::string();
    ASSERT_NE(before, "<unreadable>");
    const std::wstring dest = MakeInstallation(temp_ / L"default log\\");
    const Ran run = Deploy(L"--quiet --folder " + Arg(dest), temp_.path());
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(run.output, "");
    const std::string after = ReadShared(defaultLog);
    ASSERT_GT(after.size(), before.size()) << "nothing appended to " << Narrow(defaultLog);
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the earlier log was not kept";
    const std::string added = after.substr(before.size());
    EXPECT_NE(added.find(Narrow(Quote(dest)) + ": installed"), std::string::npos) << added;
    EXPECT_NE(added.find("Exit code 0"), std::string::npos) << added;
}

// Run through testsupport/unix_fixture.sh small-volume, which mounts a volume too small for
// the runtime and names it in ARDVANE_SMALL_VOLUME: the free space is checked before
// anything is written, and the run says so with 112.
TEST_F(Deployment, AVolumeWithoutRoomIsExit112AndLeftAsItWas) {
    const char* volume = std::getenv("ARDVANE_SMALL_VOLUME");
    ASSERT_NE(volume, nullptr) << "run it through unix_fixture.sh small-volume";
    const std::wstring dest = MakeInstallation(std::wstring(volume, volume + std::strlen(volume)) + L"\\Quillmere\\");
    const Snapshot before = Capture(dest);
    const Ran run = Deploy(L"--folder " + Arg(dest) + LogArg(), temp_.path());
    EXPECT_EQ(run.code, 112u) << run.output;
    EXPECT_NE(run.output.find("Not enough free space"), std::string::npos) << run.output;
    EXPECT_EQ(Capture(dest), before);
}

// The extractor's kill driver (updater/tests/core/zip/kill_driver.cpp) installing the
// payload into `folder`, stopped at `step` of `entry` (its names: "commit", "place", ...),
// then killed. False when it did not get there.
bool KillInstallAt(const std::wstring& folder, const wchar_t* step, const std::wstring& entry, const std::wstring& scratch) {
    const std::wstring archive = scratch + L"payload.zip", out = scratch + L"kill-driver.txt";
    if (!testsupport::WriteFileBytes(archive, Archive())) return false;
    const win::UniqueHandle process =
        StartWithOutputIn(WindowsPath(ARDVANE_KILL_DRIVER), Arg(archive) + L" " + Arg(folder) + L" " + step + L" " + Arg(entry), out);
    if (!process) return false;
    bool stopped = false;
    for (const ULONGLONG start = GetTickCount64(); !stopped && GetTickCount64() - start < 120000;) {
        stopped = ReadShared(out).find("stopped") != std::string::npos;
        if (!stopped && WaitForSingleObject(process.get(), 50) == WAIT_OBJECT_0) break;
    }
    TerminateProcess(process.get(), 9);  // as a crash would: no code of the run runs after this
    WaitForSingleObject(process.get(), 10000);
    return stopped;
}

// Killed just before the commit deletes the backup of `entry`: every new file is in place,
// so the folder matches the archive, while the journal and a backup stay behind.
bool KillInstallAtCommit(const std::wstring& folder, const std::wstring& entry, const std::wstring& scratch) {
    return KillInstallAt(folder, L"commit", entry, scratch);
}

// Every name in `folder` and below that the extractor uses for its own work.
std::vector<std::wstring> WorkFiles(const std::wstring& folder) {
    std::vector<std::wstring> found;
    for (const std::wstring& name : testsupport::ListFolder(folder)) {
        if (name.find(L".ardvane-") != std::wstring::npos || name.find(L"ardvane-update") != std::wstring::npos) found.push_back(name);
        if (GetFileAttributesW((folder + name).c_str()) & FILE_ATTRIBUTE_DIRECTORY)
            for (const std::wstring& inner : WorkFiles(folder + name + L"\\")) found.push_back(name + L"\\" + inner);
    }
    return found;
}

// An install that was cut short after placing every file leaves a folder that matches the
// archive; it must still be put right (its journal and backups removed) before anything
// calls it up to date, and --check, which writes nothing, must not call it matching.
TEST_F(Deployment, AnInstallCutShortIsPutRightBeforeTheFolderCountsAsUpToDate) {
    const std::wstring dest = MakeInstallation(temp_ / L"cut short\\");
    ASSERT_TRUE(KillInstallAtCommit(dest, L"libcef.dll", temp_.path())) << "the kill driver did not reach the commit";
    ExpectInstalled(dest);
    ASSERT_FALSE(WorkFiles(dest).empty()) << "the killed run left nothing behind";

    const std::wstring folderArg = L" --folder " + Arg(dest) + LogArg();
    const Ran check = Deploy(L"--check" + folderArg, temp_.path());
    EXPECT_EQ(check.code, 1u) << check.output;
    EXPECT_NE(check.output.find("cut short"), std::string::npos) << check.output;
    EXPECT_FALSE(WorkFiles(dest).empty()) << "--check wrote into the folder";

    const Ran run = Deploy(folderArg, temp_.path());
    EXPECT_EQ(run.code, 0u) << run.output;
    EXPECT_NE(run.output.find("putting it right first"), std::string::npos) << run.output;
    EXPECT_EQ(WorkFiles(dest), std::vector<std::wstring>{}) << "the journal or a backup stayed behind";
    ExpectInstalled(dest);
    EXPECT_EQ(ReadFileBytes(dest + L"readme.txt"), "the user's notes");
    EXPECT_EQ(Deploy(L"--check" + folderArg, temp_.path()).code, 0u);
}

// A killed run whose rollback stops at a file (a scanner holds the earlier libcef.dll under
// its backup name): the log names the file with the system's reason and its number, and
// tells the administrator what starts it again here, not the window's "press Install Patch
// again". Once the file is free, the next run puts it back and installs.
TEST_F(Deployment, ARollbackThatStopsAtAFileSaysToRunTheDeploymentAgain) {
    const std::wstring dest = MakeInstallation(temp_ / L"held backup\\");
    std::vector<std::wstring> files;
    for (const zip::Entry& e : Entries())
        if (!e.IsFolder()) files.push_back(Wide(e.name));
    const auto libcef = std::find(files.begin(), files.end(), L"libcef.dll");
    ASSERT_TRUE(libcef != files.end() && libcef + 1 != files.end()) << "libcef.dll is not followed by another file";
    ASSERT_TRUE(KillInstallAt(dest, L"place", *(libcef + 1), temp_.path())) << "the kill driver did not reach the placing";
    std::wstring backup;
    for (const std::wstring& name : testsupport::ListFolder(dest))
        if (name.rfind(L"libcef.dll.", 0) == 0 && name.find(zip::kBackupSuffix) != std::wstring::npos) backup = dest + name;
    ASSERT_NE(backup, L"") << "no backup of the earlier libcef.dll";
    win::UniqueHandle scanner(CreateFileW(backup.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(scanner) << GetLastError();

    const std::wstring folderArg = L" --folder " + Arg(dest) + LogArg();
    const Ran held = Deploy(folderArg, temp_.path());
    EXPECT_EQ(held.code, 1603u) << held.output;
    const std::vector<std::string> failed = LinesWith(held.output, "\": failed: Cannot put back the earlier ");
    ASSERT_EQ(failed.size(), 1u) << held.output;
    EXPECT_NE(failed[0].find("libcef.dll\" after an update that was cut short: "), std::string::npos) << failed[0];
    EXPECT_NE(failed[0].find(" (error 32, 0x00000020). Close the program that uses it"), std::string::npos) << failed[0];
    EXPECT_NE(failed[0].find(", then run the deployment again: it puts the earlier files back first"), std::string::npos) << failed[0];
    EXPECT_EQ(held.output.find("Install Patch"), std::string::npos) << held.output;

    scanner.reset();
    const Ran freed = Deploy(folderArg, temp_.path());
    EXPECT_EQ(freed.code, 0u) << freed.output;
    EXPECT_EQ(WorkFiles(dest), std::vector<std::wstring>{});
    ExpectInstalled(dest);
}

// --if-in-use close as SYSTEM: what it ends is ended for everyone, so it stops only the
// installation's own programs, and a windowless one only once no window of the installation
// could still be asking its user something. Restart Manager lists nobody under wine; the
// program finds holders by their executable and, outside the folder, by a library of the
// installation they have loaded, as a program using a plug-in of it does.
struct HeldBy {
    const wchar_t* exe;  // its program file: inside the installation or in a folder beside it
    bool inside;
    const wchar_t* mode;  // window, nowindow, stubborn (a window that refuses to close) or service
    const wchar_t* file;  // the installation's file it holds
    bool survives;        // still running after the run, and named as such
};

struct CloseCase {
    const char* name;
    std::vector<HeldBy> holders;
    DWORD code;
    std::vector<std::string> logged;
};

TEST_F(Deployment, CloseStopsOnlyTheInstallationsOwnPrograms) {
    const CloseCase cases[] = {
        {"a program from elsewhere holding a file is left, the installation's helper is ended",
         {{L"agent.exe", false, L"nowindow", L"locales\\en-US.pak", true}, {L"helper.exe", true, L"nowindow", L"libcef.dll", false}},
         1618,
         {"running: it runs from outside the folder", "Ended helper.exe (process", "failed: Cannot replace"}},
        {"the host refuses to close (its user cancelled a save prompt): its helper is left too",
         {{L"Quillmere.exe", true, L"stubborn", L"locales\\en-US.pak", true}, {L"helper.exe", true, L"nowindow", L"libcef.dll", true}},
         1618,
         {"Quillmere.exe (process", "did not close within 10 s; left running", "a program of this installation with a window, still runs",
          "failed: Cannot replace"}},
        {"a service installed inside the folder is never stopped",
         {{L"QuillmereUpdate.exe", true, L"service", L"libcef.dll", true}},
         1618,
         {"running: it is a service", "failed: Cannot replace"}},
        {"the host closes, then its helper is ended and the runtime installed",
         {{L"Quillmere.exe", true, L"window", L"locales\\en-US.pak", false}, {L"helper.exe", true, L"nowindow", L"libcef.dll", false}},
         0,
         {"Asked Quillmere.exe (process", "Ended helper.exe (process", "installed"}},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder work(L"ardvane-deploy-close");
        const std::wstring dest = MakeInstallation(work / L"Quillmere\\");
        const std::wstring elsewhere = work / L"Backup Agent\\", plugin = dest + L"plugin.dll";
        ASSERT_TRUE(testsupport::MakeFolders(elsewhere));
        ASSERT_TRUE(CopyFileW(WindowsPath(ARDVANE_DEPLOY_HOLDER_MODULE).c_str(), plugin.c_str(), FALSE));
        // The folder as it was before anything held it (the holders' own program files in
        // place): after the run, once they are ended, it must be so again unless installed.
        for (const HeldBy& h : c.holders) {
            if (h.inside) {
                ASSERT_TRUE(CopyFileW(WindowsPath(ARDVANE_DEPLOY_HOLDER).c_str(), (dest + h.exe).c_str(), FALSE));
            }
        }
        const Snapshot before = Capture(dest);
        std::vector<std::unique_ptr<HeldFile>> holders;
        for (const HeldBy& h : c.holders) {
            const std::wstring exe = (h.inside ? dest : elsewhere) + h.exe, mode = h.mode;
            if (mode == L"service") holders.push_back(std::make_unique<ServiceHolder>(exe, dest + h.file));
            else holders.push_back(std::make_unique<Holder>(exe, dest + h.file, mode, false, h.inside ? std::wstring() : plugin));
            ASSERT_TRUE(holders.back()->held()) << Narrow(h.exe);
        }
        const Ran run = Deploy(L"--folder " + Arg(dest) + L" --if-in-use close --log " + Arg(work / L"deploy.log"), work.path());
        EXPECT_EQ(run.code, c.code) << run.output;
        for (const std::string& line : c.logged) EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
        const std::size_t at = run.output.find("\": still running: ");
        const std::string survivors = at == std::string::npos ? "" : run.output.substr(at, run.output.find('\n', at) - at);
        for (std::size_t i = 0; i < holders.size(); ++i) {
            const HeldBy& h = c.holders[i];
            EXPECT_EQ(holders[i]->running(), h.survives) << Narrow(h.exe);
            EXPECT_EQ(survivors.find(Narrow(h.exe) + " (process ") != std::string::npos, h.survives) << Narrow(h.exe) << "\n" << run.output;
        }
        holders.clear();
        if (c.code == 0) {
            ExpectInstalled(dest);
        } else {
            EXPECT_EQ(Capture(dest), before);
        }
    }
}

// ---- --undo: the runtime an install replaced, put back ----------------------------------

// The kept runtime's file, as the install's log line names it; empty when it names none.
std::wstring KeptPath(const std::string& output) {
    std::smatch match;
    static const std::regex line("kept the runtime it replaced for --undo: [^\r\n]* in \"([^\"]+)\"");
    return std::regex_search(output, match, line) ? Wide(match[1].str()) : std::wstring();
}

// What the folder holds: each file's bytes, each folder (as ""), by relative name. Times
// are left out: a file put back carries its archive entry's two-second time stamp.
std::map<std::wstring, std::string> Contents(const std::wstring& folder) {
    std::map<std::wstring, std::string> contents;
    for (const auto& [name, entry] : Capture(folder)) contents[name] = std::get<0>(entry);
    return contents;
}

// An installation deployed into, whose kept runtime (in the real %ProgramData%) goes when the
// test ends, whatever became of it.
class Undo : public Deployment {
protected:
    // Installs into a new installation `name` and returns its folder; `kept_` is its kept runtime.
    std::wstring Deployed(const std::wstring& name) {
        const std::wstring dest = MakeInstallation(temp_ / name);
        const Ran install = Deploy(FolderArg(dest), temp_.path());
        EXPECT_EQ(install.code, 0u) << install.output;
        kept_ = KeptPath(install.output);
        EXPECT_FALSE(kept_.empty()) << install.output;
        EXPECT_NE(GetFileAttributesW(kept_.c_str()), INVALID_FILE_ATTRIBUTES) << Narrow(kept_);
        ExpectInstalled(dest);
        return dest;
    }
    std::wstring FolderArg(const std::wstring& dest) const { return L" --folder " + Arg(dest) + LogArg(); }
    void TearDown() override {
        if (!kept_.empty()) DeleteFileW(kept_.c_str());
    }
    std::wstring kept_;
};

TEST_F(Undo, PutsBackTheEarlierFilesRemovesTheAddedOnesAndCheckThenSaysNoMatch) {
    const std::wstring dest = MakeInstallation(temp_ / L"Quillmere undo\\");
    const auto before = Contents(dest);
    const Ran install = Deploy(FolderArg(dest), temp_.path());
    ASSERT_EQ(install.code, 0u) << install.output;
    kept_ = KeptPath(install.output);
    ASSERT_FALSE(kept_.empty()) << install.output;

    const Ran undo = Deploy(L"--undo" + FolderArg(dest), temp_.path());
    EXPECT_EQ(undo.code, 0u) << undo.output;
    EXPECT_NE(undo.output.find("undone: the runtime the install replaced is back"), std::string::npos) << undo.output;
    // The earlier libcef.dll and locale byte for byte, the user's file, nothing added left,
    // neither a file nor a folder, nor any work file of the transaction.
    EXPECT_EQ(Contents(dest), before);
    EXPECT_EQ(GetFileAttributesW(kept_.c_str()), INVALID_FILE_ATTRIBUTES) << "the kept runtime stayed after it was put back";
    EXPECT_EQ(Deploy(L"--check" + FolderArg(dest), temp_.path()).code, 1u);

    // Put back once: a second undo has nothing to put back and changes nothing; an install
    // after it works as the first did.
    const Ran again = Deploy(L"--undo" + FolderArg(dest), temp_.path());
    EXPECT_EQ(again.code, 3u) << again.output;
    EXPECT_NE(again.output.find("nothing to undo"), std::string::npos) << again.output;
    EXPECT_EQ(Contents(dest), before);
    EXPECT_EQ(Deploy(FolderArg(dest), temp_.path()).code, 0u);
    ExpectInstalled(dest);
    EXPECT_EQ(Deploy(L"--undo" + FolderArg(dest), temp_.path()).code, 0u);
    EXPECT_EQ(Contents(dest), before);
}

TEST_F(Undo, NothingKeptIsExit3AndChangesNothing) {
    // Never deployed into: there is no kept runtime, and none is made.
    const std::wstring never = MakeInstallation(temp_ / L"never\\");
    const Snapshot before = Capture(never);
    const Ran run = Deploy(L"--undo" + FolderArg(never), temp_.path());
    EXPECT_EQ(run.code, 3u) << run.output;
    EXPECT_NE(run.output.find("nothing to undo"), std::string::npos) << run.output;
    EXPECT_EQ(Capture(never), before);
}

// Each change made after the install: the undo names the file, exits 1 and writes nothing;
// the kept runtime stays for an undo once the file is as installed again.
TEST_F(Undo, IsRefusedWhenAFileTheInstallPutThereChangedSince) {
    const struct {
        const char* name;
        const wchar_t* file;
        std::function<bool(const std::wstring&)> change;
    } cases[] = {
        {"rewritten", L"libcef.dll", [](const std::wstring& path) { return testsupport::WriteFileBytes(path, "patched by hand"); }},
        {"deleted", L"locales\\en-US.pak", [](const std::wstring& path) { return DeleteFileW(path.c_str()) != FALSE; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring dest = Deployed(Wide(c.name) + L"\\");
        ASSERT_TRUE(c.change(dest + c.file));
        const Snapshot changed = Capture(dest);
        const Ran undo = Deploy(L"--undo" + FolderArg(dest), temp_.path());
        EXPECT_EQ(undo.code, 1u) << undo.output;
        EXPECT_NE(undo.output.find(Narrow(Quote(dest + c.file)) + " is no longer the file the install put there; nothing was changed"),
                  std::string::npos)
            << undo.output;
        EXPECT_EQ(Capture(dest), changed);
        EXPECT_NE(GetFileAttributesW(kept_.c_str()), INVALID_FILE_ATTRIBUTES) << "the kept runtime went with a refused undo";
        DeleteFileW(kept_.c_str());
    }
}

// A file the install added that a program holds (without letting it be deleted) stops the
// undo after the earlier files were put in place: all of it is rolled back, the removals'
// renames included, and the folder is as installed.
TEST_F(Undo, AnAddedFileInUseRollsTheWholeUndoBack) {
    const std::wstring dest = Deployed(L"held\\");
    std::wstring added;
    for (const zip::Entry& e : Entries())
        if (!e.IsFolder() && e.name != "libcef.dll" && e.name.find("en-US") == std::string::npos) added = Wide(e.name);
    ASSERT_FALSE(added.empty());
    const Snapshot installed = Capture(dest);
    const win::UniqueHandle holder(
        CreateFileW((dest + added).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid());
    const Ran undo = Deploy(L"--undo" + FolderArg(dest), temp_.path());
    EXPECT_EQ(undo.code, 1618u) << undo.output;
    EXPECT_NE(undo.output.find("Cannot remove " + Narrow(Quote(dest + added))), std::string::npos) << undo.output;
    EXPECT_EQ(Capture(dest), installed);
    EXPECT_EQ(WorkFiles(dest), std::vector<std::wstring>{});
    EXPECT_NE(GetFileAttributesW(kept_.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The kept runtime is read by SYSTEM and put into Program Files. Each case replaces it with
// a file that holds its very bytes, so that an undo that read it would succeed: one with a
// second name (a hard link someone made to it), a symbolic link to a copy, another
// account's file. None is read, and the folder stays as installed. The last two need the
// Unix side (testsupport/unix_fixture.sh kept-planted; wine makes no symbolic link itself).
struct Planted {
    const char* name;
    // Puts a stand-in at `kept`, holding the bytes `real`; false when it cannot.
    std::function<bool(const std::wstring& kept, const std::string& real, const std::wstring& scratch, const wchar_t* fixture)> plant;
    const char* why;
    bool needsFixture;
};

bool Fill(const std::wstring& path, const std::string& bytes) {
    win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

bool MoveOver(const std::wstring& from, const std::wstring& to) { return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING); }

TEST_F(Undo, AKeptRuntimeThatIsALinkHasASecondNameOrIsAnothersIsNotRead) {
    const wchar_t* fixture = _wgetenv(L"ARDVANE_KEPT_PLANTED_FIXTURE");
    const Planted cases[] = {
        {"a second name",
         [](const std::wstring& kept, const std::string&, const std::wstring& scratch, const wchar_t*) {
             return CreateHardLinkW((scratch + L"second.zip").c_str(), kept.c_str(), nullptr) != FALSE;
         },
         "has more than one name (a hard link)", false},
        {"a symbolic link",
         [](const std::wstring& kept, const std::string& real, const std::wstring&, const wchar_t* at) {
             const std::wstring dir = std::wstring(at) + L"\\", folder = kept.substr(0, kept.rfind(L'\\'));
             return Fill(dir + L"target.zip", real) && DeleteFileW(kept.c_str()) && RemoveDirectoryW(folder.c_str()) &&
                    MoveFileExW((dir + L"linked").c_str(), folder.c_str(), 0);
         },
         "is a link", true},
        {"another account's file",
         [](const std::wstring& kept, const std::string& real, const std::wstring&, const wchar_t* at) {
             const std::wstring dir = std::wstring(at) + L"\\";
             return Fill(dir + L"other.zip", real) && MoveOver(dir + L"other.zip", kept);
         },
         "belongs to another account", true},
    };
    for (const Planted& c : cases) {
        if (c.needsFixture && !fixture) continue;
        SCOPED_TRACE(c.name);
        const TempFolder scratch(L"ardvane-kept");
        const std::wstring dest = Deployed(Wide(c.name) + L"\\");
        const std::string real = ReadFileBytes(kept_);
        ASSERT_TRUE(c.plant(kept_, real, scratch.path(), fixture)) << "cannot plant it: error " << GetLastError();
        const Snapshot installed = Capture(dest);
        const Ran undo = Deploy(L"--undo" + FolderArg(dest), temp_.path());
        EXPECT_EQ(undo.code, 1603u) << undo.output;
        EXPECT_NE(undo.output.find("not undone: the kept runtime is not read: " + Narrow(Quote(kept_)) + " " + c.why), std::string::npos)
            << undo.output;
        EXPECT_EQ(Capture(dest), installed);
        DeleteFileW(kept_.c_str());
    }
}

}  // namespace

namespace {

using testsupport::PendingIn;
using testsupport::PendingOperation;
using testsupport::PlainName;

std::size_t Renames(const std::vector<PendingOperation>& operations) {
    return static_cast<std::size_t>(
        std::count_if(operations.begin(), operations.end(), [](const PendingOperation& op) { return !op.destination.empty(); }));
}

// Windows' start as wine makes it when its prefix restarts: the renames the system holds are
// done first, then the start-up tasks. (The processes of the session are not ended: the test
// ends the one program that held a file, as the shutdown would.)
bool RestartPrefix() {
    wchar_t system[MAX_PATH] = {};
    if (!GetSystemDirectoryW(system, MAX_PATH)) return false;
    const std::wstring exe = std::wstring(system) + L"\\wineboot.exe";
    std::wstring command = L"wineboot.exe --restart";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    const win::UniqueHandle process(info.hProcess);
    DWORD code = 1;
    const bool restarted =
        WaitForSingleObject(process.get(), 300000) == WAIT_OBJECT_0 && GetExitCodeProcess(process.get(), &code) && code == 0;
    // What the restart stirs in the programs still running (its new hardware and session keys)
    // is let settle before this one goes on and ends: once in fourteen runs without this pause,
    // the test ended by glibc's assertion in dl-fini, its cases all passed.
    Sleep(3000);
    return restarted;
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return ~0ULL;
    return (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
    const auto open = [](const std::wstring& path) {
        return win::UniqueHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    const win::UniqueHandle x = open(a), y = open(b);
    BY_HANDLE_FILE_INFORMATION ix{}, iy{};
    return x && y && GetFileInformationByHandle(x.get(), &ix) && GetFileInformationByHandle(y.get(), &iy) &&
           ix.dwVolumeSerialNumber == iy.dwVolumeSerialNumber && ix.nFileIndexHigh == iy.nFileIndexHigh &&
           ix.nFileIndexLow == iy.nFileIndexLow;
}

std::size_t FileEntries() {
    const std::vector<zip::Entry> entries = Entries();
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const zip::Entry& e) { return !e.IsFolder(); }));
}

}  // namespace

// --if-in-use restart: a host that cannot be closed keeps its runtime until Windows restarts,
// and the restart puts the whole new runtime in place. Meanwhile --check says the folder does
// not match and a second run schedules nothing again.
TEST_F(Deployment, FilesInUseAreReplacedAtTheNextRestart) {
    if (!UnderWine()) GTEST_SKIP() << "a test cannot restart Windows; under wine it restarts the prefix";
    const std::wstring dest = MakeInstallation(temp_ / L"restart\\");
    const std::wstring args = L"--folder " + Arg(dest) + L" --if-in-use restart" + LogArg();
    std::optional<Holder> host;
    host.emplace(dest, false, 0);
    ASSERT_TRUE(host->held());

    const Ran scheduled = Deploy(args, temp_.path());
    EXPECT_EQ(scheduled.code, 3010u) << scheduled.output;
    EXPECT_NE(scheduled.output.find("is put in place at the next restart of Windows"), std::string::npos) << scheduled.output;
    const std::vector<PendingOperation> pending = PendingIn(dest);
    EXPECT_EQ(Renames(pending), FileEntries());
    EXPECT_EQ(FileSize(dest + L"libcef.dll"), std::string("old runtime").size()) << "replaced before the restart";
    EXPECT_EQ(ReadFileBytes(dest + L"locales\\en-US.pak"), "old locale");

    const Ran check = Deploy(L"--check --folder " + Arg(dest) + LogArg(), temp_.path());
    EXPECT_EQ(check.code, 1u) << check.output;
    EXPECT_NE(check.output.find("does not match the runtime 107.1.11 (its new files wait for the next restart of Windows)"),
              std::string::npos)
        << check.output;
    const Ran again = Deploy(args, temp_.path());
    EXPECT_EQ(again.code, 3010u) << again.output;
    EXPECT_NE(again.output.find("nothing scheduled again"), std::string::npos) << again.output;
    EXPECT_EQ(PendingIn(dest).size(), pending.size()) << "scheduled twice";

    host.reset();  // as the shutdown ends it
    ASSERT_TRUE(RestartPrefix());
    EXPECT_EQ(PendingIn(dest).size(), 0u);
    ExpectInstalled(dest);
    EXPECT_EQ(WorkFiles(dest), std::vector<std::wstring>{}) << "the journal or a backup stayed behind";
    EXPECT_EQ(ReadFileBytes(dest + L"readme.txt"), "the user's notes");
    const Ran after = Deploy(L"--check --folder " + Arg(dest) + LogArg(), temp_.path());
    EXPECT_EQ(after.code, 0u) << after.output;
}

struct CutShortCase {
    const char* name;
    bool plant;  // a file of someone else's under the temporary of a rename the restart did not do
};

// A restart that stopped half-way (power lost), or renames an administrator took back: the
// next run finishes the work from the journal, renaming in only files the run wrote (their
// identities); a file put under a temporary's name instead, even with the right content, is
// never put in place: the run is rolled back and installed afresh.
TEST_F(Deployment, ARestartCutShortIsFinishedFromTheJournalAndNeverPlacesAPlantedFile) {
    const CutShortCase cases[] = {{"half the renames done", false}, {"half done, a planted file under a temporary", true}};
    for (const CutShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder work(L"ardvane-deploy-restart");
        const std::wstring dest = MakeInstallation(work / L"Quillmere\\"), log = L" --log " + Arg(work / L"deploy.log");
        {
            const Holder host(dest, false, 0);
            ASSERT_TRUE(host.held());
            ASSERT_EQ(Deploy(L"--folder " + Arg(dest) + L" --if-in-use restart" + log, work.path()).code, 3010u);
        }
        std::vector<PendingOperation> renames;
        for (const PendingOperation& op : PendingIn(dest))
            if (!op.destination.empty()) renames.push_back(op);
        ASSERT_GE(renames.size(), 2u);
        for (std::size_t i = 0; i < renames.size() / 2; ++i)
            ASSERT_TRUE(
                MoveFileExW(PlainName(renames[i].source).c_str(), PlainName(renames[i].destination).c_str(), MOVEFILE_REPLACE_EXISTING));
        ASSERT_TRUE(testsupport::TakeBackPendingIn(dest));
        const std::wstring temp = PlainName(renames.back().source), target = PlainName(renames.back().destination);
        const std::wstring planted = work / L"planted";
        if (c.plant) {
            // Another file of the same content, kept alive by a second name so that no new file takes its identity.
            ASSERT_TRUE(CopyFileW(temp.c_str(), planted.c_str(), TRUE));
            ASSERT_TRUE(DeleteFileW(temp.c_str()));
            ASSERT_TRUE(CreateHardLinkW(temp.c_str(), planted.c_str(), nullptr));
        }

        const Ran check = Deploy(L"--check --folder " + Arg(dest) + log, work.path());
        EXPECT_EQ(check.code, 1u) << check.output;
        EXPECT_NE(check.output.find("cut short"), std::string::npos) << check.output;
        const Ran run = Deploy(L"--folder " + Arg(dest) + log, work.path());
        EXPECT_EQ(run.code, 0u) << run.output;
        EXPECT_NE(run.output.find("putting it right first"), std::string::npos) << run.output;
        ExpectInstalled(dest);
        EXPECT_EQ(WorkFiles(dest), std::vector<std::wstring>{}) << "the journal or a backup stayed behind";
        EXPECT_EQ(ReadFileBytes(dest + L"readme.txt"), "the user's notes");
        if (c.plant) {
            EXPECT_FALSE(SameFile(target, planted)) << "the planted file was put in place";
            EXPECT_NE(run.output.find("installing the runtime"), std::string::npos) << "rolled back, then installed: " << run.output;
        } else {
            EXPECT_NE(run.output.find("already up to date"), std::string::npos) << "finished from the journal: " << run.output;
        }
    }
}

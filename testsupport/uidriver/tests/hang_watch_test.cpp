// uidriver's hang watch (hang_watch.h) on a stand-in updater (stand_in_updater.cpp) whose
// window thread blocks, computes or waits. Each case runs this program again for one wait
// on the stand-in (HangWatchDriven below), as a window test waits on the updater, and reads
// what that run printed and how it ended.
#include "testsupport/uidriver/uidriver.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

constexpr int kLimitSeconds = 4;  // the shortened stretch (ARDVANE_HUNG_UPDATER_LIMIT)

std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::string ReadAll(const std::wstring& path) {
    const win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    std::string bytes(file ? GetFileSize(file.get(), nullptr) : 0, '\0');
    DWORD read = 0;
    if (!bytes.empty()) ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    return bytes;
}

struct Driven {
    DWORD code = 0;
    std::string output;  // its standard output and error, as ctest would get them
};

// One run of HangWatchDriven on the stand-in in `mode`, with or without the emulator's mark.
Driven Drive(const wchar_t* mode, bool underEmulator) {
    SetEnvironmentVariableW(L"UIDRIVER_STAND_IN", mode);
    SetEnvironmentVariableW(L"ARDVANE_UNDER_EMULATOR", underEmulator ? L"1" : nullptr);
    SetEnvironmentVariableW(L"ARDVANE_HUNG_UPDATER_LIMIT", std::to_wstring(kLimitSeconds).c_str());
    const testsupport::TempFolder folder(L"uidriver-hang");
    const std::wstring outPath = folder / L"output.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Driven driven;
    {
        const win::UniqueHandle out(CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                &inherit, CREATE_ALWAYS, 0, nullptr));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = out.get();
        PROCESS_INFORMATION info{};
        std::wstring command = L"\"" + OwnPath() + L"\" --gtest_also_run_disabled_tests --gtest_filter=HangWatchDriven.*";
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
            throw std::runtime_error("cannot run the test program again");
        CloseHandle(info.hThread);
        const win::UniqueHandle process(info.hProcess);
        if (WaitForSingleObject(process.get(), 300000) != WAIT_OBJECT_0) TerminateProcess(process.get(), 99);
        GetExitCodeProcess(process.get(), &driven.code);
    }
    driven.output = ReadAll(outPath);
    return driven;
}

// The stand-in's process id, which HangWatchDriven prints first.
DWORD StandInProcess(const std::string& output) {
    const auto at = output.find("stand-in process ");
    return at == std::string::npos ? 0 : std::strtoul(output.c_str() + at + 17, nullptr, 10);
}

bool Ended(DWORD processId) {
    const win::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    return !process || WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0;
}

// Whether googletest printed anything after `at` (its progress and verdict lines start with "[").
bool GoogletestAfter(const std::string& output, std::size_t at) {
    for (std::size_t line = output.find('\n', at); line != std::string::npos; line = output.find('\n', line + 1))
        if (output.compare(line + 1, 1, "[") == 0) return true;
    return false;
}

}  // namespace

// What a window test does: one long wait on the updater, here the stand-in. Run only by the
// cases below, in a program of its own, since a hang ends the program.
TEST(HangWatchDriven, DISABLED_WaitsOnTheStandIn) {
    uidriver::Updater app(testsupport::WindowsPath(UIDRIVER_STAND_IN_EXE));
    std::printf("stand-in process %lu\n", app.ProcessId());
    std::fflush(stdout);
    EXPECT_FALSE(app.WaitFor([] { return false; }, 3 * kLimitSeconds * 1000));
}

TEST(HangWatch, EndsOnlyAnUpdaterThatNeitherAnswersNorComputesAndOnlyUnderTheEmulator) {
    struct Case {
        const char* what;
        const wchar_t* mode;
        bool underEmulator;
        bool takenForHung;
    };
    const Case cases[] = {
        {"a window whose thread blocks on an event", L"blocks", true, true},
        {"a window whose thread computes without answering", L"computes", true, false},
        {"a window that answers and waits for a click", L"idle", true, false},
        {"the blocked window where no emulator runs the test", L"blocks", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Driven driven = Drive(c.mode, c.underEmulator);
        SCOPED_TRACE(driven.output);
        const DWORD standIn = StandInProcess(driven.output);
        ASSERT_NE(standIn, 0u);
        const std::string line = "uidriver: stand_in_updater.exe (process " + std::to_string(standIn) +
                                 ") taken for hung in the emulator: no answer and no processor time for " + std::to_string(kLimitSeconds) +
                                 " s";
        const auto at = driven.output.find(line);
        if (c.takenForHung) {
            ASSERT_NE(at, std::string::npos);
            EXPECT_FALSE(GoogletestAfter(driven.output, at)) << "the program went on after the line";
            EXPECT_EQ(driven.code, 1u);
        } else {
            EXPECT_EQ(driven.output.find("taken for hung"), std::string::npos);
            EXPECT_NE(driven.output.find("[  PASSED  ] 1 test."), std::string::npos);
            EXPECT_EQ(driven.code, 0u);
        }
        EXPECT_TRUE(Ended(standIn)) << "the stand-in outlived the run";
    }
}

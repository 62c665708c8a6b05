// The program's edge (unexpected.h): whatever is thrown past every target ends the run
// with its reason and the "Exit code" line in the log, and with a documented exit code.
#include "updater/deploy/unexpected.h"

#include "updater/core/zip/zip_extract.h"

#include "common/win/system_error.h"
#include "common/win/unique.h"
#include "common/win/utf8.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempFolder;

// The text of each line of the log, its time cut off.
std::vector<std::string> Lines(const std::string& log) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(log.substr(at + 26, end - at - 26));
    return lines;
}

[[noreturn]] void Throw(const zip::ExtractError& error) { throw error; }

zip::ExtractError Unrestored() {
    zip::ExtractError error(ardvane::Failure::RollbackIncomplete, L"", 32);
    error.Unrestored = zip::UnrestoredFile{L"C:\\Q\\libcef.dll", ERROR_SHARING_VIOLATION, L"", L"", L""};
    return error;
}

struct EdgeCase {
    const char* name;
    std::function<void()> raise;
    int code;
    std::vector<std::string> said;  // what the line before "Exit code" must hold
};

TEST(DeployEdge, WhatIsThrownPastEveryTargetIsLoggedWithItsReasonAndExitCode) {
    const std::string denied = win::ToUtf8Lenient(win::SystemReason(ERROR_ACCESS_DENIED));
    const EdgeCase cases[] = {
        {"a system call's error outside an install",
         [] { win::ThrowSystemError(ERROR_ACCESS_DENIED, L"Cannot list the services"); },
         1603,
         {"Stopped by an error: Cannot list the services: " + denied, "(error 5, 0x00000005)"}},
        {"an install's failure keeps its kind's code",
         [] { Throw(zip::ExtractError(ardvane::Failure::NotWritable, L"Cannot replace", 5, L"Cannot replace (error 5, 0x00000005)")); },
         5,
         {"Stopped by an error: Cannot replace (error 5, 0x00000005)"}},
        {"a rollback stopped at a file",
         [] { Throw(Unrestored()); },
         1603,
         {"Cannot put back the earlier \"C:\\Q\\libcef.dll\"", "(error 32, 0x00000020)", "then run the deployment again"}},
        {"memory running out", [] { throw std::bad_alloc(); }, 1603, {"Stopped by an error: not enough memory"}},
        {"a library's own exception",
         [] { throw std::runtime_error("the library's words"); },
         1603,
         {"Stopped by an error: the library's words"}},
        {"anything else", [] { throw 42; }, 1603, {"Stopped by an error: an exception of unknown type"}},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp(L"ardvane-deploy-edge");
        const std::wstring path = temp / L"deploy.log";
        int code = 0;
        {
            deploy::Log log(deploy::LogPlace{path, {}, {}}, true);
            code = deploy::LoggedRun(log, [&]() -> int {
                log.Line(L"Target: \"C:\\Q\\\"");
                c.raise();
                return deploy::Finish(log, deploy::ExitCode::Success);
            });
        }
        EXPECT_EQ(code, c.code);
        const std::vector<std::string> lines = Lines(ReadFileBytes(path));
        ASSERT_EQ(lines.size(), 3u) << ReadFileBytes(path);
        for (const std::string& part : c.said) EXPECT_NE(lines[1].find(part), std::string::npos) << lines[1];
        EXPECT_EQ(lines[1].find("Install Patch"), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2], "Exit code " + std::to_string(c.code));
    }
}

// A run that ends by itself is not touched: its own lines and code.
TEST(DeployEdge, ARunThatEndsByItselfKeepsItsOwnLinesAndCode) {
    TempFolder temp(L"ardvane-deploy-edge");
    const std::wstring path = temp / L"deploy.log";
    int code = 0;
    {
        deploy::Log log(deploy::LogPlace{path, {}, {}}, true);
        code = deploy::LoggedRun(log, [&] { return deploy::Finish(log, deploy::ExitCode::Busy); });
    }
    EXPECT_EQ(code, 1618);
    EXPECT_EQ(Lines(ReadFileBytes(path)), std::vector<std::string>{"Exit code 1618"});
}

// Before the log is open (reading the command line, opening the log), the same two lines
// go to standard error.
TEST(DeployEdge, BeforeTheLogIsOpenStandardErrorSaysIt) {
    TempFolder temp(L"ardvane-deploy-edge");
    const std::wstring path = temp / L"stderr.txt";
    int code = 0;
    {
        win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_ERROR_HANDLE, file.get());
        try {
            throw std::bad_alloc();
        } catch (...) {
            code = deploy::UnloggedStop(std::current_exception());
        }
        SetStdHandle(STD_ERROR_HANDLE, saved);
    }
    EXPECT_EQ(code, 1603);
    EXPECT_EQ(ReadFileBytes(path),
              "ArdvaneDeploy: Stopped by an error: not enough memory (std::bad_alloc)\r\nArdvaneDeploy: Exit code 1603\r\n");
}

}  // namespace

// Where a run as SYSTEM puts its log (log_file.h): "<ProgramData>\Ardvane\Logs\", each
// folder made with a protected DACL or, when a standard user made it first, refused. A
// temporary folder stands for %ProgramData%, where standard users may create folders.
#include "updater/deploy/kept_store.h"
#include "updater/deploy/log_file.h"

#include "common/win/unique.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

using testsupport::TempFolder;

// The accounts the folder's DACL grants anything to, as SIDs in SDDL form ("SY", "BA", ...).
std::vector<std::wstring> GrantedTo(const std::wstring& path) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    PACL dacl = nullptr;
    std::wstring name = path;
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &raw) !=
        ERROR_SUCCESS)
        return {L"<unreadable>"};
    const win::UniqueLocal descriptor(raw);
    std::vector<std::wstring> sids;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        wchar_t* text = nullptr;
        if (!ConvertSidToStringSidW(&ace->SidStart, &text)) continue;
        const win::UniqueLocal textOwner(text);
        sids.push_back(text);
    }
    return sids;
}

std::wstring ThisAccount() {
    HANDLE raw = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw);
    const win::UniqueHandle token(raw);
    BYTE buffer[256];
    DWORD size = 0;
    wchar_t* text = nullptr;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text))
        return {};
    const win::UniqueLocal textOwner(text);
    return text;
}

TEST(SystemLog, ItsFoldersAreMadeWithAProtectedDaclAndTheLogInside) {
    const TempFolder programData(L"ardvane-programdata");
    const deploy::LogPlace place = deploy::SystemLogPlace(programData.path());
    EXPECT_EQ(place.refused, L"");
    EXPECT_EQ(place.path, programData / L"Ardvane\\Logs\\ArdvaneDeploy.log");
    // SYSTEM and the administrators alone; wine keeps no DACL but the Unix mode bits it makes
    // of it, and shows them as the owner's entry, here this account's.
    for (const wchar_t* folder : {L"Ardvane", L"Ardvane\\Logs"})
        for (const std::wstring& sid : GrantedTo(programData / folder))
            EXPECT_TRUE(sid == L"S-1-5-18" || sid == L"S-1-5-32-544" || sid == ThisAccount()) << folder << L" grants " << sid;
    const deploy::OpenedLog log = deploy::OpenLog(place.path);
    EXPECT_TRUE(log.file.valid());
    EXPECT_EQ(log.path, place.path);
    EXPECT_EQ(log.notice, L"");
}

// Folders already there: this account's (an earlier run, an administrator) are used as they
// are; a file in a folder's place leaves the run without a log file and nothing is made
// inside. (Another account's folder: SystemLogPlanted below.)
struct Existing {
    const char* name;
    std::function<bool(const std::wstring& programData)> make;
    const wchar_t* refused;  // the end of the reason; empty: the log goes there
};

class SystemLogExisting : public testing::TestWithParam<Existing> {};

TEST_P(SystemLogExisting, IsUsedOnlyWhenItsOwnerIsTrusted) {
    const TempFolder programData(L"ardvane-programdata");
    ASSERT_TRUE(GetParam().make(programData.path()));
    const deploy::LogPlace place = deploy::SystemLogPlace(programData.path());
    const std::wstring refused = GetParam().refused;
    if (refused.empty()) {
        EXPECT_EQ(place.refused, L"");
        EXPECT_EQ(place.path, programData / L"Ardvane\\Logs\\ArdvaneDeploy.log");
        return;
    }
    EXPECT_EQ(place.path, L"");
    EXPECT_TRUE(place.folders.empty());
    const std::wstring expectedEnd = refused + std::wstring(L"; no log file is written");
    ASSERT_GE(place.refused.size(), expectedEnd.size()) << place.refused;
    EXPECT_EQ(place.refused.substr(place.refused.size() - expectedEnd.size()), expectedEnd) << place.refused;
    EXPECT_EQ(place.refused.rfind(L"The log is not written: its folder \"", 0), 0u) << place.refused;
    EXPECT_FALSE(testsupport::Exists(programData / L"Ardvane\\Logs\\ArdvaneDeploy.log"));
}

INSTANTIATE_TEST_SUITE_P(
    SystemLog, SystemLogExisting,
    testing::Values(Existing{"ThisAccountsFolders", [](const std::wstring& pd) { return testsupport::MakeFolders(pd + L"Ardvane\\Logs"); },
                             L""},
                    Existing{"AFileInItsPlace", [](const std::wstring& pd) { return testsupport::WriteFileBytes(pd + L"Ardvane", "x"); },
                             L"\\Ardvane\" is not a folder"}),
    [](const testing::TestParamInfo<Existing>& info) { return info.param.name; });

// testsupport/unix_fixture.sh log-links: "system\Ardvane" is a link to the folder "elsewhere"
// beside it; "system-other\Ardvane" and "system-other-inside\Ardvane\Logs" belong to another
// account. None is used, and nothing is made in or behind them.
TEST(SystemLogPlanted, ALinkOrAnotherAccountsFolderIsRefused) {
    const wchar_t* fixture = _wgetenv(L"ARDVANE_LOG_LINK_FIXTURE");
    ASSERT_NE(fixture, nullptr) << "run through testsupport/unix_fixture.sh log-links";
    const struct {
        const wchar_t* programData;
        const wchar_t* refused;  // the folder, then why
        const wchar_t* untouched;
    } cases[] = {
        {L"system", L"Ardvane\" is a link", L"elsewhere"},
        {L"system-other", L"Ardvane\" belongs to another account", L"Ardvane"},
        {L"system-other-inside", L"Ardvane\\Logs\" belongs to another account", L"Ardvane\\Logs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.programData);
        const std::wstring programData = std::wstring(fixture) + L"\\" + c.programData;
        const deploy::LogPlace place = deploy::SystemLogPlace(programData);
        EXPECT_EQ(place.path, L"");
        EXPECT_EQ(place.refused, L"The log is not written: its folder \"" + programData + L"\\" + c.refused + L"; no log file is written");
        EXPECT_EQ(testsupport::ListFolder(programData + L"\\" + c.untouched), std::vector<std::wstring>{});
    }
}

// The kept runtimes lie below the same %ProgramData%\Ardvane (kept_store.h): a link or another
// account's folder there keeps nothing and reads nothing, and nothing is made behind it.
TEST(SystemLogPlanted, TheKeptRuntimesFolderIsRefusedThereToo) {
    const wchar_t* fixture = _wgetenv(L"ARDVANE_LOG_LINK_FIXTURE");
    ASSERT_NE(fixture, nullptr) << "run through testsupport/unix_fixture.sh log-links";
    const struct {
        const wchar_t* programData;
        const wchar_t* refused;
        const wchar_t* untouched;
    } cases[] = {
        {L"system", L"Ardvane\" is a link", L"elsewhere"},
        {L"system-other", L"Ardvane\" belongs to another account", L"Ardvane"},
    };
    const std::wstring installation = L"C:\\Program Files (x86)\\Quillmere\\";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.programData);
        const std::wstring programData = std::wstring(fixture) + L"\\" + c.programData;
        for (const bool make : {true, false}) {
            const deploy::KeptFolder kept =
                make ? deploy::MakeKeptFolder(programData, installation) : deploy::FindKeptFolder(programData, installation);
            EXPECT_EQ(kept.path, L"");
            EXPECT_EQ(kept.refused, L"its folder \"" + programData + L"\\" + c.refused);
            EXPECT_EQ(testsupport::ListFolder(programData + L"\\" + c.untouched), std::vector<std::wstring>{});
        }
    }
}

TEST(SystemLog, TheKeptRuntimesFolderIsMadeProtectedAndNamedForTheInstallation) {
    const TempFolder programData(L"ardvane-programdata");
    const std::wstring a = L"C:\\Program Files (x86)\\Quillmere\\", b = L"c:\\program files (x86)\\QUILLMERE";
    EXPECT_EQ(deploy::KeptName(a), deploy::KeptName(b)) << "Windows compares the names without case";
    EXPECT_NE(deploy::KeptName(a), deploy::KeptName(L"C:\\Program Files (x86)\\Quillmere Client\\"));
    EXPECT_EQ(deploy::KeptName(a).substr(16), L"-quillmere");
    EXPECT_EQ(deploy::FindKeptFolder(programData.path(), a).path, L"") << "found before it was made";
    EXPECT_EQ(testsupport::ListFolder(programData.path()), std::vector<std::wstring>{}) << "a search made a folder";
    const deploy::KeptFolder made = deploy::MakeKeptFolder(programData.path(), a);
    EXPECT_EQ(made.refused, L"");
    EXPECT_EQ(made.path, programData / (L"Ardvane\\Kept\\" + deploy::KeptName(a)));
    for (const std::wstring& folder : {programData / L"Ardvane\\Kept", made.path})
        for (const std::wstring& sid : GrantedTo(folder))
            EXPECT_TRUE(sid == L"S-1-5-18" || sid == L"S-1-5-32-544" || sid == ThisAccount()) << folder << L" grants " << sid;
    EXPECT_EQ(deploy::FindKeptFolder(programData.path(), b).path, made.path);
}

}  // namespace

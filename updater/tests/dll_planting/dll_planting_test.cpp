// The three programs as an attacker meets them where they run elevated or as SYSTEM: a DLL
// of the attacker's (testsupport/planted) under each name that a program, or a system
// component it uses, might look for, beside a copy of the program and in its current
// folder. None may be taken; a planted copy that is loaded leaves a marker beside itself.
//
// Under wine a DLL of wine's own wins over one found by the search unless it is set to native
// first: the tests do that for the planted names, and the probe's case shows that every
// planted copy is then taken by a program that loads it by name, so that a pass is not wine
// ignoring them.
#include "testsupport/temp_folder.h"
#include "testsupport/uidriver/uidriver.h"
#include "common/win/unique.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::Exists;
using testsupport::TempFolder;
using testsupport::WindowsPath;

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// What the programs import or look up themselves (rstrtmgr.dll was a static import; shcore
// and the others are looked up at run time), and what the system components they use load
// on the way: the common controls and their themes, the file dialog's shell and property
// system, COM, accessibility, the console, the security and profile helpers.
const std::vector<std::wstring> kRiskyNames = {
    L"rstrtmgr.dll", L"shcore.dll",    L"version.dll", L"uxtheme.dll", L"dwmapi.dll",   L"propsys.dll",       L"oleacc.dll",
    L"psapi.dll",    L"cryptbase.dll", L"profapi.dll", L"userenv.dll", L"winmm.dll",    L"wtsapi32.dll",      L"secur32.dll",
    L"sspicli.dll",  L"msimg32.dll",   L"dbghelp.dll", L"mpr.dll",     L"netapi32.dll", L"windowscodecs.dll",
};

enum class Uses { KernelOnly, Window };  // whether the program imports the common controls, shell32 and comdlg32

// The names planted beside a program. Under wine less those that wine's own builds of the
// system's DLLs take before any code of the program runs, whatever it does: its user32
// imports version.dll; its shlwapi (imported by its shell32 and comdlg32) imports
// shcore.dll; its comctl32, when attached, loads uxtheme.dll by name, and that uxtheme later
// takes msimg32.dll through the search it was itself loaded with. On Windows the DLLs that
// known DLLs import are known DLLs themselves, and comctl32 version 6 loads its theme
// library when the first control is made, after the program has cut the search down.
std::vector<std::wstring> PlantedNames(Uses uses) {
    std::vector<std::wstring> names;
    for (const std::wstring& name : kRiskyNames) {
        const bool takenByWine =
            name == L"version.dll" || (uses == Uses::Window && (name == L"shcore.dll" || name == L"uxtheme.dll" || name == L"msimg32.dll"));
        if (!UnderWine() || !takenByWine) names.push_back(name);
    }
    return names;
}

// A folder holding a planted copy under each name.
class PlantedFolder {
public:
    PlantedFolder(const std::wstring& prefix, std::vector<std::wstring> names) : folder_(prefix), names_(std::move(names)) {
        const std::wstring planted = WindowsPath(PLANTED_DLL);
        for (const std::wstring& name : names_) EXPECT_TRUE(CopyFileW(planted.c_str(), (folder_ / name).c_str(), FALSE));
    }
    const std::wstring& path() const { return folder_.path(); }
    const std::vector<std::wstring>& names() const { return names_; }
    std::wstring operator/(const std::wstring& name) const { return folder_ / name; }
    // The planted names that were loaded from here.
    std::vector<std::wstring> Taken() const {
        std::vector<std::wstring> taken;
        for (const std::wstring& name : names_)
            if (Exists(folder_ / (name + L".loaded"))) taken.push_back(name);
        return taken;
    }
    // A copy of a program of the build in this folder.
    std::wstring Copy(const char* builtPath, const std::wstring& name) const {
        EXPECT_TRUE(CopyFileW(WindowsPath(builtPath).c_str(), (folder_ / name).c_str(), FALSE)) << builtPath;
        return folder_ / name;
    }

private:
    TempFolder folder_;
    std::vector<std::wstring> names_;
};

// Under wine, a DLL of wine's own wins over one the search finds unless the DLL is set to
// native first. For the program of this name, while this lives: wine reads the overrides
// per program from its registry (WINEDLLOVERRIDES would have to be set before the test
// itself started: wine takes it from the environment it started with, not from a child's).
class NativeFirst {
public:
    NativeFirst(const std::wstring& exeName, const std::vector<std::wstring>& names) : key_(L"Software\\Wine\\AppDefaults\\" + exeName) {
        if (!UnderWine()) return;
        HKEY overrides = nullptr;
        const std::wstring path = key_ + L"\\DllOverrides";
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &overrides, nullptr) != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot write wine's DLL overrides";
            return;
        }
        for (const std::wstring& name : names) {
            static const wchar_t kNativeFirst[] = L"native,builtin";
            RegSetValueExW(overrides, name.substr(0, name.size() - 4).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kNativeFirst),
                           sizeof kNativeFirst);
        }
        RegCloseKey(overrides);
    }
    ~NativeFirst() {
        if (UnderWine()) RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    }

private:
    std::wstring key_;
};

// Runs a program with `args` in the working folder `current`; its exit code.
DWORD RunProgram(const std::wstring& exe, const std::wstring& args, const std::wstring& current) {
    std::wstring command = L"\"" + exe + L"\" " + args;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, current.c_str(), &startup,
                        &info)) {
        ADD_FAILURE() << "cannot start, error " << GetLastError();
        return DWORD(-1);
    }
    win::UniqueHandle process(info.hProcess), thread(info.hThread);
    if (WaitForSingleObject(info.hProcess, 300000) != WAIT_OBJECT_0) {
        TerminateProcess(info.hProcess, 1);
        ADD_FAILURE() << "did not end";
    }
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
}

// As a failed expectation shows them.
std::string Names(const std::vector<std::wstring>& names) {
    std::string text;
    for (const std::wstring& n : names) text += (text.empty() ? "" : ", ") + std::string(n.begin(), n.end());
    return text.empty() ? "none" : text;
}

TEST(DllPlanting, TheProbeTakesEveryPlantedCopy) {
    for (const Uses uses : {Uses::KernelOnly, Uses::Window}) {
        const PlantedFolder program(L"planting-probe", PlantedNames(uses));
        const NativeFirst nativeFirst(L"probe.exe", program.names());
        std::wstring args;
        for (const std::wstring& name : program.names()) args += L" " + name;
        EXPECT_EQ(RunProgram(program.Copy(PLANT_PROBE_EXE, L"probe.exe"), args, program.path()), program.names().size());
        EXPECT_EQ(Names(program.Taken()), Names(program.names()));
    }
}

TEST(DllPlanting, TheUpdaterTakesNoneWithItsWindowAndFileDialog) {
    const PlantedFolder program(L"planting-updater", PlantedNames(Uses::Window));  // also its working folder
    const NativeFirst nativeFirst(L"Ardvane.exe", program.names());
    {
        uidriver::Updater app(program.Copy(ARDVANE_EXE, L"Ardvane.exe"));
        app.Click(ardvane::kBrowseButton);
        const HWND dialog = app.WaitForWindow(L"Browse", 90000);
        ASSERT_NE(dialog, nullptr) << "no dialog titled Browse";
        app.Answer(app.ReadBox(dialog), IDCANCEL);
        app.Close();
        EXPECT_EQ(app.WaitForExit(60000), std::optional<DWORD>(0));
    }
    EXPECT_EQ(Names(program.Taken()), "none");
}

TEST(DllPlanting, TheDeploymentProgramTakesNoneAsksRestartManagerOrNot) {
    const PlantedFolder program(L"planting-deploy", PlantedNames(Uses::KernelOnly));
    const PlantedFolder current(L"planting-deploy-current", PlantedNames(Uses::KernelOnly));
    const NativeFirst nativeFirst(L"ArdvaneDeploy.exe", program.names());
    const std::wstring exe = program.Copy(ARDVANE_DEPLOY_EXE, L"ArdvaneDeploy.exe");
    EXPECT_EQ(RunProgram(exe, L"--help", current.path()), 0u);

    // An installation whose runtime library another program holds: the install asks
    // Restart Manager who, and refuses as "files in use".
    const TempFolder work(L"planting-deploy-work");
    const std::wstring installation = work / L"Quillmere\\";
    ASSERT_TRUE(testsupport::MakeFolders(installation));
    ASSERT_TRUE(testsupport::WriteFileBytes(installation + L"Quillmere.exe", "host"));
    ASSERT_TRUE(testsupport::WriteFileBytes(installation + L"libcef.dll", "old runtime"));
    const win::UniqueHandle held(
        CreateFileW((installation + L"libcef.dll").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    const std::wstring folderArg = L"\"" + installation.substr(0, installation.size() - 1) + L"\"";
    EXPECT_EQ(RunProgram(exe, L"--folder " + folderArg + L" --quiet --log \"" + (work / L"deploy.log") + L"\"", current.path()), 1618u);

    EXPECT_EQ(Names(program.Taken()), "none");
    EXPECT_EQ(Names(current.Taken()), "none");
}

TEST(DllPlanting, TheHelperTakesNoneButItsRuntime) {
    const PlantedFolder program(L"planting-helper", PlantedNames(Uses::KernelOnly));
    const PlantedFolder current(L"planting-helper-current", PlantedNames(Uses::KernelOnly));
    const NativeFirst nativeFirst(L"Sollix.exe", program.names());
    const std::wstring exe = program.Copy(SOLLIX_EXE, L"Sollix.exe");
    EXPECT_EQ(RunProgram(exe, L"", current.path()), 0u);  // the browser process: nothing to load
    program.Copy(SOLLIX_STUB_RUNTIME, L"libcef.dll");
    SetEnvironmentVariableW(L"SOLLIX_STUB_RECORD", (program / L"record.txt").c_str());
    EXPECT_EQ(RunProgram(exe, L"--type=renderer", current.path()), 0u);
    SetEnvironmentVariableW(L"SOLLIX_STUB_RECORD", nullptr);
    EXPECT_TRUE(Exists(program / L"record.txt")) << "the runtime beside it ran";

    EXPECT_EQ(Names(program.Taken()), "none");
    EXPECT_EQ(Names(current.Taken()), "none");
}

}  // namespace

// Runs the real Sollix.exe, copied into a fresh folder beside a stand-in "libcef.dll" of the
// tests' own (or none, an incomplete one, a 64-bit one, one only in its working folder),
// under this process as its debugger, so that its debugger output is seen; a watcher thread
// reads and answers any message box the helper shows. The stand-in records what the helper handed it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "helper/platform/cefbind/binding_messages.h"
#include "common/win/gdi.h"
#include "common/win/own_module.h"
#include "common/win/system_error.h"
#include "common/win/unique.h"
#include "testsupport/temp_folder.h"

namespace {

using cefbind::UnsupportedVersionText;

// A folder of its own per case, removed with what the case put there.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder(L"sollix_test") {}
};

// The smallest well-formed PE32+ (x64) DLL: headers and one section holding `ret`.
void Write64BitDll(const std::wstring& path) {
    std::vector<std::uint8_t> image(0x400, 0);
    auto put = [&](std::size_t at, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0x00, 0x5A4D, 2);  // "MZ"
    put(0x3C, 0x40, 4);    // e_lfanew
    put(0x40, 0x4550, 4);  // "PE\0\0"
    put(0x44, 0x8664, 2);  // machine: x64
    put(0x46, 1, 2);       // one section
    put(0x54, 0xF0, 2);    // size of the PE32+ optional header
    put(0x56, 0x2022, 2);  // executable image, large-address-aware, DLL
    const std::size_t opt = 0x58;
    put(opt + 0, 0x20B, 2);    // PE32+
    put(opt + 4, 0x200, 4);    // size of code
    put(opt + 20, 0x1000, 4);  // base of code
    put(opt + 24, 0x180000000ull, 8);
    put(opt + 32, 0x1000, 4);  // section alignment
    put(opt + 36, 0x200, 4);   // file alignment
    put(opt + 40, 6, 2);       // OS version 6.0
    put(opt + 48, 6, 2);       // subsystem version 6.0
    put(opt + 56, 0x2000, 4);  // size of image
    put(opt + 60, 0x200, 4);   // size of headers
    put(opt + 68, 2, 2);       // windowed subsystem
    put(opt + 72, 0x100000, 8);
    put(opt + 80, 0x1000, 8);
    put(opt + 88, 0x100000, 8);
    put(opt + 96, 0x1000, 8);
    put(opt + 108, 16, 4);  // data directories, all empty
    const std::size_t section = opt + 0xF0;
    std::copy_n(".text", 5, image.begin() + section);
    put(section + 8, 0x1000, 4);   // virtual size
    put(section + 12, 0x1000, 4);  // virtual address
    put(section + 16, 0x200, 4);   // raw size
    put(section + 20, 0x200, 4);   // raw offset
    put(section + 36, 0x60000020, 4);
    image[0x200] = 0xC3;
    std::ofstream(std::filesystem::path(path), std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
}

struct Box {
    std::wstring title, text;
    bool owned = false, topmost = false, iconShown = false;
    int redIconPixels = 0;  // the error icon is a red disc; warning, question, information are not red
};

HWND IconControl(HWND box) {
    for (int id : {20, 0x440}) {  // the icon's control id: Windows, wine
        if (HWND control = GetDlgItem(box, id)) return control;
    }
    return nullptr;
}

// More clearly red pixels than this: the error icon (a red disc) has painted.
constexpr int kRedIconPixels = 20;

// Copies the icon's pixels from the screen and counts the clearly red ones.
int RedPixels(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return 0;
    win::ScopedGetDC screen(nullptr);
    win::UniqueDC memory(CreateCompatibleDC(screen.get()));
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    win::UniqueBitmap dib(CreateDIBSection(memory.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    win::ScopedSelectObject selected(memory.get(), dib.get());
    BitBlt(memory.get(), 0, 0, w, h, screen.get(), r.left, r.top, SRCCOPY);
    GdiFlush();
    int red = 0;
    const auto* px = static_cast<const std::uint8_t*>(bits);
    for (int i = 0; bits != nullptr && i < w * h; ++i) {
        const int b = px[4 * i], g = px[4 * i + 1], rr = px[4 * i + 2];
        if (rr > 150 && g < 90 && b < 90) ++red;
    }
    return red;
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Reads, then answers with OK, every dialog box that the given process shows.
class BoxWatcher {
public:
    explicit BoxWatcher(DWORD pid) : pid_(pid), thread_([this] { Run(); }) {}
    ~BoxWatcher() { Stop(); }
    std::vector<Box> Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return boxes_;
    }

private:
    void Run() {
        while (!stop_) {
            EnumWindows(&Visit, reinterpret_cast<LPARAM>(this));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    static BOOL CALLBACK Visit(HWND window, LPARAM self) {
        reinterpret_cast<BoxWatcher*>(self)->Consider(window);
        return TRUE;
    }
    void Consider(HWND window) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        wchar_t className[32] = {};
        GetClassNameW(window, className, 32);
        if (pid != pid_ || std::wstring(className) != L"#32770" || !IsWindowVisible(window)) return;
        if (!seen_.insert(window).second) return;
        Box box;
        wchar_t text[1024] = {};
        GetWindowTextW(window, text, 1024);
        box.title = text;
        GetDlgItemTextW(window, 0xFFFF, text, 1024);
        box.text = text;
        box.owned = GetWindow(window, GW_OWNER) != nullptr;
        box.topmost = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
        // The icon is read once it has painted, given up to 20 s on a loaded emulator.
        HWND icon = nullptr;
        const ULONGLONG start = GetTickCount64();
        do {
            icon = IconControl(window);
            box.iconShown = icon != nullptr && IsWindowVisible(icon);
            box.redIconPixels = box.iconShown ? RedPixels(icon) : 0;
            if (box.redIconPixels > kRedIconPixels) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (GetTickCount64() - start < 20000);
        boxes_.push_back(box);
        PostMessageW(window, WM_COMMAND, IDOK, 0);
    }

    DWORD pid_;
    std::atomic<bool> stop_{false};
    std::set<HWND> seen_;
    std::vector<Box> boxes_;
    std::thread thread_;
};

// Collects what any process writes to the debugger output while no debugger is attached,
// through the system's shared buffer protocol: a 4 KB mapping "DBWIN_BUFFER" holding the
// writer's process id and the text, guarded by the events "DBWIN_BUFFER_READY" (the
// listener may take more) and "DBWIN_DATA_READY" (a writer has filled it).
class DebugOutputListener {
public:
    DebugOutputListener()
        : bufferReady_(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY")),
          dataReady_(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY")),
          mapping_(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER")),
          view_(mapping_ ? MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 4096) : nullptr) {
        if (bufferReady_ && dataReady_ && view_) thread_ = std::thread([this] { Run(); });
    }
    ~DebugOutputListener() { Stop(); }
    [[nodiscard]] bool listening() const { return thread_.joinable(); }

    // The texts the given process wrote.
    std::vector<std::wstring> Stop(DWORD pid = 0) {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::vector<std::wstring> texts;
        for (const auto& [from, text] : received_) {
            if (from == pid) texts.push_back(text);
        }
        return texts;
    }

private:
    void Run() {
        const auto* data = static_cast<const char*>(view_.get());
        while (!stop_) {
            SetEvent(bufferReady_.get());
            if (WaitForSingleObject(dataReady_.get(), 100) != WAIT_OBJECT_0) continue;
            DWORD pid = 0;
            std::copy_n(data, sizeof pid, reinterpret_cast<char*>(&pid));
            const std::string text(data + sizeof pid, strnlen(data + sizeof pid, 4096 - sizeof pid));
            received_.emplace_back(pid, std::wstring(text.begin(), text.end()));
        }
    }

    win::UniqueHandle bufferReady_, dataReady_, mapping_;
    win::UniqueView view_;
    std::atomic<bool> stop_{false};
    std::vector<std::pair<DWORD, std::wstring>> received_;
    std::thread thread_;
};

struct RunResult {
    DWORD exitCode = 0xFFFFFFFF;
    bool timedOut = false;
    bool debugOutputSeen = false;  // false when the listener could not be set up
    std::vector<std::wstring> debugOutput;
    std::vector<Box> boxes;
};

// `folder` and `current` (its working folder) end in a backslash.
RunResult RunSollix(const std::wstring& folder, const std::wstring& args, const std::wstring& current) {
    RunResult result;
    std::wstring commandLine = L"\"" + folder + L"Sollix.exe\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    DebugOutputListener listener;
    result.debugOutputSeen = listener.listening();
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, current.c_str(), &startup, &info)) {
        ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
        return result;
    }
    win::UniqueHandle process(info.hProcess), thread(info.hThread);
    BoxWatcher watcher(info.dwProcessId);
    if (WaitForSingleObject(process.get(), 90000) != WAIT_OBJECT_0) {
        result.timedOut = true;
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 10000);
    }
    GetExitCodeProcess(process.get(), &result.exitCode);
    result.boxes = watcher.Stop();
    result.debugOutput = listener.Stop(info.dwProcessId);
    return result;
}

std::vector<std::string> ReadLines(const std::wstring& path) {
    std::vector<std::string> lines;
    std::ifstream in{std::filesystem::path(path)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

enum class Runtime { None, Stub, Incomplete, X64, InWorkingFolderOnly };
enum class Outcome { NothingLoaded, Executed, LoadError, Unsupported };

struct Case {
    const char* name;
    std::wstring args;
    Runtime runtime;
    Outcome outcome;
    bool renderHandler = false;
    const char* shutdownLevel = "";
    DWORD loadError = 0;
    const wchar_t* stubExit = L"0";
};

void PrepareFolder(const TempFolder& folder, Runtime runtime) {
    const std::wstring here = win::ProgramFolder();
    ASSERT_TRUE(CopyFileW((here + L"Sollix.exe").c_str(), (folder / L"Sollix.exe").c_str(), FALSE));
    const std::wstring libcef = folder / L"libcef.dll";
    switch (runtime) {
    case Runtime::None: break;
    case Runtime::Stub: ASSERT_TRUE(CopyFileW((here + L"stub\\libcef.dll").c_str(), libcef.c_str(), FALSE)); break;
    case Runtime::Incomplete: ASSERT_TRUE(CopyFileW((here + L"stub_incomplete\\libcef.dll").c_str(), libcef.c_str(), FALSE)); break;
    case Runtime::X64: Write64BitDll(libcef); break;
    case Runtime::InWorkingFolderOnly:
        ASSERT_TRUE(CreateDirectoryW((folder / L"current").c_str(), nullptr));
        ASSERT_TRUE(CopyFileW((here + L"stub\\libcef.dll").c_str(), (folder / L"current\\libcef.dll").c_str(), FALSE));
        break;
    }
}

bool Has(const std::vector<std::string>& lines, const std::string& line) { return std::count(lines.begin(), lines.end(), line) == 1; }

// The handlers' sizes: 10 and 14 pointer-sized members (40 and 56 bytes in the shipped build).
const std::string kAppSize = "app_size=" + std::to_string(10 * sizeof(void*));
const std::string kRenderHandlerSize = "render_handler_size=" + std::to_string(14 * sizeof(void*));

void ExpectExecuted(const Case& c, const std::vector<std::string>& rec) {
    for (const std::string line :
         {"attach", "execute_process", "instance_is_module=1", "sandbox_info_null=1", "shutdown_flags=0x1", "x87_masks=0x3F",
          kAppSize.c_str(), "app_shared=1", "app_args_released=1", "resource_bundle_handler=0", "browser_process_handler=0",
          "app_release_freed=0", "clear_scheme_handler_factories", "detach=process_exit"}) {
        EXPECT_TRUE(Has(rec, line)) << c.name << ": " << line;
    }
    EXPECT_TRUE(Has(rec, std::string("shutdown_level=") + c.shutdownLevel)) << c.name;
    EXPECT_TRUE(Has(rec, c.renderHandler ? "render_process_handler=1" : "render_process_handler=0")) << c.name;
    if (c.renderHandler) {
        for (const std::string line : {kRenderHandlerSize.c_str(), "message_handled=0", "load_handler=0", "render_args_released=1"})
            EXPECT_TRUE(Has(rec, line)) << c.name << ": " << line;
    }
    // Cleared once, after the entry returned; the runtime itself is neither shut down nor unloaded.
    const auto execute = std::find(rec.begin(), rec.end(), "execute_process");
    const auto clear = std::find(rec.begin(), rec.end(), "clear_scheme_handler_factories");
    EXPECT_LT(execute, clear) << c.name;
    EXPECT_FALSE(Has(rec, "shutdown")) << c.name;
}

std::wstring ExpectedBoxText(const Case& c) {
    if (c.outcome == Outcome::Unsupported) return UnsupportedVersionText();
    wchar_t code[16];
    swprintf(code, 16, L"%08X", static_cast<unsigned>(c.loadError));
    return L"Error loading libcef.dll\r\n\r\nError code : 0x" + std::wstring(code) + L"\r\n" + win::SystemMessage(c.loadError);
}

void ExpectBox(const Case& c, const RunResult& run) {
    const std::wstring text = ExpectedBoxText(c);
    ASSERT_EQ(run.boxes.size(), 1u) << c.name;
    const Box& box = run.boxes[0];
    EXPECT_EQ(box.title, L"Error") << c.name;
    EXPECT_EQ(box.text, text) << c.name;
    EXPECT_FALSE(box.owned) << c.name;
    EXPECT_TRUE(box.iconShown) << c.name;
    EXPECT_GT(box.redIconPixels, kRedIconPixels) << c.name << ": not the error icon";
    if (UnderWine()) {
        // wine keeps a topmost message box's state out of its extended style.
    } else {
        EXPECT_TRUE(box.topmost) << c.name;
    }
    ASSERT_TRUE(run.debugOutputSeen) << "debugger output buffer unavailable";
    EXPECT_EQ(std::count(run.debugOutput.begin(), run.debugOutput.end(), text), 1) << c.name;
}

void ExpectNoBox(const Case& c, const RunResult& run) {
    EXPECT_TRUE(run.boxes.empty()) << c.name;
    for (const auto& s : run.debugOutput) {
        EXPECT_EQ(s.find(L"libcef"), std::wstring::npos) << c.name;
        EXPECT_EQ(s.find(L"CEF"), std::wstring::npos) << c.name;
    }
}

void RunCase(const Case& c) {
    TempFolder folder;
    PrepareFolder(folder, c.runtime);
    const std::wstring record = folder / L"record.txt";
    SetEnvironmentVariableW(L"SOLLIX_STUB_RECORD", record.c_str());
    SetEnvironmentVariableW(L"SOLLIX_STUB_EXIT", c.stubExit);
    const std::wstring current = c.runtime == Runtime::InWorkingFolderOnly ? folder / L"current\\" : folder.path();
    const RunResult run = RunSollix(folder.path(), c.args, current);
    ASSERT_FALSE(run.timedOut) << c.name;
    EXPECT_EQ(run.exitCode, 0u) << c.name;
    const std::vector<std::string> rec = ReadLines(record);
    switch (c.outcome) {
    case Outcome::NothingLoaded: EXPECT_TRUE(rec.empty()) << c.name; break;
    case Outcome::Executed: ExpectExecuted(c, rec); break;
    case Outcome::Unsupported:  // loaded, not called, and left loaded
        EXPECT_EQ(rec, (std::vector<std::string>{"attach", "detach=process_exit"})) << c.name;
        break;
    case Outcome::LoadError: EXPECT_TRUE(rec.empty()) << c.name; break;
    }
    if (c.outcome == Outcome::LoadError || c.outcome == Outcome::Unsupported) {
        ExpectBox(c, run);
    } else {
        ExpectNoBox(c, run);
    }
}

TEST(SollixProcess, StartedByTheBrowserRuntime) {
    const Case cases[] = {
        {"no arguments: browser process, nothing loaded", L"", Runtime::Stub, Outcome::NothingLoaded},
        {"renderer", L"--type=renderer --lang=en-US", Runtime::Stub, Outcome::Executed, true, "0x27F"},
        {"upper-case switch and value", L"--TYPE=RENDERER", Runtime::Stub, Outcome::Executed, true, "0x27F"},
        {"switch twice, last is renderer", L"--type=gpu-process --type=renderer", Runtime::Stub, Outcome::Executed, true, "0x27F"},
        {"switch twice, last is gpu", L"--type=renderer --type=gpu-process", Runtime::Stub, Outcome::Executed, false, "0x27F"},
        {"empty value: another child kind", L"--type=", Runtime::Stub, Outcome::Executed, false, "0x27F"},
        {"zygote gets the render handler", L"--type=zygote", Runtime::Stub, Outcome::Executed, true, "0x27F"},
        {"crash handler shuts down last", L"--type=crashpad-handler", Runtime::Stub, Outcome::Executed, false, "0x100"},
        {"entry's non-zero result is not passed on", L"--type=utility", Runtime::Stub, Outcome::Executed, false, "0x27F", 0, L"7"},
    };
    for (const auto& c : cases) RunCase(c);
}

TEST(SollixProcess, RuntimeThatCannotBeUsed) {
    const Case cases[] = {
        {"no libcef.dll anywhere", L"--type=renderer", Runtime::None, Outcome::LoadError, false, "", ERROR_MOD_NOT_FOUND},
        {"a 64-bit libcef.dll", L"--type=renderer", Runtime::X64, Outcome::LoadError, false, "", ERROR_BAD_EXE_FORMAT},
        // Only the helper's own folder counts: a copy in the working folder is someone else's.
        {"libcef.dll only in the working folder", L"--type=renderer", Runtime::InWorkingFolderOnly, Outcome::LoadError, false, "",
         ERROR_MOD_NOT_FOUND},
        {"libcef.dll lacking a bound function", L"--type=renderer", Runtime::Incomplete, Outcome::Unsupported},
    };
    for (const auto& c : cases) {
        // The shipped helper is 32-bit; the 64-bit test build would load the 64-bit library.
        if (c.runtime == Runtime::X64 && sizeof(void*) == 8) continue;
        RunCase(c);
    }
}

}  // namespace

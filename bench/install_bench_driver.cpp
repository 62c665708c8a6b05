// For bench/install.sh, not a test: drives one Ardvane.exe through an installation as a
// user would (the browse dialog, Install Patch, the "Finished updating files.." box) and
// prints how long the command took and the updater's peak memory as Windows reports it.
//   install_bench_driver.exe <Ardvane.exe> <installation folder>
// Every wait has a limit: a step that never comes (no window, no browse dialog, Install Patch
// never enabled, the updater gone) ends the run with a message within minutes, and
// an install gets at most kInstallLimitMs.
#include "testsupport/uidriver/uidriver.h"

#include <psapi.h>

#include <cstdio>
#include <stdexcept>

namespace {

PROCESS_MEMORY_COUNTERS Memory(DWORD processId) {
    PROCESS_MEMORY_COUNTERS memory{};
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process) {
        GetProcessMemoryInfo(process, &memory, sizeof memory);
        CloseHandle(process);
    }
    return memory;
}

constexpr DWORD kStepLimitMs = 60 * 1000;
constexpr DWORD kInstallLimitMs = 20 * 60 * 1000;

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(what); }

void ChooseInDialog(uidriver::Updater& app, const std::wstring& path) {
    app.Click(ardvane::kBrowseButton);
    const HWND dialog = app.WaitForWindow(L"Browse", kStepLimitMs);
    if (!dialog) Fail("the browse dialog did not appear");
    HWND name = GetDlgItem(dialog, 0x47C);
    if (!name) name = GetDlgItem(dialog, 0x480);
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    if (!app.WaitFor([&] { return !IsWindow(dialog); }, kStepLimitMs)) Fail("the browse dialog did not close");
    app.Settle();
    if (!app.WaitFor([&] { return app.IsEnabled(ardvane::kInstallButton); }, kStepLimitMs))
        Fail("Install Patch was not enabled by the chosen file");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: install_bench_driver Ardvane.exe folder\\\n");
        return 2;
    }
    try {
        // A 137 MB image takes a while to load under emulation on a busy machine.
        uidriver::Updater app(argv[1], kStepLimitMs * 3);
        ChooseInDialog(app, std::wstring(argv[2]) + L"Quillmere.exe");
        const PROCESS_MEMORY_COUNTERS idle = Memory(app.ProcessId());
        LARGE_INTEGER frequency, start, end;
        QueryPerformanceFrequency(&frequency);
        app.SetWaitAfterInput(false);  // nothing sent to the updater while it works
        QueryPerformanceCounter(&start);
        app.Click(ardvane::kInstallButton);
        // The clock stops when the box is seen (looked for every 50 ms), before it is read.
        app.WaitFor([&] { return app.ShownBox() != nullptr || app.WaitForExit(0); }, kInstallLimitMs);
        QueryPerformanceCounter(&end);
        const auto box = app.WaitForBox(0);
        if (!box) Fail(app.WaitForExit(0) ? "the updater ended without a closing message" : "no closing message in 20 minutes");
        const PROCESS_MEMORY_COUNTERS memory = Memory(app.ProcessId());
        // The working set counts the pages of the carried archive that the install reads
        // (backed by the program's file); the committed private memory ("pagefile") does not.
        std::printf("seconds=%.3f idle_working_set=%lu peak_working_set=%lu idle_pagefile=%lu peak_pagefile=%lu box=\"%ls\"\n",
                    double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart), static_cast<unsigned long>(idle.WorkingSetSize),
                    static_cast<unsigned long>(memory.PeakWorkingSetSize), static_cast<unsigned long>(idle.PagefileUsage),
                    static_cast<unsigned long>(memory.PeakPagefileUsage), box ? box->text.c_str() : L"(none)");
        std::fflush(stdout);
        if (box) app.Answer(*box);
        app.Close();
        app.WaitForExit();
        return box && box->text == L"Finished updating files.." ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

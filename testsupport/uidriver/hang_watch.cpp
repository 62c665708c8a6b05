#include "testsupport/uidriver/hang_watch.h"

#include "common/win/unique.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace uidriver {

namespace {

std::wstring Environment(const wchar_t* name) {
    wchar_t value[64] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 64);
    return length > 0 && length < 64 ? value : L"";
}

ULONGLONG Ticks(const FILETIME& time) { return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// The processor time the process's threads have used, in 100 ns units. Summed over its
// threads because wine (8.0) answers GetProcessTimes for another process with a figure that
// does not follow that process: it stood still while the process computed for seconds, in
// the x64 build and in the 32-bit one under qemu alike, whereas each thread's times come from
// the kernel's count for it and move. A thread that ends takes its share with it: the sum
// changes, which counts as activity, as it should.
ULONGLONG ProcessorTime(DWORD processId) {
    const win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return 0;
    ULONGLONG total = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != processId) continue;
        const win::UniqueHandle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
        FILETIME created, ended, kernel, user;
        if (thread && GetThreadTimes(thread.get(), &created, &ended, &kernel, &user)) total += Ticks(kernel) + Ticks(user);
    }
    return total;
}

std::wstring ProgramName(HANDLE process) {
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameW(process, 0, path, &size)) return L"the updater";
    const std::wstring full(path, size);
    return full.substr(full.find_last_of(L"\\/") + 1);
}

// The line scripts/emulator_deaths.py knows; then nothing more of this program.
[[noreturn]] void EndAsHung(HANDLE process, ULONGLONG limitMs) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    std::fflush(stdout);
    std::fprintf(stdout, "uidriver: %ls (process %lu) taken for hung in the emulator: no answer and no processor time for %llu s\n",
                 ProgramName(process).c_str(), GetProcessId(process), limitMs / 1000);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

HangWatch::HangWatch() : on_(Environment(L"ARDVANE_UNDER_EMULATOR") == L"1") {
    const std::wstring limit = Environment(L"ARDVANE_HUNG_UPDATER_LIMIT");
    if (!limit.empty()) limitMs_ = std::wcstoull(limit.c_str(), nullptr, 10) * 1000;
}

void HangWatch::Look(HWND window, HANDLE process) {
    const ULONGLONG now = GetTickCount64();
    if (!on_ || !window || now - lastLook_ < 1000) return;
    lastLook_ = now;
    DWORD_PTR ignored = 0;
    Note(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, 1000, &ignored) != 0, process);
}

void HangWatch::Note(bool answered, HANDLE process) {
    if (!on_) return;
    if (answered || WaitForSingleObject(process, 0) != WAIT_TIMEOUT) {
        silentSince_ = 0;  // a program that has ended is not hung: its waits see it go
        return;
    }
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG used = ProcessorTime(GetProcessId(process));
    if (silentSince_ == 0 || used != processorTime_) {
        silentSince_ = now;
        processorTime_ = used;
    } else if (now - silentSince_ >= limitMs_) {
        EndAsHung(process, limitMs_);
    }
}

}  // namespace uidriver

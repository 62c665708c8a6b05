#include "updater/deploy/files_in_use.h"

#include "common/win/path_compare.h"
#include "common/win/restart_manager.h"
#include "common/win/system_error.h"
#include "common/win/unique.h"

#include <tlhelp32.h>

#include <algorithm>
#include <iterator>

namespace deploy {
namespace {

std::vector<Holder> RestartManagerHolders(const std::vector<std::wstring>& files) {
    std::vector<Holder> holders;
    for (const RM_PROCESS_INFO& info : win::RestartManagerSession(files).Processes()) {
        const bool window = info.ApplicationType == RmMainWindow || info.ApplicationType == RmOtherWindow;
        holders.push_back({info.Process.dwProcessId, info.strAppName, window});
    }
    return holders;
}

std::wstring ImagePath(DWORD processId) {
    win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return {};
    wchar_t path[32768];
    DWORD size = static_cast<DWORD>(std::size(path));
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return {};
    return std::wstring(path, size);
}

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && IsWindowVisible(window)) search->windows.push_back(window);
    return TRUE;
}

// The process's visible top-level windows.
std::vector<HWND> WindowsOf(DWORD processId) {
    WindowSearch search{processId, {}};
    EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.windows;
}

std::vector<Holder> ProgramsRunningFrom(const std::wstring& folder) {
    win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return {};
    std::vector<Holder> holders;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) continue;
        const std::wstring image = ImagePath(entry.th32ProcessID);
        if (image.empty() || !win::StartsWithNoCase(image, folder)) continue;
        holders.push_back({entry.th32ProcessID, entry.szExeFile, !WindowsOf(entry.th32ProcessID).empty()});
    }
    return holders;
}

std::wstring Describe(const Holder& h) { return h.name + L" (process " + std::to_wstring(h.processId) + L")"; }

// The holders' process handles, for waiting; a process that already ended has none.
std::vector<std::pair<Holder, win::UniqueHandle>> Open(const std::vector<Holder>& holders) {
    std::vector<std::pair<Holder, win::UniqueHandle>> open;
    for (const Holder& h : holders) {
        win::UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, h.processId));
        if (process) open.emplace_back(h, std::move(process));
    }
    return open;
}

bool Ended(HANDLE process, DWORD ms) { return WaitForSingleObject(process, ms) == WAIT_OBJECT_0; }

// The normal shutdown: Restart Manager's when it knows the holders, else WM_CLOSE to each
// of their windows. Programs without a window get no request they could answer.
void AskToClose(const std::vector<Holder>& holders, const std::vector<std::wstring>& files, bool restartManagerKnows,
                const std::function<void(const std::wstring&)>& log) {
    if (restartManagerKnows) {
        const DWORD status = win::RestartManagerSession(files).Shutdown();
        log(L"Restart Manager asked the programs to close: " + (status == ERROR_SUCCESS ? L"all closed" : win::SystemMessage(status)));
        return;
    }
    for (const Holder& h : holders) {
        const std::vector<HWND> windows = WindowsOf(h.processId);
        for (HWND window : windows) PostMessageW(window, WM_CLOSE, 0, 0);
        log(windows.empty() ? L"No window to ask " + Describe(h) + L" to close" : L"Asked " + Describe(h) + L" to close its window");
    }
}

}  // namespace

std::vector<Holder> FindHolders(const std::wstring& folder, const std::vector<std::wstring>& files) {
    std::vector<Holder> holders = RestartManagerHolders(files);
    return holders.empty() ? ProgramsRunningFrom(folder) : holders;
}

bool CloseHolders(const std::vector<Holder>& holders, const std::vector<std::wstring>& files, DWORD graceMs,
                  const std::function<void(const std::wstring&)>& log) {
    const bool restartManagerKnows = !RestartManagerHolders(files).empty();
    auto open = Open(holders);
    AskToClose(holders, files, restartManagerKnows, log);
    const ULONGLONG deadline = GetTickCount64() + graceMs;
    bool allEnded = true;
    for (auto& [holder, process] : open) {
        const ULONGLONG now = GetTickCount64();
        if (Ended(process.get(), now < deadline ? static_cast<DWORD>(deadline - now) : 0)) {
            log(Describe(holder) + L" closed");
            continue;
        }
        if (holder.hasWindow) {
            log(Describe(holder) + L" did not close within " + std::to_wstring(graceMs / 1000) + L" s; left running");
            allEnded = false;
            continue;
        }
        if (!TerminateProcess(process.get(), ERROR_PROCESS_ABORTED)) {
            const DWORD code = GetLastError();
            log(L"Could not end " + Describe(holder) + L": " + win::SystemMessage(code));
            allEnded = false;
            continue;
        }
        Ended(process.get(), 5000);
        log(L"Ended " + Describe(holder) + L" by force: it has no window to close");
    }
    return allEnded;
}

}  // namespace deploy

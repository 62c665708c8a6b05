#include "updater/deploy/files_in_use.h"

#include "common/win/path_compare.h"
#include "common/win/restart_manager.h"
#include "common/win/system_error.h"
#include "common/win/unique.h"

#include <tlhelp32.h>
#include <winsvc.h>

#include <algorithm>
#include <iterator>

namespace deploy {
namespace {

using UniqueService = win::Unique<SC_HANDLE, &::CloseServiceHandle>;

std::wstring ImagePath(DWORD processId) {
    win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return {};
    wchar_t path[32768];
    DWORD size = static_cast<DWORD>(std::size(path));
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return {};
    return std::wstring(path, size);
}

std::optional<DWORD> SessionOf(DWORD processId) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(processId, &session)) return std::nullopt;
    return session;
}

// The processes that run a service now. A service control manager that cannot be asked
// gives none: session 0 and Restart Manager still tell most services apart.
std::vector<DWORD> ServiceProcessIds() {
    const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) return {};
    std::vector<DWORD> ids;
    std::vector<BYTE> buffer(64 * 1024);
    DWORD needed = 0, count = 0, resume = 0;
    for (;;) {
        const BOOL done = EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
                                                static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
        const DWORD code = done ? ERROR_SUCCESS : GetLastError();
        const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) ids.push_back(services[i].ServiceStatusProcess.dwProcessId);
        if (code != ERROR_MORE_DATA) return ids;
        if (needed > buffer.size()) buffer.resize(needed);
    }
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

// What the policy needs to know of a process, as far as this process can see it: windows
// only on its own session's desktop (as SYSTEM that is session 0, where no user works).
Holder FactsOf(DWORD processId, const std::wstring& name, const std::vector<DWORD>& services) {
    Holder h;
    h.processId = processId;
    h.name = name;
    h.image = ImagePath(processId);
    const std::optional<DWORD> session = SessionOf(processId), ours = SessionOf(GetCurrentProcessId());
    h.service = std::find(services.begin(), services.end(), processId) != services.end() || session == DWORD{0};
    if (session && session == ours) h.window = WindowsOf(processId).empty() ? Window::None : Window::Shown;
    return h;
}

std::vector<Holder> RestartManagerHolders(const std::vector<std::wstring>& files) {
    const std::vector<RM_PROCESS_INFO> infos = win::RestartManagerSession(files).Processes();
    if (infos.empty()) return {};
    const std::vector<DWORD> services = ServiceProcessIds();
    std::vector<Holder> holders;
    for (const RM_PROCESS_INFO& info : infos) {
        Holder h = FactsOf(info.Process.dwProcessId, info.strAppName, services);
        // Restart Manager sees every session's windows, and knows a service or a process
        // Windows cannot do without (RmCritical) when it lists one.
        const bool window = info.ApplicationType == RmMainWindow || info.ApplicationType == RmOtherWindow;
        h.window = window ? Window::Shown : Window::None;
        h.service = h.service || info.ApplicationType == RmService || info.ApplicationType == RmCritical;
        h.listed = info.Process;
        holders.push_back(std::move(h));
    }
    return holders;
}

bool HasModuleFrom(DWORD processId, const std::wstring& folder) {
    win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
    if (!snapshot) return false;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot.get(), &entry); more; more = Module32NextW(snapshot.get(), &entry))
        if (win::StartsWithNoCase(entry.szExePath, folder)) return true;
    return false;
}

// The processes running from an executable inside `folder` and, with `orModule`, those with
// a module from inside it loaded, wherever their executable lies.
std::vector<Holder> ProgramsUsing(const std::wstring& folder, bool orModule) {
    win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return {};
    const std::vector<DWORD> services = ServiceProcessIds();
    std::vector<Holder> holders;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId() || entry.th32ProcessID == 0) continue;
        const std::wstring image = ImagePath(entry.th32ProcessID);
        const bool inside = !image.empty() && win::StartsWithNoCase(image, folder);
        if (inside || (orModule && HasModuleFrom(entry.th32ProcessID, folder)))
            holders.push_back(FactsOf(entry.th32ProcessID, entry.szExeFile, services));
    }
    return holders;
}

// The processes found now that could keep a windowless holder alive: those still running
// of `holders` as they were found, and everything running from the folder.
std::vector<ProcessFacts> RunningNow(const std::wstring& folder, const std::vector<Holder>& holders) {
    std::vector<ProcessFacts> running(holders.begin(), holders.end());
    for (const Holder& h : ProgramsUsing(folder, false)) {
        const bool known = std::any_of(running.begin(), running.end(), [&](const ProcessFacts& p) { return p.processId == h.processId; });
        if (!known) running.push_back(h);
    }
    return running;
}

// The holders' process handles, for waiting; a process that already ended has none.
std::vector<std::pair<Holder, win::UniqueHandle>> Open(const std::vector<Holder>& holders, std::vector<Holder>& survivors,
                                                       const std::function<void(const std::wstring&)>& log) {
    std::vector<std::pair<Holder, win::UniqueHandle>> open;
    for (const Holder& h : holders) {
        win::UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, h.processId));
        const DWORD code = process ? ERROR_SUCCESS : GetLastError();
        if (process) {
            open.emplace_back(h, std::move(process));
        } else if (code != ERROR_INVALID_PARAMETER) {  // that one is a process already gone
            log(L"Cannot close " + Describe(h) + L": " + win::SystemReason(code));
            survivors.push_back(h);
        }
    }
    return open;
}

bool Ended(HANDLE process, DWORD ms) { return WaitForSingleObject(process, ms) == WAIT_OBJECT_0; }

// The normal shutdown: Restart Manager's for those it listed, else WM_CLOSE to each of
// their windows. Programs without a window get no request they could answer.
void AskToClose(const std::vector<std::pair<Holder, win::UniqueHandle>>& open, const std::function<void(const std::wstring&)>& log) {
    std::vector<RM_UNIQUE_PROCESS> listed;
    for (const auto& [h, process] : open) {
        if (h.listed) {
            listed.push_back(*h.listed);
            continue;
        }
        if (h.window == Window::Unknown) {
            log(L"Cannot ask " + Describe(h) + L" to close: it runs in another session");
            continue;
        }
        const std::vector<HWND> windows = WindowsOf(h.processId);
        for (HWND window : windows) PostMessageW(window, WM_CLOSE, 0, 0);
        log(windows.empty() ? L"No window to ask " + Describe(h) + L" to close" : L"Asked " + Describe(h) + L" to close its window");
    }
    if (listed.empty()) return;
    // A session with only these processes registered, so that its shutdown reaches them and
    // nothing else: one with the files registered would stop every holder, services included.
    const DWORD status = win::RestartManagerSession(listed).Shutdown();
    log(L"Restart Manager asked the programs to close: " + (status == ERROR_SUCCESS ? L"all closed" : win::SystemReason(status)));
}

// Why a holder is not touched at all, or "" when it may be closed.
std::wstring LeftBecause(Verdict verdict, const Holder& h) {
    if (verdict == Verdict::LeaveService) return L"it is a service";
    if (verdict != Verdict::LeaveOutside) return {};
    return h.image.empty() ? L"its program file cannot be read" : L"it runs from outside the folder (" + h.image + L")";
}

// The holders the policy lets it close, named in one line; each of the others is named with
// the reason it is left alone, and added to `survivors`.
std::vector<Holder> ToClose(const ClosePolicy& policy, const std::vector<Holder>& holders, std::vector<Holder>& survivors,
                            const std::function<void(const std::wstring&)>& log) {
    std::vector<Holder> toClose;
    std::wstring names;
    for (const Holder& h : holders) {
        const std::wstring left = LeftBecause(policy.For(h), h);
        if (left.empty()) {
            toClose.push_back(h);
            names += (names.empty() ? L"" : L", ") + Describe(h);
        } else {
            log(L"Left " + Describe(h) + L" running: " + left);
            survivors.push_back(h);
        }
    }
    if (!names.empty()) log(L"closing " + names);
    return toClose;
}

// Waits until the grace after `asked` is over for those not yet closed; returns those still running.
std::vector<std::pair<Holder, win::UniqueHandle>> StillRunningAfter(std::vector<std::pair<Holder, win::UniqueHandle>> open, ULONGLONG asked,
                                                                    ULONGLONG graceMs,
                                                                    const std::function<void(const std::wstring&)>& log) {
    std::vector<std::pair<Holder, win::UniqueHandle>> running;
    for (auto& [holder, process] : open) {
        const ULONGLONG waited = GetTickCount64() - asked;
        if (Ended(process.get(), waited < graceMs ? static_cast<DWORD>(graceMs - waited) : 0)) log(Describe(holder) + L" closed");
        else running.emplace_back(std::move(holder), std::move(process));
    }
    return running;
}

// Ends the windowless holder unless the policy keeps it; false when it still runs.
bool EndUnlessKept(const ForceDecision& decision, const Holder& holder, HANDLE process,
                   const std::function<void(const std::wstring&)>& log) {
    if (decision.what != Force::End) {
        log(L"Left " + Describe(holder) + L" running: " + Describe(*decision.windowed) +
            L", a program of this installation with a window, still runs");
        return false;
    }
    if (!TerminateProcess(process, ERROR_PROCESS_ABORTED)) {
        const DWORD code = GetLastError();
        log(L"Could not end " + Describe(holder) + L": " + win::SystemReason(code));
        return false;
    }
    Ended(process, 5000);
    log(L"Ended " + Describe(holder) + L" by force: it has no window to close");
    return true;
}

}  // namespace

std::wstring Describe(const ProcessFacts& h) { return h.name + L" (process " + std::to_wstring(h.processId) + L")"; }

std::vector<Holder> FindHolders(const std::wstring& folder, const std::vector<std::wstring>& files) {
    std::vector<Holder> holders = RestartManagerHolders(files);
    return holders.empty() ? ProgramsUsing(folder, true) : holders;
}

std::vector<Holder> CloseHolders(const ClosePolicy& policy, const std::wstring& folder, const std::vector<Holder>& holders,
                                 const std::function<void(const std::wstring&)>& log) {
    std::vector<Holder> survivors;
    const std::vector<Holder> toClose = ToClose(policy, holders, survivors, log);
    if (toClose.empty()) return survivors;
    auto open = Open(toClose, survivors, log);
    AskToClose(open, log);
    const ULONGLONG asked = GetTickCount64();
    auto running = StillRunningAfter(std::move(open), asked, policy.GraceMs(), log);
    std::vector<Holder> stillRunning;
    for (const auto& [holder, process] : running) stillRunning.push_back(holder);
    std::vector<ProcessFacts> now;  // what the decision names lives here
    ForceDecision decision;
    while (!running.empty() &&
           (decision = policy.EndWindowless(GetTickCount64() - asked, now = RunningNow(folder, stillRunning))).what == Force::Wait)
        Sleep(100);  // a wait may end a clock tick before the grace does
    for (auto& [holder, process] : running) {
        if (policy.For(holder) == Verdict::Ask) {
            log(Describe(holder) + L" did not close within " + std::to_wstring(policy.GraceMs() / 1000) + L" s; left running");
            survivors.push_back(holder);
        } else if (!EndUnlessKept(decision, holder, process.get(), log)) {
            survivors.push_back(holder);
        }
    }
    return survivors;
}

}  // namespace deploy

/*
 * Runs Restart Manager sessions through functions looked up at run time. Each constructor hands
 * StartSession a callback that registers its files or processes, and the resulting number stays in
 * session_ for the query, the shutdown and the destructor. When a function is missing, the start
 * fails or the registration is refused, session_ holds the "none" value instead and the methods
 * answer without calling the DLL.
 */
#include "common/win/restart_manager.h"

#include "common/win/system_function.h"

#include <algorithm>
#include <functional>

namespace win {

namespace {

struct Functions {
    decltype(&::RmStartSession) start = nullptr;
    decltype(&::RmRegisterResources) registerResources = nullptr;
    decltype(&::RmGetList) getList = nullptr;
    decltype(&::RmShutdown) shutdown = nullptr;
    decltype(&::RmEndSession) end = nullptr;
    [[nodiscard]] bool complete() const { return start && registerResources && getList && shutdown && end; }
};

// Loaded once per process, when a session is first wanted; null members where it is missing.
const Functions& RestartManager() {
    // A failed lookup is kept as well: it is not tried again while the process runs.
    static const Functions functions{
        SystemFunction<decltype(&::RmStartSession)>(L"rstrtmgr.dll", "RmStartSession"),
        SystemFunction<decltype(&::RmRegisterResources)>(L"rstrtmgr.dll", "RmRegisterResources"),
        SystemFunction<decltype(&::RmGetList)>(L"rstrtmgr.dll", "RmGetList"),
        SystemFunction<decltype(&::RmShutdown)>(L"rstrtmgr.dll", "RmShutdown"),
        SystemFunction<decltype(&::RmEndSession)>(L"rstrtmgr.dll", "RmEndSession"),
    };
    return functions;
}

// A started session with what `registerIn` registered in it; kNoSession when either failed.
constexpr DWORD kNoSession = static_cast<DWORD>(-1);
DWORD StartSession(const std::function<DWORD(const Functions&, DWORD session)>& registerIn) {
    const Functions& rm = RestartManager();
    if (!rm.complete()) return kNoSession;
    DWORD session = kNoSession;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (rm.start(&session, 0, key) != ERROR_SUCCESS) return kNoSession;
    if (registerIn(rm, session) == ERROR_SUCCESS) return session;
    // Started but not registered: the caller gets only kNoSession, so the session has to be ended
    // here or it would stay open.
    rm.end(session);
    return kNoSession;
}

}  // namespace

RestartManagerSession::RestartManagerSession(const std::vector<std::wstring>& files) {
    std::vector<LPCWSTR> names;
    // These pointers borrow from `files`, which outlives the registration because StartSession
    // runs the callback before it returns.
    for (const std::wstring& f : files) names.push_back(f.c_str());
    session_ = StartSession([&](const Functions& rm, DWORD session) {
        return rm.registerResources(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr);
    });
}

RestartManagerSession::RestartManagerSession(const std::vector<RM_UNIQUE_PROCESS>& processes) {
    std::vector<RM_UNIQUE_PROCESS> registered = processes;  // the call takes them as writable
    session_ = StartSession([&](const Functions& rm, DWORD session) {
        return rm.registerResources(session, 0, nullptr, static_cast<UINT>(registered.size()), registered.data(), 0, nullptr);
    });
}

RestartManagerSession::~RestartManagerSession() {
    if (session_ != kNone) RestartManager().end(session_);
}

std::vector<RM_PROCESS_INFO> RestartManagerSession::Processes() const {
    if (session_ == kNone) return {};
    UINT needed = 0, count = 0;
    DWORD reasons = 0;
    std::vector<RM_PROCESS_INFO> infos;
    DWORD status = ERROR_MORE_DATA;
    while (status == ERROR_MORE_DATA) {  // the list may grow between two calls
        // The first pass offers no room and learns the size. If 3 are needed, the next pass offers
        // 3 slots; a list grown to 5 by then goes round again.
        infos.resize(needed);
        count = needed;
        status = RestartManager().getList(session_, &needed, &count, infos.empty() ? nullptr : infos.data(), &reasons);
        // A success that reports more entries than there was room for is treated as incomplete and
        // retried.
        if (status == ERROR_SUCCESS && needed > infos.size()) status = ERROR_MORE_DATA;
    }
    if (status != ERROR_SUCCESS) return {};
    // The list may also have shrunk: with 3 slots and a count of 2, the unused last one is
    // dropped.
    infos.resize(std::min<std::size_t>(count, infos.size()));
    return infos;
}

DWORD RestartManagerSession::Shutdown() const {
    return session_ == kNone ? ERROR_INVALID_HANDLE : RestartManager().shutdown(session_, 0, nullptr);
}

}  // namespace win

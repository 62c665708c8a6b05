// Restart Manager: which programs hold a file open, and asking them to close. Its DLL,
// rstrtmgr.dll, is not one of the system's known DLLs, so a static import of it would be
// looked for beside the program first; it is loaded from the system folder when first
// needed instead (win::SystemFunction).
#pragma once

#include <windows.h>

#include <restartmanager.h>

#include <string>
#include <vector>

namespace win {

class RestartManagerSession {
public:
    // A session with `files` registered; empty when Restart Manager cannot be had or
    // refuses them, which callers take as "cannot tell".
    explicit RestartManagerSession(const std::vector<std::wstring>& files);
    // A session with exactly these processes registered: its shutdown reaches them and no
    // other holder of their files.
    explicit RestartManagerSession(const std::vector<RM_UNIQUE_PROCESS>& processes);
    ~RestartManagerSession();
    RestartManagerSession(const RestartManagerSession&) = delete;
    RestartManagerSession& operator=(const RestartManagerSession&) = delete;

    explicit operator bool() const { return session_ != kNone; }
    // The processes using the files; empty when none does or Restart Manager cannot tell.
    [[nodiscard]] std::vector<RM_PROCESS_INFO> Processes() const;
    // Asks them to close, forcing none; the system's error code.
    [[nodiscard]] DWORD Shutdown() const;

private:
    static constexpr DWORD kNone = static_cast<DWORD>(-1);
    DWORD session_ = kNone;
};

}  // namespace win

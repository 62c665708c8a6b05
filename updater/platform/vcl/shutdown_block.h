// Keeps the session from ending under a command that must not be cut off half-way.
//
// While a ShutdownBlock lives, its window answers WM_QUERYENDSESSION (log-off, shutdown,
// restart, and a restart manager asking programs to close) with FALSE, and the system is
// given the reason to show the user in its list of programs that keep it from ending
// (ShutdownBlockReasonCreate). Both end with the block. The answer is given by a subclass
// of the window, so the window's own procedure does not change; the reason is looked up at
// run time and left out where the system has none or refuses it.
#pragma once

#include <windows.h>

#include <string>

namespace vcl {

class ShutdownBlock {
public:
    // `window` must belong to the calling thread and outlive the block.
    ShutdownBlock(HWND window, const std::wstring& reason);
    ~ShutdownBlock();
    ShutdownBlock(const ShutdownBlock&) = delete;
    ShutdownBlock& operator=(const ShutdownBlock&) = delete;

    // Whether the system took the reason.
    bool ReasonShown() const { return reasonShown_; }

private:
    static LRESULT CALLBACK RefuseEndSession(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR);

    HWND window_;
    bool subclassed_ = false;
    bool reasonShown_ = false;
};

}  // namespace vcl

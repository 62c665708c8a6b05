#include "updater/platform/vcl/shutdown_block.h"

#include "common/win/system_function.h"

#include <commctrl.h>

namespace vcl {

namespace {

using ShutdownBlockReasonCreateFunction = BOOL(WINAPI*)(HWND, LPCWSTR);
using ShutdownBlockReasonDestroyFunction = BOOL(WINAPI*)(HWND);

}  // namespace

ShutdownBlock::ShutdownBlock(HWND window, const std::wstring& reason) : window_(window) {
    // One subclass per block, told apart by its address: blocks may nest.
    subclassed_ = SetWindowSubclass(window_, RefuseEndSession, reinterpret_cast<UINT_PTR>(this), 0);
    static const auto create = win::SystemFunction<ShutdownBlockReasonCreateFunction>(L"user32.dll", "ShutdownBlockReasonCreate");
    reasonShown_ = create && create(window_, reason.c_str());
}

ShutdownBlock::~ShutdownBlock() {
    static const auto destroy = win::SystemFunction<ShutdownBlockReasonDestroyFunction>(L"user32.dll", "ShutdownBlockReasonDestroy");
    if (reasonShown_ && destroy) destroy(window_);
    if (subclassed_) RemoveWindowSubclass(window_, RefuseEndSession, reinterpret_cast<UINT_PTR>(this));
}

LRESULT CALLBACK ShutdownBlock::RefuseEndSession(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_QUERYENDSESSION) return FALSE;
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace vcl

// DPI of a window and DPI-scaled system metrics on every Windows from Vista on.
//
// The per-window DPI functions exist only from Windows 10 version 1607 (per-monitor DPI
// from 8.1); they are looked up at run time, so that the program still loads on older
// systems. There the answers come from what the system offers instead, which gives the
// same layout: older systems draw every window at one DPI.
#pragma once

#include <windows.h>

// The message a per-monitor aware window receives on a move to a monitor of another DPI
// (sent by 8.1 and later; the headers declare it only for newer targets).
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace vcl {

// The DPI the window is drawn at: GetDpiForWindow (10 1607), else its monitor's DPI
// (8.1), else the system DPI of the screen.
UINT WindowDpi(HWND window);
// The system DPI: what the screen's device context reports.
UINT SystemDpi();
// GetSystemMetricsForDpi (10 1607), else the system-DPI metric scaled to `dpi`.
int SystemMetricForDpi(int index, UINT dpi);

}  // namespace vcl

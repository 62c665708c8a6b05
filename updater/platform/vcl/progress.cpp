/*
 * Drives a progress bar and a static text through window messages; range and position live in the
 * window itself, with no copy in the C++ objects.
 */
#include "updater/platform/vcl/progress.h"

namespace vcl {

TProgressBar::TProgressBar(TForm& owner, int id) : TControl(owner, id, PROGRESS_CLASSW, 0) {}

void TProgressBar::SetMax(int max) { SendMessageW(Handle(), PBM_SETRANGE32, 0, max); }
int TProgressBar::Max() const { return static_cast<int>(SendMessageW(Handle(), PBM_GETRANGE, FALSE, 0)); }
void TProgressBar::SetPosition(int position) { SendMessageW(Handle(), PBM_SETPOS, position, 0); }
int TProgressBar::Position() const { return static_cast<int>(SendMessageW(Handle(), PBM_GETPOS, 0, 0)); }

TStaticText::TStaticText(TForm& owner, int id) : TControl(owner, id, L"STATIC", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS) {}

// SW_SHOWNA shows the control without activating it.
void SetVisible(TControl& control, bool visible) { ShowWindow(control.Handle(), visible ? SW_SHOWNA : SW_HIDE); }

}  // namespace vcl

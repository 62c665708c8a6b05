// What screen readers announce for the controls. They read a control's name through
// Active Accessibility (or UI Automation, which takes it from there): a button's or a
// label's own text, and for an edit, a list or a progress bar, which show no name of their
// own, the text of the label just before it in the z-order. A control whose text is not
// what it should be called (a button showing "...") gets its name as an annotation.
#pragma once

#include "updater/platform/vcl/forms.h"

#include <string>

namespace vcl {

// Puts `label` just before `control` in the z-order, so that it names the control. The
// tab order (which follows the z-order) stays as it was: labels are no tab stops.
void LabelFor(TLabel& label, TControl& control);

// Announces `control` as `name` whatever it shows, until the control is destroyed. False
// where the system offers no annotation (the control is then announced by its text).
// Needs COM on this thread (TApplication::Initialize).
bool SetAccessibleName(TControl& control, const std::wstring& name);

}  // namespace vcl

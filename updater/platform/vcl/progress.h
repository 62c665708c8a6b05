// Controls that show a long command's progress: a standard progress bar and a one-line
// status text that shortens long paths with an ellipsis instead of growing past its box.
#pragma once

#include "updater/platform/vcl/forms.h"

namespace vcl {

class TProgressBar : public TControl {
public:
    TProgressBar(TForm& owner, int id);
    // The bar holds 32-bit positions; callers scale larger counts themselves.
    void SetMax(int max);
    int Max() const;
    void SetPosition(int position);
    int Position() const;
};

// Fixed bounds, no mnemonic prefixes: file names with "&" show as they are.
class TStaticText : public TControl {
public:
    TStaticText(TForm& owner, int id);
};

// Shows or hides a control without changing its bounds.
void SetVisible(TControl& control, bool visible);

}  // namespace vcl

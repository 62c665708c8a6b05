// The handle owners now live in the ground floor (common/win/unique.h); these names stay
// until every user has moved to win::Unique and its aliases.
#pragma once

#include "../../../common/win/unique.h"

namespace vcl {

template <typename T, typename Close, Close close>
using unique_handle = win::Unique<T, close>;

using unique_hfile = win::UniqueHandle;
using unique_hfont = win::UniqueFont;
using unique_hbitmap = win::UniqueBitmap;
using unique_hicon = win::UniqueIcon;
using unique_hfind = win::UniqueFind;
using unique_hmodule = win::UniqueModule;

}  // namespace vcl

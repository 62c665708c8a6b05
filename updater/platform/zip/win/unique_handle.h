// The handle owners now live in the ground floor (common/win/unique.h), in the same
// namespace and under the same names; this header stays until its users include that one.
#pragma once

#include "../../../../common/win/unique.h"

namespace win {

template <typename T>
using PointerValidity = DefaultValidity<T>;

}  // namespace win

/*
 * Fetches the IAccessible object of a window's client area, copies its name into a std::wstring
 * and releases both the object and the BSTR.
 */
#include "testsupport/accessible_name.h"

#include <oleacc.h>

namespace testsupport {

std::optional<std::wstring> AccessibleName(HWND window) {
    IAccessible* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible, reinterpret_cast<void**>(&object))))
        return std::nullopt;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    const HRESULT result = object->get_accName(self, &name);
    object->Release();
    // A failed call or a null name gives an empty text; nullopt means that no object was obtained.
    std::wstring text = SUCCEEDED(result) && name ? std::wstring(name, SysStringLen(name)) : L"";
    SysFreeString(name);
    return text;
}

}  // namespace testsupport

#include "updater/platform/vcl/accessibility.h"

#include <initguid.h>  // defines the annotation's GUIDs here

#include <oleacc.h>

#include <memory>

namespace vcl {

namespace {

struct Releaser {
    void operator()(IUnknown* object) const { object->Release(); }
};
using AccPropServices = std::unique_ptr<IAccPropServices, Releaser>;

AccPropServices PropertyServices() {
    IAccPropServices* services = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void**>(&services))))
        return nullptr;
    return AccPropServices(services);
}

// The annotation outlives nothing: it goes with the window.
LRESULT CALLBACK ClearOnDestroy(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
    if (message == WM_NCDESTROY) {
        if (AccPropServices services = PropertyServices()) {
            const MSAAPROPID name = PROPID_ACC_NAME;
            services->ClearHwndProps(hwnd, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &name, 1);
        }
        RemoveWindowSubclass(hwnd, ClearOnDestroy, id);
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace

void LabelFor(TLabel& label, TControl& control) {
    HWND before = GetWindow(control.Handle(), GW_HWNDPREV);
    if (before == label.Handle()) return;
    SetWindowPos(label.Handle(), before ? before : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

bool SetAccessibleName(TControl& control, const std::wstring& name) {
    AccPropServices services = PropertyServices();
    if (!services) return false;
    if (FAILED(services->SetHwndPropStr(control.Handle(), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME, name.c_str())))
        return false;
    constexpr UINT_PTR kSubclassId = 0x4E414D45;  // "NAME"
    SetWindowSubclass(control.Handle(), ClearOnDestroy, kSubclassId, 0);
    return true;
}

}  // namespace vcl

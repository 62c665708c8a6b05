#include "helper/platform/cefbind/cef_library.h"

#include "helper/platform/cefbind/binding_messages.h"
#include "common/win/dll_search.h"
#include "common/win/own_module.h"
#include "common/win/system_error.h"

namespace cefbind {

void ShowBindingError(const std::wstring& text) {
    OutputDebugStringW(text.c_str());
    MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK | MB_ICONERROR | MB_TOPMOST);
}

bool TCefLibrary::LoadAndBind() {
    if (bound_) return true;
    if (module_ == nullptr) {
        // From this program's folder by its full path, never by the search order (which would
        // take the current folder's first where the search is not restricted); libcef's own
        // libraries beside it come from there too.
        const std::wstring folder = win::ProgramFolder();
        module_ = folder.empty() ? nullptr : win::LoadLibraryAt(folder + L"libcef.dll");
        if (module_ == nullptr) {
            const DWORD error = GetLastError();
            ShowBindingError(LoadErrorText(error, win::SystemMessage(error)));
            return false;
        }
    }
    if (!Bind()) {
        ShowBindingError(UnsupportedVersionText());
        return false;
    }
    bound_ = true;
    return true;
}

// All or nothing: a runtime is accepted only when it exports every listed function.
bool TCefLibrary::Bind() {
    for (std::size_t i = 0; i < kCefExportNames.size(); ++i) {
        functions_[i] = GetProcAddress(module_, kCefExportNames[i]);
        if (functions_[i] == nullptr) return false;
    }
    return true;
}

int TCefLibrary::ExecuteProcess(const cef_main_args_t* args, cef_app_t* app, void* sandboxInfo) const {
    return Function<cef_execute_process_fn>(TCefExport::cef_execute_process)(args, app, sandboxInfo);
}

int TCefLibrary::ClearSchemeHandlerFactories() const {
    return Function<cef_clear_scheme_handler_factories_fn>(TCefExport::cef_clear_scheme_handler_factories)();
}

}  // namespace cefbind

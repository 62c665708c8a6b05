#pragma once
// The runtime library, loaded from the helper's own folder and bound by function name.
// Once loaded it stays loaded: the runtime's threads and the structures it handed out may
// outlive any point where unloading would look tidy, and the process ends soon after anyway.
#include <array>
#include <cstddef>
#include <string>

#include "helper/platform/cefbind/cef_capi.h"

namespace cefbind {

enum class TCefExport : std::size_t {
#define CEF_EXPORT(name) name,
#include "helper/platform/cefbind/cef_exports.h"
    Count
};

inline constexpr std::array<const char*, static_cast<std::size_t>(TCefExport::Count)> kCefExportNames{
#define CEF_EXPORT(name) #name,
#include "helper/platform/cefbind/cef_exports.h"
};

class TCefLibrary {
public:
    // Loads "libcef.dll" beside this program and binds every function of cef_exports.h. On
    // failure it reports through the binding's error box and returns false.
    [[nodiscard]] bool LoadAndBind();
    [[nodiscard]] bool IsBound() const { return bound_; }

    int ExecuteProcess(const cef_main_args_t* args, cef_app_t* app, void* sandboxInfo) const;
    int ClearSchemeHandlerFactories() const;

private:
    [[nodiscard]] bool Bind();
    template <typename Fn>
    Fn Function(TCefExport which) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(functions_[static_cast<std::size_t>(which)]));
    }

    HMODULE module_ = nullptr;  // deliberately never freed, see above
    std::array<FARPROC, static_cast<std::size_t>(TCefExport::Count)> functions_{};
    bool bound_ = false;
};

// Writes the text to the debugger output, then shows it in the binding's error box:
// no owner, title "Error", OK button, error icon, topmost.
void ShowBindingError(const std::wstring& text);

}  // namespace cefbind

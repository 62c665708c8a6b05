#include "helper/uCEFLoader_sp.h"

#include "helper/platform/cefbind/cef_application_core.h"

namespace sollix {

using cefbind::GlobalCEFApp;

void CreateGlobalCEFApp() {
    if (GlobalCEFApp) return;
    GlobalCEFApp = std::make_unique<cefbind::TCefApplicationCore>();
    // False only says that no runtime ran (browser process, or a load failure the binding
    // has already shown); the process ends with 0 either way.
    static_cast<void>(GlobalCEFApp->StartSubProcess());
}

uCEFLoader_sp::uCEFLoader_sp() { CreateGlobalCEFApp(); }

uCEFLoader_sp::~uCEFLoader_sp() { cefbind::DestroyGlobalCEFApp(); }

}  // namespace sollix

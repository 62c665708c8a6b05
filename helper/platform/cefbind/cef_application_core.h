#pragma once
// The binding's application object. Creating it reads the process type and prepares the
// process (shutdown order, x87 exception masks); StartSubProcess hands a child process to
// the runtime. Failures end in Boolean results and the binding's error box; nothing throws.
#include <memory>

#include "helper/platform/cefbind/cef_app_handler.h"
#include "helper/platform/cefbind/cef_library.h"
#include "helper/platform/cefbind/process_type.h"

namespace cefbind {

class TCefApplicationCore {
public:
    TCefApplicationCore();
    ~TCefApplicationCore();
    TCefApplicationCore(const TCefApplicationCore&) = delete;
    TCefApplicationCore& operator=(const TCefApplicationCore&) = delete;

    // Browser process: does nothing, false. Child process: loads and binds the runtime and
    // runs its child-process entry, which returns when the child's work is over; false when
    // the runtime could not be loaded or bound. The entry's own result is not passed on.
    [[nodiscard]] bool StartSubProcess();

private:
    TCefProcessType processType_;
    TCefLibrary library_;
    cef_ref<cef_app_t> appHandler_;
};

// The process-wide application object; unset until the helper's start-up creates it.
extern std::unique_ptr<TCefApplicationCore> GlobalCEFApp;

// Clears GlobalCEFApp and frees the object.
void DestroyGlobalCEFApp();

}  // namespace cefbind

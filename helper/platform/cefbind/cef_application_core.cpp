#include "helper/platform/cefbind/cef_application_core.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace cefbind {

std::unique_ptr<TCefApplicationCore> GlobalCEFApp;

namespace {

// The CRT's argument vector, program name excluded.
TCefProcessType ProcessTypeFromCommandLine() {
    std::vector<std::wstring_view> args;
    for (int i = 1; i < __argc && __wargv != nullptr; ++i) args.emplace_back(__wargv[i]);
    return ProcessTypeFromArgs(args);
}

// Masks all six x87 exceptions (invalid operation, denormal operand, division by zero,
// overflow, underflow, precision): the runtime's code expects the C default of quiet
// NaNs and infinities, whatever the host's start-up code left in the control word.
void MaskX87Exceptions() {
    unsigned short controlWord = 0;
    asm volatile("fnstcw %0" : "=m"(controlWord));
    controlWord |= 0x3F;
    asm volatile("fldcw %0" : : "m"(controlWord));
}

}  // namespace

TCefApplicationCore::TCefApplicationCore() : processType_(ProcessTypeFromCommandLine()) {
    // A child process is told to end after the browser process at shut-down; its result is
    // of no consequence to the child's work, so a failure is not reported.
    if (const auto level = ShutdownLevelFor(processType_)) {
        SetProcessShutdownParameters(*level, SHUTDOWN_NORETRY);
    }
    MaskX87Exceptions();
}

TCefApplicationCore::~TCefApplicationCore() {
    if (library_.IsBound()) library_.ClearSchemeHandlerFactories();
}

bool TCefApplicationCore::StartSubProcess() {
    if (processType_ == TCefProcessType::ptBrowser) return false;
    if (!library_.LoadAndBind()) return false;

    appHandler_ = CreateAppHandler(OffersRenderProcessHandler(processType_));
    cef_main_args_t args{GetModuleHandleW(nullptr)};
    // The runtime's own reference; it releases it when done with the handler. Ours stays in
    // appHandler_ until this object goes.
    appHandler_->base.add_ref(&appHandler_->base);
    library_.ExecuteProcess(&args, appHandler_.get(), nullptr);
    return true;
}

void DestroyGlobalCEFApp() { GlobalCEFApp.reset(); }

}  // namespace cefbind

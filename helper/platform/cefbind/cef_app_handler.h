#pragma once
// The application handler the binding hands to the runtime's child-process entry. It adds
// no behaviour: no browser-process, resource-bundle or load handler, and in renderer and
// zygote processes a render-process handler whose callbacks do nothing.
#include "helper/platform/cefbind/cef_ref_counted.h"

namespace cefbind {

// Returns a new handler holding one reference, which the caller owns.
[[nodiscard]] cef_ref<cef_app_t> CreateAppHandler(bool offerRenderProcessHandler);

}  // namespace cefbind

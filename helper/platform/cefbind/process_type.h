#pragma once
// Which of Chromium's processes this one is, read from the command line. Portable: the
// Windows half of the binding passes the CRT's argument vector in.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace cefbind {

enum class TCefProcessType {
    ptBrowser,  // no `type` switch at all
    ptRenderer,
    ptZygote,
    ptGPU,
    ptUtility,
    ptBroker,
    ptCrashpad,
    ptOther,  // any other value, the empty one included
};

// args: the program's arguments without the program name. The last "--type=" argument
// (ASCII case ignored in the name and in the value) decides.
[[nodiscard]] TCefProcessType ProcessTypeFromArgs(std::span<const std::wstring_view> args);

// The shutdown level a child process asks for, so that Windows ends it after the browser
// process at log-off; none for the browser process itself.
[[nodiscard]] std::optional<std::uint32_t> ShutdownLevelFor(TCefProcessType type);

// Renderer and zygote processes are the ones the runtime asks for a render-process handler.
[[nodiscard]] bool OffersRenderProcessHandler(TCefProcessType type);

}  // namespace cefbind

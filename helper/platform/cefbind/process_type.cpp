#include "helper/platform/cefbind/process_type.h"

#include <array>
#include <utility>

namespace cefbind {

namespace {

constexpr std::wstring_view kTypeSwitch = L"--type=";

constexpr wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Only ASCII letters fold: the switch and its values are ASCII, and a locale-dependent
// fold (Turkish dotless i) must not turn some other text into a match.
bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// Compared in this order; the first equal name wins.
constexpr std::array<std::pair<std::wstring_view, TCefProcessType>, 6> kKinds{{
    {L"renderer", TCefProcessType::ptRenderer},
    {L"zygote", TCefProcessType::ptZygote},
    {L"gpu-process", TCefProcessType::ptGPU},
    {L"utility", TCefProcessType::ptUtility},
    {L"broker", TCefProcessType::ptBroker},
    {L"crashpad-handler", TCefProcessType::ptCrashpad},
}};

TCefProcessType KindFromValue(std::wstring_view value) {
    for (const auto& [name, kind] : kKinds) {
        if (EqualsAsciiNoCase(value, name)) return kind;
    }
    return TCefProcessType::ptOther;
}

}  // namespace

TCefProcessType ProcessTypeFromArgs(std::span<const std::wstring_view> args) {
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        const std::wstring_view arg = *it;
        if (arg.size() < kTypeSwitch.size()) continue;
        if (!EqualsAsciiNoCase(arg.substr(0, kTypeSwitch.size()), kTypeSwitch)) continue;
        return KindFromValue(arg.substr(kTypeSwitch.size()));
    }
    return TCefProcessType::ptBrowser;
}

std::optional<std::uint32_t> ShutdownLevelFor(TCefProcessType type) {
    switch (type) {
    case TCefProcessType::ptBrowser: return std::nullopt;
    case TCefProcessType::ptCrashpad: return 0x100;  // the crash handler outlives the rest
    default: return 0x27F;
    }
}

bool OffersRenderProcessHandler(TCefProcessType type) { return type == TCefProcessType::ptRenderer || type == TCefProcessType::ptZygote; }

}  // namespace cefbind

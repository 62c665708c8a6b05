// Feeds arbitrary argument vectors to the process-type rule and checks it against a
// deliberately naive reading of the same rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "helper/platform/cefbind/process_type.h"

namespace {

using namespace cefbind;

std::wstring Lower(std::wstring s) {
    for (auto& c : s) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
    }
    return s;
}

TCefProcessType Naive(const std::vector<std::wstring>& args) {
    for (std::size_t i = args.size(); i-- > 0;) {
        const std::wstring lower = Lower(args[i]);
        if (lower.rfind(L"--type=", 0) != 0) continue;
        const std::wstring value = lower.substr(7);
        if (value == L"renderer") return TCefProcessType::ptRenderer;
        if (value == L"zygote") return TCefProcessType::ptZygote;
        if (value == L"gpu-process") return TCefProcessType::ptGPU;
        if (value == L"utility") return TCefProcessType::ptUtility;
        if (value == L"broker") return TCefProcessType::ptBroker;
        if (value == L"crashpad-handler") return TCefProcessType::ptCrashpad;
        return TCefProcessType::ptOther;
    }
    return TCefProcessType::ptBrowser;
}

}  // namespace

// Bytes are UTF-16 code units two by two; a zero unit separates arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::wstring> args(1);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) {
            args.emplace_back();
        } else {
            args.back().push_back(unit);
        }
    }
    const std::vector<std::wstring_view> views(args.begin(), args.end());
    if (cefbind::ProcessTypeFromArgs(views) != Naive(args)) std::abort();
    return 0;
}

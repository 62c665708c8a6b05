/*
 * Sorts processes by service, path and window, then withholds forced ending while one of them
 * judged Ask still runs.
 */
#include "updater/deploy/close_policy.h"

#include <utility>

namespace deploy {

ClosePolicy::ClosePolicy(std::wstring folder, StartsWithNoCase startsWith, std::uint64_t graceMs)
    : folder_(std::move(folder)), startsWith_(startsWith), graceMs_(graceMs) {}

bool ClosePolicy::Inside(const std::wstring& image) const {
    // Without the final backslash, "C:\App" would also match "C:\Apple\x.exe".
    return !folder_.empty() && folder_.back() == L'\\' && image.size() > folder_.size() && startsWith_(image, folder_);
}

Verdict ClosePolicy::For(const ProcessFacts& process) const {
    if (process.service) return Verdict::LeaveService;
    if (!Inside(process.image)) return Verdict::LeaveOutside;
    return process.window == Window::None ? Verdict::AskThenEnd : Verdict::Ask;
}

ForceDecision ClosePolicy::EndWindowless(std::uint64_t elapsedMs, const std::vector<ProcessFacts>& running) const {
    if (elapsedMs < graceMs_) return {Force::Wait, nullptr};
    // The returned pointer refers into `running`, so it lasts no longer than that vector's
    // elements.
    for (const ProcessFacts& p : running)
        if (For(p) == Verdict::Ask) return {Force::Keep, &p};
    return {Force::End, nullptr};
}

}  // namespace deploy

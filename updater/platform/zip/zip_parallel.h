// Extraction on two threads, when the machine has a second core for it: a second thread
// inflates and writes the archive's largest entry (the browser runtime's main library is
// half of all content) and, as EntriesForSecondThread picks them, the next largest ones
// up to a share of the content, while the calling thread does every other entry and
// reports progress. Each thread has its own buffer; the archive is only read. On one core
// nothing changes: every entry is done on the calling thread, in order.
#pragma once

#include "updater/platform/zip/zip_archive.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace zip {

// Below this an entry is not worth a thread: starting one costs more than it saves.
inline constexpr std::uint64_t kSecondThreadMinimum = 4u << 20;

// The entry to extract on the second thread, or nothing when `cores` is 1 or no entry is
// large enough. The earliest of equally large entries is chosen.
[[nodiscard]] inline std::optional<std::size_t> EntryForSecondThread(const std::vector<Entry>& entries, unsigned cores) {
    if (cores < 2) return std::nullopt;
    std::optional<std::size_t> largest;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].IsFolder() && entries[i].size >= kSecondThreadMinimum && (!largest || entries[i].size > entries[*largest].size))
            largest = i;
    return largest;
}

// The entries for a second thread that also has less to do besides them than the calling
// thread (which reports progress, for one): the largest (as EntryForSecondThread), then
// the next largest files, as long as the second thread's bytes stay within `share` of all
// content. Archive order; empty when there is to be no second thread.
[[nodiscard]] inline std::vector<std::size_t> EntriesForSecondThread(const std::vector<Entry>& entries, unsigned cores, double share) {
    const std::optional<std::size_t> largest = EntryForSecondThread(entries, cores);
    if (!largest) return {};
    std::uint64_t total = 0;
    std::vector<std::size_t> bySize;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].IsFolder()) continue;
        total += entries[i].size;
        if (i != *largest) bySize.push_back(i);
    }
    std::stable_sort(bySize.begin(), bySize.end(), [&](std::size_t a, std::size_t b) { return entries[a].size > entries[b].size; });
    const auto limit = static_cast<std::uint64_t>(share * static_cast<double>(total));
    std::vector<std::size_t> chosen{*largest};
    std::uint64_t bytes = entries[*largest].size;
    for (std::size_t i : bySize) {
        if (bytes + entries[i].size > limit) continue;
        bytes += entries[i].size;
        chosen.push_back(i);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

// Calls `extract(entry, buffer)` for every entry: the one `second` names on a new thread,
// the others on this one in archive order, each thread with a buffer of `bufferSize`
// bytes. Returns once both are done; an error of either is thrown here (this thread's
// first), after the other thread has finished its work.
template <typename Extract>
void ExtractOnTwoThreads(const std::vector<Entry>& entries, std::optional<std::size_t> second, std::size_t bufferSize, Extract extract) {
    std::exception_ptr secondError;
    std::thread helper;
    if (second) {
        helper = std::thread([&] {
            try {
                std::vector<std::uint8_t> buffer(bufferSize);
                extract(entries[*second], buffer);
            } catch (...) {
                secondError = std::current_exception();
            }
        });
    }
    std::exception_ptr ownError;
    try {
        std::vector<std::uint8_t> buffer(bufferSize);
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (i != second) extract(entries[i], buffer);
    } catch (...) {
        ownError = std::current_exception();
    }
    if (helper.joinable()) helper.join();
    if (ownError) std::rethrow_exception(ownError);
    if (secondError) std::rethrow_exception(secondError);
}

}  // namespace zip

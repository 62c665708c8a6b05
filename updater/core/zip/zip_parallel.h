// Extraction on two threads, when the machine has a second core for it: a second thread
// inflates and writes the archive's largest entry (the browser runtime's main library is
// half of all content) and, as EntriesForSecondThread picks them, the next largest ones
// up to a share of the content, while the calling thread does every other entry and
// reports progress. Each thread has its own buffer; the archive is only read. On one core
// nothing changes: every entry is done on the calling thread, in order.
//
// The scheme (RunOnTwoThreads) is the one the Windows extractor runs and the native
// benchmark measures; only the thread type differs (a Windows thread there, whose wait is
// one wine knows of, std::thread here).
#pragma once

#include "updater/core/zip/zip_archive.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace zip {

// Below this an entry is not worth a thread: starting one costs more than it saves.
inline constexpr std::uint64_t kSecondThreadMinimum = 4u << 20;

// The share of the content the second thread writes: more than half, since the calling
// thread also reports progress, which redraws the window (measured in bench/RESULTS.md).
inline constexpr double kSecondThreadShare = 0.58;

// The share when the calling thread also has other work of about a third of the content's
// writing time to do first (the window's staged copy of the archive, 136 MB for 323 MB of
// content): the second thread then takes all but the smaller files.
inline constexpr double kSecondThreadShareBesideOtherWork = 0.85;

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
[[nodiscard]] inline std::vector<std::size_t> EntriesForSecondThread(const std::vector<Entry>& entries, unsigned cores,
                                                                     double share = kSecondThreadShare) {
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

// Thrown by a piece of work that stops because the other thread failed: that thread's
// error is the one reported.
struct Stopped {};

// What the two threads share while they work: whether either has failed, so that the other
// stops at its next check instead of writing on for nothing.
class StopSignal {
public:
    void Raise() { failed_.store(true, std::memory_order_relaxed); }
    // Throws Stopped once the other thread has failed; work calls it between chunks.
    void Check() const {
        if (Failed()) throw Stopped{};
    }
    bool Failed() const { return failed_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> failed_{false};
};

// How often the calling thread, done with its own work, is told that it still waits.
inline constexpr unsigned kWaitingMs = 20;

// The thread type the native build uses: starts `work` (which must not throw) at once;
// its destructor waits for it.
class PortableThread {
public:
    explicit PortableThread(std::function<void()> work)
        : done_(finished_.get_future()), thread_([this, work = std::move(work)] {
              work();
              finished_.set_value();
          }) {}
    ~PortableThread() { thread_.join(); }
    PortableThread(const PortableThread&) = delete;
    PortableThread& operator=(const PortableThread&) = delete;

    explicit operator bool() const { return true; }
    // Waits at most `ms` for the work to end; true once it has.
    bool Wait(unsigned ms) const { return done_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready; }

private:
    std::promise<void> finished_;
    std::future<void> done_;
    std::thread thread_;
};

// Calls `work(i, onSecond, stop)` for every i below `count`: the indices in `second`
// (ascending) on a new thread of type Thread, the others on this one, each side in
// order. Thread starts its function at once, is false when no thread could be had (then
// all is done here), waits in Wait(ms) and joins when destroyed. Once this thread is done
// (or has failed) and the other is not, `waiting()` is called about every kWaitingMs, so
// that a window keeps answering. The first failure of either side raises `stop`, which
// work checks between chunks; the error is thrown here once both have stopped, this
// thread's first.
template <typename Thread, typename Work, typename Waiting>
void RunOnTwoThreads(std::size_t count, std::vector<std::size_t> second, Work work, Waiting waiting) {
    StopSignal stop;
    std::exception_ptr secondError, ownError;
    std::optional<Thread> helper;
    if (!second.empty()) {
        helper.emplace([&] {
            try {
                for (std::size_t i : second) {
                    stop.Check();
                    work(i, true, stop);
                }
            } catch (const Stopped&) {
            } catch (...) {
                secondError = std::current_exception();
                stop.Raise();
            }
        });
        if (!*helper) {
            helper.reset();
            second.clear();  // no thread to be had: all on this one
        }
    }
    try {
        for (std::size_t i = 0, next = 0; i < count; ++i) {
            if (next < second.size() && second[next] == i) {
                ++next;
                continue;
            }
            stop.Check();
            work(i, false, stop);
        }
    } catch (const Stopped&) {
    } catch (...) {
        ownError = std::current_exception();
        stop.Raise();
    }
    try {
        while (helper && !helper->Wait(kWaitingMs)) waiting();
    } catch (...) {
        if (!ownError) ownError = std::current_exception();
        stop.Raise();
    }
    helper.reset();  // waits for the other thread, which stops at its next check
    if (ownError) std::rethrow_exception(ownError);
    if (secondError) std::rethrow_exception(secondError);
}

}  // namespace zip

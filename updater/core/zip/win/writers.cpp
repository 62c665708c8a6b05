#include "updater/core/zip/win/writers.h"

#include "updater/core/zip/zip_inflate.h"
#include "updater/core/zip/zip_parallel.h"
#include "updater/core/zip/win/extract_support.h"
#include "updater/core/zip/win/extract_switches.h"
#include "updater/core/zip/win/transaction.h"
#include "common/win/bench_trace.h"
#include "common/win/unique.h"
#include "common/win/write_whole.h"
#include "common/win/long_path.h"

#include <process.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <set>

namespace zip::detail {

namespace {

// The compressed bytes of one entry, mapped a window at a time and unmapped as soon as
// zlib has used them: while writing, the archive costs at most one window of memory per
// writer however large it is.
class WindowedSource {
public:
    // Two writers map one each: 2 MiB keeps both within the install's memory budget, and
    // a mapping per 2 MiB costs nothing beside inflating them.
    static constexpr std::uint64_t kWindow = 2 << 20;
    WindowedSource(HANDLE mapping, std::uint64_t dataOffset, const std::wstring& archivePath)
        : mapping_(mapping), dataOffset_(dataOffset), archivePath_(archivePath) {}

    Bytes operator()(std::uint64_t offset, std::uint64_t length) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const std::uint64_t at = dataOffset_ + offset;
        const std::uint64_t base = at - at % system.dwAllocationGranularity;
        length = std::min(length, kWindow);
        view_.reset(MapViewOfFile(mapping_, FILE_MAP_READ, static_cast<DWORD>(base >> 32), static_cast<DWORD>(base),
                                  static_cast<SIZE_T>(at - base + length)));
        if (!view_) Fail(GetLastError(), L"Cannot read ", archivePath_);
        return Bytes{static_cast<const std::uint8_t*>(view_.get()) + (at - base), length};
    }

private:
    HANDLE mapping_;
    std::uint64_t dataOffset_;
    const std::wstring& archivePath_;
    win::UniqueView view_;
};

// Temporaries written and not yet flushed, each held by the handle that wrote it (opened
// without sharing, so nobody else can reach it meanwhile). A writer hands its file here
// instead of waiting for the disk, and goes on inflating; whichever thread has nothing
// else to do flushes: the second writer once its own entries are done, the calling one
// while it waits for the second and after it. A flush costs about as much whenever it is
// done (the same blocks go to the disk), so moved off the writer's path it overlaps the
// inflating. Every handle is flushed and closed before WriteTemps returns, so no
// temporary is renamed in before its flush has returned; on a failure the unflushed ones
// are closed unflushed, and the roll-back deletes them.
class PendingFlushes {
public:
    // Past this many waiting, a writer flushes the oldest itself: an archive of 65,534
    // entries must not hold as many handles open.
    static constexpr std::size_t kMostWaiting = 64;

    PendingFlushes() { InitializeSRWLock(&lock_); }

    void Add(win::UniqueHandle file, std::wstring temp, std::uint64_t size) {
        bool full;
        {
            const Hold hold(lock_);
            waiting_.push_back({std::move(file), std::move(temp), size});
            full = waiting_.size() > kMostWaiting;
        }
        if (full) (void)FlushOne();
    }

    // Flushes the oldest waiting temporary of at most `most` bytes and closes it; false
    // when none waits. The lock is not held during the flush, so the other thread can hand
    // in or flush meanwhile.
    bool FlushOne(std::uint64_t most = UINT64_MAX) {
        Waiting next;
        {
            const Hold hold(lock_);
            const auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.size <= most; });
            if (it == waiting_.end()) return false;
            next = std::move(*it);
            waiting_.erase(it);
        }
        ARDVANE_TRACE_SPAN("flush of a temporary");
        if (!FlushToDisk(next.file.get())) Fail(GetLastError(), L"Cannot write ", next.temp);
        return true;
    }

private:
    struct Waiting {
        win::UniqueHandle file;
        std::wstring temp;
        std::uint64_t size = 0;
    };
    struct Hold {
        explicit Hold(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
        ~Hold() { ReleaseSRWLockExclusive(&lock_); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        SRWLOCK& lock_;
    };
    SRWLOCK lock_;
    std::deque<Waiting> waiting_;
};

// What the calling thread needs of the second writer to report progress: its bytes
// written so far and the item it is on.
struct SecondWriter {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::size_t> item{0};
};

// Writes temporaries; each entry's work touches only its own temporary, so some entries
// can be written on a second thread while this one does the rest. Only the calling
// thread's writer reports progress (the callback pumps its window); the second one
// publishes its byte count and item in `secondWriter` instead.
struct Writer {
    Bytes inMemory;  // the archive when it is not mapped
    HANDLE mapping;
    const std::wstring& archivePath;
    const Progress& progress;
    const StepHook& hook;
    SecondWriter& secondWriter;
    PendingFlushes& flushes;
    bool second = false;
    std::uint64_t total = 0;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kChunkSize);
    std::uint64_t done = 0;

    void Report(const std::wstring& name) const {
        ARDVANE_TRACE_SPAN("progress told (window updates)");
        if (progress && !second) progress(done + secondWriter.done.load(std::memory_order_relaxed), total, name);
    }

    // Flushed before it is renamed in (PendingFlushes): the file must be whole on disk too,
    // not only in the cache, or a power cut could leave the name on unwritten blocks. An
    // empty file has no blocks to leave unwritten, and its flush is spared.
    // Created new, never opened over what is there: a link put at the name once the
    // journal told the run's identifier would have the entry written into another file.
    void WriteTemp(const Item& item, const StopSignal& stop, std::optional<FileId>& id) {
        Report(item.name);
        ARDVANE_TRACE_SPAN(second ? "temporary created, inflated, written (second)" : "temporary created, inflated, written (window's)");
        const std::wstring temp = item.temp();
        win::UniqueHandle file(CreateFileW(win::LongPath(temp).c_str(), GENERIC_WRITE | WRITE_DAC | FILE_READ_ATTRIBUTES, 0, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file) Fail(GetLastError(), L"Cannot create file ", temp);
        id = IdOf(file.get());
        if (!item.security.empty() &&
            !SetKernelObjectSecurity(file.get(), DACL_SECURITY_INFORMATION, const_cast<std::uint8_t*>(item.security.data())))
            Fail(GetLastError(), L"Cannot set the permissions of ", temp);
        Inflate(item, temp, file.get(), stop);
        if (!item.hadFile) {
            ARDVANE_TRACE_SPAN("time stamp on a temporary");
            StampTemp(item, temp, file.get());
        }
        if (hook) hook(Step::Written, item.name);
        if (item.entry->size != 0) flushes.Add(std::move(file), temp, item.entry->size);
    }

    // The stamp set through the handle that wrote the file, after its last write, saves
    // an open and a close per new file; the rename keeps it.
    static void StampTemp(const Item& item, const std::wstring& temp, HANDLE file) {
        auto info = StampOf(*item.entry);
        // Read-only comes after the commit (transaction.cpp): until then the file has a
        // second name, which a read-only file would keep from being deleted.
        if (info) info->FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (info && !SetFileInformationByHandle(file, FileBasicInfo, &*info, sizeof *info))
            Fail(GetLastError(), L"Cannot set the time of ", temp);
    }

    void Inflate(const Item& item, const std::wstring& temp, HANDLE file, const StopSignal& stop) {
        try {
            const ChunkSink sink = [&](const std::uint8_t* chunk, std::size_t n) {
                stop.Check();
                if (const DWORD code = win::WriteWhole(file, chunk, static_cast<DWORD>(n))) Fail(code, L"Cannot write ", temp);
                done += n;
                if (second) secondWriter.done.store(done, std::memory_order_relaxed);
                else Report(item.name);
                if (hook) hook(Step::Writing, item.name);
            };
            const Entry& entry = *item.entry;
            ARDVANE_TRACE_SPAN(second ? "of that, inflate and write (second)" : "of that, inflate and write (window's)");
            if (!mapping) return ReadEntry(Bytes{inMemory.data + entry.dataOffset, entry.compressedSize}, entry, buffer, sink);
            WindowedSource source(mapping, entry.dataOffset, archivePath);
            ReadEntry(std::ref(source), entry.compressedSize, entry, buffer, sink);
        } catch (const Error& e) {
            Refuse(Failure::ArchiveDamaged,
                   L"The archive " + text::Quoted(archivePath) + L" is damaged and nothing was changed: " + win::FromUtf8Lenient(e.what()));
        }
    }
};

// The largest temporary the window's thread flushes while it waits for the second writer:
// a flush is one call the window cannot answer during, and one of 8 MiB takes a few tens
// of milliseconds even on a slow disk. Larger ones (the second writer's, mostly) are left
// to the second writer once its own entries are done.
constexpr std::uint64_t kFlushWhileWaiting = 8u << 20;

unsigned Cores() {
    if (const unsigned forced = testing::CoresActedAs()) return forced;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors;
}

// The items the second thread writes, in order: the ones holding the entries the shared
// plan picks (the largest, then others within the share, when a second core is there),
// if they are still to be written (a name met twice keeps its later entry only).
std::vector<std::size_t> ItemsForSecondThread(const std::vector<Entry>& entries, const Plan& plan, double share) {
    std::set<const Entry*> chosen;
    for (std::size_t e : EntriesForSecondThread(entries, Cores(), share)) chosen.insert(&entries[e]);
    std::vector<std::size_t> items;
    for (std::size_t i = 0; i < plan.files.size(); ++i)
        if (chosen.count(plan.files[i].entry)) items.push_back(i);
    return items;
}

// A thread that runs one piece of work, started at once; whoever destroys it waits for it
// to end. Without a thread to be had it is false and the work is not done. Its wait is on
// the thread's handle: a thread in a wait is where wine hands work for the process
// (another program allocating memory in it), instead of interrupting a busy one.
class WorkThread {
public:
    explicit WorkThread(std::function<void()> work) : work_(std::move(work)) {
        thread_.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Run, this, 0, nullptr)));
    }
    ~WorkThread() {
        if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
    }
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

    explicit operator bool() const { return static_cast<bool>(thread_); }
    // Waits at most `ms` for the thread to end; true once it has.
    bool Wait(unsigned ms) const { return WaitForSingleObject(thread_.get(), ms) != WAIT_TIMEOUT; }

private:
    static unsigned __stdcall Run(void* self) {
        static_cast<WorkThread*>(self)->work_();
        return 0;
    }
    std::function<void()> work_;
    win::UniqueHandle thread_;
};

}  // namespace

// Every temporary written, on two threads as zip_parallel.h shares the work: the largest
// entries on a second thread with its own buffer, handles and view of the archive, the
// others on this thread, which then waits for the second while still reporting (about
// fifty times a second; the callback decides how often the window is redrawn), so that
// the window keeps answering throughout, after an error of either thread too.
std::vector<std::optional<FileId>> WriteTemps(const std::vector<Entry>& entries, const Plan& plan, const MappedArchive& archive,
                                              const std::wstring& archivePath, const Progress& progress, const StepHook& hook,
                                              const std::function<void()>& alongside) {
    std::vector<std::optional<FileId>> ids(plan.files.size());  // each written by the one thread that writes its item
    SecondWriter secondWriter;
    PendingFlushes flushes;
    std::vector<std::size_t> second =
        ItemsForSecondThread(entries, plan, alongside ? kSecondThreadShareBesideOtherWork : kSecondThreadShare);
    bool alongsideDone = !alongside;
    if (!second.empty()) secondWriter.item = second.front();
    const std::size_t lastOnSecond = second.empty() ? 0 : second.back();
    const auto writer = [&](bool onSecond) {
        return Writer{archive.inMemory(), archive.mapping(), archivePath, progress, hook, secondWriter, flushes, onSecond, plan.total};
    };
    Writer own = writer(false);
    std::optional<Writer> other;
    if (!second.empty()) other.emplace(writer(true));
    RunOnTwoThreads<WorkThread>(
        plan.files.size(), std::move(second),
        [&](std::size_t i, bool onSecond, const StopSignal& stop) {
            if (onSecond) secondWriter.item = i;
            if (!onSecond && !alongsideDone) {
                alongsideDone = true;
                alongside();
            }
            (onSecond ? *other : own).WriteTemp(plan.files[i], stop, ids[i]);
            if (onSecond && i == lastOnSecond)
                while (!stop.Failed() && flushes.FlushOne()) {
                }
        },
        [&] {
            ARDVANE_TRACE_SPAN("window's thread waiting for the second (reporting, flushing)");
            do own.Report(plan.files[secondWriter.item].name);
            while (flushes.FlushOne(kFlushWhileWaiting));
        });
    if (!alongsideDone) alongside();  // every entry was the second writer's, or there were none
    ARDVANE_TRACE_MARK("both writers done");
    // What is left, the second writer's last temporaries or all of them on one core, with
    // the window told between files.
    while (flushes.FlushOne()) own.Report(L"");
    return ids;
}

}  // namespace zip::detail

// Timestamps from inside one install, for the benchmark's breakdown (bench/RESULTS.md).
// Only a build configured with -DARDVANE_BENCH_TRACE=ON (bench/trace.sh) has them; in
// every other build the macros are empty, so the shipped programs carry no trace and no
// switch a user could flip.
//
//   ARDVANE_TRACE_MARK("what")   a line "mark <ms since the first mark> <thread> what"
//   ARDVANE_TRACE_SPAN("what")   the scope's time added to the total of "what" (any thread)
//   ARDVANE_TRACE_DUMP()         the totals, one line each, then cleared
//
// Lines are appended to ardvane-trace.txt beside the program.
#pragma once

#ifdef ARDVANE_BENCH_TRACE

#include <windows.h>

#include <cstdio>
#include <string>

namespace bench_trace {

struct Total {
    const char* what;
    LONG64 ticks;
    LONG64 count;
};

inline LONG64 Ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}
inline double Ms(LONG64 ticks) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1000.0 * static_cast<double>(ticks) / static_cast<double>(f.QuadPart);
}

struct State {
    SRWLOCK lock = SRWLOCK_INIT;
    LONG64 start = 0;
    Total totals[64] = {};
    int used = 0;
};
inline State& Shared() {
    static State state;
    return state;
}

inline void Write(const std::string& line) {
    wchar_t path[MAX_PATH + 32] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring file(path, n);
    file = file.substr(0, file.find_last_of(L'\\') + 1) + L"ardvane-trace.txt";
    if (FILE* f = _wfopen(file.c_str(), L"a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
}

inline void Mark(const char* what) {
    State& s = Shared();
    AcquireSRWLockExclusive(&s.lock);
    const LONG64 now = Ticks();
    if (!s.start) s.start = now;
    char line[256];
    std::snprintf(line, sizeof line, "mark %9.2f %5lu %s\n", Ms(now - s.start), GetCurrentThreadId(), what);
    Write(line);
    ReleaseSRWLockExclusive(&s.lock);
}

inline void Add(const char* what, LONG64 ticks) {
    State& s = Shared();
    AcquireSRWLockExclusive(&s.lock);
    int i = 0;
    while (i < s.used && s.totals[i].what != what) ++i;
    if (i == s.used && s.used < 64) s.totals[s.used++] = {what, 0, 0};
    if (i < 64) {
        s.totals[i].ticks += ticks;
        ++s.totals[i].count;
    }
    ReleaseSRWLockExclusive(&s.lock);
}

inline void Dump() {
    State& s = Shared();
    AcquireSRWLockExclusive(&s.lock);
    for (int i = 0; i < s.used; ++i) {
        char line[256];
        std::snprintf(line, sizeof line, "total %9.2f ms %6lld x %s\n", Ms(s.totals[i].ticks), s.totals[i].count, s.totals[i].what);
        Write(line);
    }
    s.used = 0;
    ReleaseSRWLockExclusive(&s.lock);
}

class Span {
public:
    explicit Span(const char* what) : what_(what), start_(Ticks()) {}
    ~Span() { Add(what_, Ticks() - start_); }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

private:
    const char* what_;
    LONG64 start_;
};

}  // namespace bench_trace

#define ARDVANE_TRACE_JOIN2(a, b) a##b
#define ARDVANE_TRACE_JOIN(a, b) ARDVANE_TRACE_JOIN2(a, b)
#define ARDVANE_TRACE_MARK(what) ::bench_trace::Mark(what)
#define ARDVANE_TRACE_SPAN(what) const ::bench_trace::Span ARDVANE_TRACE_JOIN(traceSpan, __LINE__)(what)
#define ARDVANE_TRACE_DUMP() ::bench_trace::Dump()

#else

#define ARDVANE_TRACE_MARK(what) ((void)0)
#define ARDVANE_TRACE_SPAN(what) ((void)0)
#define ARDVANE_TRACE_DUMP() ((void)0)

#endif

// For kill_harness.py, not a test by itself: runs one extraction and, when told to, stops
// at a precise instant (prints "stopped" and waits) so that the harness can kill the
// process there from outside, as a crash would.
//   zip_kill_driver.exe <archive> <folder> [write|place|commit <entry>] [hold <file>]
// write: after the entry's first chunk is written; place: with the entry's backup made
// and its new file not yet renamed in; commit: before the entry's backup is deleted.
// hold: the file is held open without sharing for the whole run, as a running host would.
// Exit code 0 when the extraction finished, 1 with the message when it was refused.
#include "updater/platform/zip/zip_extract.h"

#include "common/win/system_error.h"
#include "common/win/unique.h"

#include <cstdio>
#include <string>

namespace {

[[noreturn]] void Stop() {
    std::printf("stopped\n");
    std::fflush(stdout);
    for (;;) Sleep(INFINITE);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zip_kill_driver archive folder [write|place|commit entry] [hold file]\n");
        return 2;
    }
    std::wstring stopAt, stopEntry;
    win::UniqueHandle held;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::wstring option = argv[i];
        if (option == L"hold") {
            held.reset(CreateFileW(argv[i + 1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (!held) return 2;
        } else {
            stopAt = option;
            stopEntry = argv[i + 1];
        }
    }
    std::uint64_t entryStart = 0;
    bool inEntry = false;
    const zip::Progress progress = [&](std::uint64_t done, std::uint64_t, const std::wstring& entry) {
        if (stopAt != L"write" || entry != stopEntry) return;
        if (inEntry && done > entryStart) Stop();
        if (!inEntry) entryStart = done, inEntry = true;
    };
    const zip::StepHook hook = [&](zip::Step step, const std::wstring& entry) {
        if (entry != stopEntry) return;
        if ((step == zip::Step::Placing && stopAt == L"place") || (step == zip::Step::Committing && stopAt == L"commit")) Stop();
    };
    try {
        zip::ExtractAll(argv[1], argv[2], progress, hook);
        std::printf("finished\n");
        return 0;
    } catch (const win::Error& e) {
        std::printf("refused: %ls\n", e.Message.c_str());
        return 1;
    }
}

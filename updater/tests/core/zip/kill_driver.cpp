// For kill_harness.py, not a test by itself: runs one extraction and, when told to, stops
// at a precise instant (prints "stopped", the thread it stopped on, and waits) so that the
// harness can kill the process there from outside, as a crash would.
//   zip_kill_driver.exe <archive> <folder> [<step> <entry>] [hold <file>]
// step: journal-begun, journal-written (entry: the journal's name), write (after the
// entry's first chunk is written), written (its temporary whole and flushed), place (its
// backup made, its new file not yet renamed in), commit (before its backup is deleted).
// A write or written stop on the second writer stops that thread only: the calling
// thread goes on until it waits for it. hold: the file is held open without sharing for
// the whole run, as a running host would.
// Exit code 0 when the extraction finished, 1 with the message when it was refused.
#include "updater/core/zip/zip_extract.h"

#include "common/win/system_error.h"
#include "common/win/unique.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace {

DWORD callingThread = 0;

[[noreturn]] void Stop() {
    std::printf("stopped on the %s\n", GetCurrentThreadId() == callingThread ? "calling thread" : "second writer");
    std::fflush(stdout);
    for (;;) Sleep(INFINITE);
}

std::optional<zip::Step> StepNamed(const std::wstring& name) {
    static const std::map<std::wstring, zip::Step> steps = {{L"journal-begun", zip::Step::JournalBegun},
                                                            {L"journal-written", zip::Step::JournalWritten},
                                                            {L"write", zip::Step::Writing},
                                                            {L"written", zip::Step::Written},
                                                            {L"place", zip::Step::Placing},
                                                            {L"commit", zip::Step::Committing}};
    const auto found = steps.find(name);
    return found == steps.end() ? std::nullopt : std::optional<zip::Step>(found->second);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zip_kill_driver archive folder [step entry] [hold file]\n");
        return 2;
    }
    callingThread = GetCurrentThreadId();
    std::optional<zip::Step> stopAt;
    std::wstring stopEntry;
    win::UniqueHandle held;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::wstring option = argv[i];
        if (option == L"hold") {
            held.reset(CreateFileW(argv[i + 1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (!held) return 2;
        } else if ((stopAt = StepNamed(option))) {
            stopEntry = argv[i + 1];
        } else {
            return 2;
        }
    }
    const zip::StepHook hook = [&](zip::Step step, const std::wstring& entry) {
        if (step == stopAt && entry == stopEntry) Stop();
    };
    try {
        zip::ExtractAll(argv[1], argv[2], {}, hook);
        std::printf("finished\n");
        return 0;
    } catch (const win::Error& e) {
        std::printf("refused: %ls\n", e.Message.c_str());
        return 1;
    }
}

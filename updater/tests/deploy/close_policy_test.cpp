// Which programs `--if-in-use close` may stop, and when: the rule a SYSTEM deployment must
// keep to, as the processes of a real machine present themselves to it.
#include "updater/deploy/close_policy.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

namespace {

using deploy::ClosePolicy;
using deploy::Force;
using deploy::ProcessFacts;
using deploy::Verdict;
using deploy::Window;

// The system's comparison ignores case by its own table; ASCII is enough for these paths.
bool StartsWithAsciiNoCase(const std::wstring& text, const std::wstring& prefix) {
    // Besides settling the answer for short texts, this keeps the loop from indexing past the end
    // of `text`.
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::towupper(text[i]) != std::towupper(prefix[i])) return false;
    return true;
}

// The tests use this as an inclusive limit: at 9999 ms the policy still waits, at exactly 10000 ms
// it may end helpers.
constexpr std::uint64_t kGraceMs = 10000;
// The trailing backslash belongs to the prefix: without it, a sibling such as "Quillmere 2" would
// count as inside the folder.
const ClosePolicy kPolicy(L"C:\\Program Files (x86)\\Quillmere\\", &StartsWithAsciiNoCase, kGraceMs);

// Builds the facts of one process, with an id that rises on each call from 100, so separately
// built processes differ.
ProcessFacts Process(const wchar_t* image, bool service, Window window) {
    static std::uint32_t nextId = 100;
    // The name is what follows the last backslash. For an empty image rfind returns npos, and
    // adding 1 wraps to 0, so name and path both come out empty instead of substr throwing.
    const std::wstring path = image;
    return {nextId++, path.substr(path.rfind(L'\\') + 1), path, service, window};
}

struct VerdictCase {
    const char* name;
    ProcessFacts process;
    Verdict verdict;
};

// The table fixes the precedence of the rules. A service is left alone wherever it lies, so
// svchost.exe outside the folder gives LeaveService and not LeaveOutside. Outside the folder a
// window makes no difference. Inside it, only a process known to have no window may be ended after
// being asked; one whose windows are unseen is treated like one that shows a window.
TEST(ClosePolicy, OnlyTheInstallationsOwnProgramsAreStoppedAndNoService) {
    const VerdictCase cases[] = {
        {"the host with its window", Process(L"C:\\Program Files (x86)\\Quillmere\\Quillmere.exe", false, Window::Shown), Verdict::Ask},
        {"a browser helper without one", Process(L"C:\\Program Files (x86)\\Quillmere\\Sollix.exe", false, Window::None),
         Verdict::AskThenEnd},
        {"a helper in a subfolder", Process(L"C:\\Program Files (x86)\\Quillmere\\swiftshader\\x.exe", false, Window::None),
         Verdict::AskThenEnd},
        {"the folder named in another case", Process(L"c:\\PROGRAM FILES (X86)\\quillmere\\Quillmere.exe", false, Window::Shown),
         Verdict::Ask},
        {"the host in another session, windows unseen",
         Process(L"C:\\Program Files (x86)\\Quillmere\\Quillmere.exe", false, Window::Unknown), Verdict::Ask},
        {"a service host holding the runtime library", Process(L"C:\\Windows\\System32\\svchost.exe", true, Window::None),
         Verdict::LeaveService},
        {"a service installed inside the folder", Process(L"C:\\Program Files (x86)\\Quillmere\\QuillmereUpdate.exe", true, Window::None),
         Verdict::LeaveService},
        {"a backup agent, no window, no service", Process(L"C:\\Program Files\\Backup\\agent.exe", false, Window::None),
         Verdict::LeaveOutside},
        {"a program with a window elsewhere", Process(L"C:\\Windows\\notepad.exe", false, Window::Shown), Verdict::LeaveOutside},
        {"a sibling folder sharing the name's beginning",
         Process(L"C:\\Program Files (x86)\\Quillmere 2\\Quillmere.exe", false, Window::None), Verdict::LeaveOutside},
        {"the folder's name without its backslash", Process(L"C:\\Program Files (x86)\\Quillmere", false, Window::None),
         Verdict::LeaveOutside},
        {"an executable that could not be read", Process(L"", false, Window::None), Verdict::LeaveOutside},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
    for (const VerdictCase& c : cases) EXPECT_EQ(kPolicy.For(c.process), c.verdict) << c.name;
}

struct ForceCase {
    const char* name;
    std::uint64_t elapsedMs;
    std::vector<ProcessFacts> running;
    Force what;
    // Null when the decision is expected to name no program.
    const wchar_t* windowed;  // the program that keeps the windowless ones running
};

// Time is judged first, so even an empty list gives Wait before the grace is over. After it, one
// program of the installation with a shown or unseen window is enough for Keep, wherever it stands
// in the list; otherwise the decision is End.
TEST(ClosePolicy, AWindowlessHolderIsEndedOnlyAfterTheGraceAndOnceNoWindowOfTheInstallationRuns) {
    const ProcessFacts helper = Process(L"C:\\Program Files (x86)\\Quillmere\\Sollix.exe", false, Window::None);
    const ProcessFacts host = Process(L"C:\\Program Files (x86)\\Quillmere\\Quillmere.exe", false, Window::Shown);
    const ProcessFacts hostUnseen = Process(L"C:\\Program Files (x86)\\Quillmere\\Quillmere.exe", false, Window::Unknown);
    const ProcessFacts notepad = Process(L"C:\\Windows\\notepad.exe", false, Window::Shown);
    // Given a shown window on purpose: being a service must outweigh both the window and the
    // folder, or a running service would keep the helpers alive forever.
    const ProcessFacts service = Process(L"C:\\Program Files (x86)\\Quillmere\\QuillmereUpdate.exe", true, Window::Shown);
    const ForceCase cases[] = {
        {"within the grace", kGraceMs - 1, {helper}, Force::Wait, nullptr},
        {"within the grace, the host gone", 0, {}, Force::Wait, nullptr},
        {"after the grace, only helpers left", kGraceMs, {helper, helper}, Force::End, nullptr},
        {"the host still runs: its user cancelled a save prompt", kGraceMs + 5000, {helper, host}, Force::Keep, L"Quillmere.exe"},
        {"the host runs in another session", kGraceMs, {hostUnseen, helper}, Force::Keep, L"Quillmere.exe"},
        {"a window elsewhere does not count", kGraceMs, {notepad, helper}, Force::End, nullptr},
        {"nor does a service of the folder", kGraceMs, {service, helper}, Force::End, nullptr},
    };
    for (const ForceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const deploy::ForceDecision decision = kPolicy.EndWindowless(c.elapsedMs, c.running);
        EXPECT_EQ(decision.what, c.what);
        // The expected name also chooses the check: Keep must point at the program responsible,
        // while Wait and End must leave the pointer null.
        if (c.windowed) {
            // ASSERT leaves the test at once, since the next line dereferences the pointer.
            ASSERT_NE(decision.windowed, nullptr);
            EXPECT_EQ(decision.windowed->name, c.windowed);
        } else {
            EXPECT_EQ(decision.windowed, nullptr);
        }
    }
}

}  // namespace

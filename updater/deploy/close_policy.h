// Which programs holding an installation's files `--if-in-use close` may stop, and when.
// ArdvaneDeploy runs as SYSTEM, so whatever it ends is ended for every user and every
// service on the machine: it touches only the installation's own programs (the executable
// lies inside the folder), never a service, and ends one by force only when no program of
// the installation with a window could still be asking its user something (a save prompt
// the user cancelled keeps the host, and with it its helpers, running). Portable: the facts
// come in as plain values, gathered by files_in_use.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace deploy {

// Unknown: the process runs in another session, whose windows cannot be seen from here, and
// Restart Manager did not say.
enum class Window { None, Shown, Unknown };

struct ProcessFacts {
    std::uint32_t processId = 0;
    std::wstring name;   // as Restart Manager or the process list names it
    std::wstring image;  // its executable's full path; empty when it could not be read
    // A service, or running among them: Restart Manager says so, the service list has its
    // process, or it runs in session 0, where no user's program does.
    bool service = false;
    Window window = Window::Unknown;
};

enum class Verdict {
    LeaveService,  // never stopped
    LeaveOutside,  // its executable is not inside the installation, or could not be read
    Ask,           // the installation's, with a window (or one that cannot be seen): asked to close, never ended
    AskThenEnd,    // the installation's, without a window: ended after the grace unless Keep
};

enum class Force { Wait, End, Keep };

struct ForceDecision {
    Force what = Force::Wait;
    const ProcessFacts* windowed = nullptr;  // with Keep: the program with a window that still runs
};

// The comparison of a path's beginning as the system makes it (win::StartsWithNoCase).
using StartsWithNoCase = bool (*)(const std::wstring& text, const std::wstring& prefix);

class ClosePolicy {
public:
    // `folder` is the installation's full path with its final backslash.
    ClosePolicy(std::wstring folder, StartsWithNoCase startsWith, std::uint64_t graceMs);

    [[nodiscard]] Verdict For(const ProcessFacts& process) const;

    // What to do, `elapsedMs` after the request to close, with the holders judged AskThenEnd
    // that still run, `running` being the processes found now: wait out the grace, then
    // end them, unless a program of the installation with a window still runs.
    [[nodiscard]] ForceDecision EndWindowless(std::uint64_t elapsedMs, const std::vector<ProcessFacts>& running) const;

    [[nodiscard]] std::uint64_t GraceMs() const { return graceMs_; }

private:
    [[nodiscard]] bool Inside(const std::wstring& image) const;

    std::wstring folder_;
    StartsWithNoCase startsWith_;
    std::uint64_t graceMs_;
};

}  // namespace deploy

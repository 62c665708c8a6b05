// Tells an updater that hangs in the emulator from one that is slow, for uidriver's waits.
//
// Under qemu-i386 a 32-bit wine program now and then stops for good (a thread waits for its
// server's reply that never comes). scripts/idle_watch.py ends a test program that does, but
// not a window test whose updater does: the test keeps polling the updater, which the idle
// watch takes for activity, and fails at its own limit with no second try. The updater's
// window answers within 5 s at all times (its tests check that), so one that has answered
// nothing for a long stretch and used no processor time in it is broken either way; the
// watch only decides whether that is the emulator's doing. Where the emulator runs the test
// (ARDVANE_UNDER_EMULATOR=1, which scripts/wine-run sets beside its idle watch) it says so
// in the idle watch's words, ends the updater and ends the test program at once, with no
// googletest output after the line, so that scripts/emulator_deaths.py gives the test its
// second try. Anywhere else it does nothing: a hang there is a real failure, and the test
// fails as it would without the watch.
#pragma once

#include <windows.h>

namespace uidriver {

class HangWatch {
public:
    // Off unless ARDVANE_UNDER_EMULATOR is 1; the stretch is ARDVANE_HUNG_UPDATER_LIMIT
    // seconds (60 unless set; the tests of the watch shorten it).
    HangWatch();

    // A look at the window (WM_NULL), at most one a second: what the waits call between polls.
    void Look(HWND window, HANDLE process);
    // The outcome of a round trip that the caller made with the window itself.
    void Note(bool answered, HANDLE process);

private:
    bool on_ = false;
    ULONGLONG limitMs_ = 60000;
    ULONGLONG lastLook_ = 0;
    ULONGLONG silentSince_ = 0;    // when the stretch without answer or processor time began; 0: none
    ULONGLONG processorTime_ = 0;  // the process's processor time then
};

}  // namespace uidriver

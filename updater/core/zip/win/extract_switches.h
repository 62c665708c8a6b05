// Switches for the extractor's tests only; the programs never set them.
#pragma once

#include <windows.h>

#include <functional>

namespace zip::testing {

// Placing behaves as on a volume without hard links (FAT32, exFAT): each earlier file is
// copied to its backup, and each new file renamed in without a second name. Wine's drives
// all have hard links, so the copy branch is only reached this way.
void ActAsWithoutHardLinks(bool on);

// The writers plan for this many cores instead of the machine's (0: the machine's again),
// so that the second writer's work is tested on a machine of one core too.
void ActAsWithCores(unsigned cores);
unsigned CoresActedAs();

// Every flush the extractor asks of the system (each written temporary, each writing of
// the journal, each backup copy) goes through `flush` instead of FlushFileBuffers; nullptr:
// FlushFileBuffers again. A test sees a flush here or nowhere: a killed program loses no
// page cache (the system still holds its dirty pages and writes them out later), so the
// kill tests pass without any flush; only a power cut or a crash of the system itself
// loses those pages, and no test here can make one.
using FlushFunction = BOOL(WINAPI*)(HANDLE file);
void FlushWith(FlushFunction flush);

// How long a file refused as held is tried again (0: the programs' own figure,
// kTransientHoldMs). A test that holds a file for good, to see what the refusal does, need
// not wait out the time a scanner is given; the tests of that waiting run with the
// programs' figure.
void WaitForHeldFilesUpTo(DWORD ms);

// Called by a recovery that rolls back, once it has checked and holds the folders it works
// in and before it changes anything: where a test acts as another user would at that moment.
void OnRollingBack(std::function<void()> act);
void BeforeRollingBack();

}  // namespace zip::testing

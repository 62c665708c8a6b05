// Switches for the extractor's tests only; the programs never set them.
#pragma once

namespace zip::testing {

// Placing behaves as on a volume without hard links (FAT32, exFAT): each earlier file is
// copied to its backup, and each new file renamed in without a second name. Wine's drives
// all have hard links, so the copy branch is only reached this way.
void ActAsWithoutHardLinks(bool on);

// The writers plan for this many cores instead of the machine's (0: the machine's again),
// so that the second writer's work is tested on a machine of one core too.
void ActAsWithCores(unsigned cores);
unsigned CoresActedAs();

}  // namespace zip::testing

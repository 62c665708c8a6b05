// Which programs hold an installation's files, and closing them when the administrator
// asked for it (--if-in-use close). Nothing here closes anything unasked.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace deploy {

struct Holder {
    DWORD processId = 0;
    std::wstring name;  // as Restart Manager or the process's image names it
    bool hasWindow = false;
};

// The programs that hold any of `files` open, as Restart Manager names them; when it names
// none (wine's names nobody), the programs running from an executable inside `folder`:
// the host and its browser helpers, which are what holds an installation's files.
[[nodiscard]] std::vector<Holder> FindHolders(const std::wstring& folder, const std::vector<std::wstring>& files);

// Closes the holders: a normal shutdown first (Restart Manager's, or WM_CLOSE to each
// top-level window), then, after `graceMs`, a forced end for those without a window that
// are still running. A program with a window that does not close is left running. Each
// step is told to `log`. True when none of them runs any more.
bool CloseHolders(const std::vector<Holder>& holders, const std::vector<std::wstring>& files, DWORD graceMs,
                  const std::function<void(const std::wstring&)>& log);

}  // namespace deploy

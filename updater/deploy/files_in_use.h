// Which programs hold an installation's files, and closing them when the administrator
// asked for it (--if-in-use close) as ClosePolicy allows. Nothing here closes anything unasked.
#pragma once

#include "updater/deploy/close_policy.h"

#include <windows.h>

#include <restartmanager.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace deploy {

struct Holder : ProcessFacts {
    // Set when Restart Manager listed it: it can then ask it to close in whatever session it runs.
    std::optional<RM_UNIQUE_PROCESS> listed;
};

// The programs that hold any of `files` open, as Restart Manager names them; when it names
// none (wine's names nobody), the programs running from an executable inside `folder` (the
// host and its browser helpers) and those with a module from inside it loaded.
[[nodiscard]] std::vector<Holder> FindHolders(const std::wstring& folder, const std::vector<std::wstring>& files);

// Closes the holders `policy` lets it close: a normal shutdown first (Restart Manager's for
// those it listed, else WM_CLOSE to each top-level window), then, after the grace, a forced
// end for those without a window that still run, once no program of the installation with a
// window runs. Each step, and each holder left running, is told to `log`. Returns the
// holders still running.
std::vector<Holder> CloseHolders(const ClosePolicy& policy, const std::wstring& folder, const std::vector<Holder>& holders,
                                 const std::function<void(const std::wstring&)>& log);

// "Quillmere.exe (process 1234)".
[[nodiscard]] std::wstring Describe(const ProcessFacts& process);

}  // namespace deploy

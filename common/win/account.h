// Who this process runs as, and whose files it may trust. Both programs run elevated or as
// SYSTEM and read files (a journal, a log) that somebody with fewer rights could have put
// in their way; a file is taken as ours only when its owner is one of the accounts that
// could have written it on our behalf.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace win {

// The running account's SID (the token's user), copied; empty when the token cannot be read.
[[nodiscard]] std::vector<std::uint8_t> ProcessUserSid();

[[nodiscard]] bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type);

// Whether the process runs as the local system account.
[[nodiscard]] bool RunsAsSystem();

// Whether the file or folder behind `object` is owned by the running account, the
// administrators or the system. False when its owner cannot be read: anyone else may have
// made it to lead the run elsewhere, and can change who may read or write it.
[[nodiscard]] bool OwnedByUsOrAdministrators(HANDLE object);

// "DOMAIN\name" of the running account, or "unknown user".
[[nodiscard]] std::wstring ProcessUserName();

}  // namespace win

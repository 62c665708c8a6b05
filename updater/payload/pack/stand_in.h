// The stand-in runtime: the 71 runtime files under their real names with small,
// deterministic content, so that the updater can be built and tried without the real
// distribution. Its libraries are real 32-bit images built by this project: the runtime
// library is a harmless one exporting the functions the helper binds, every other library
// is one tiny DLL copied under each name.
//
// The full-size variant gives every file the size it has in the real distribution (the
// libraries padded after their image) with content that deflates about as well as the
// real files; it exists for the install benchmark and the progress test and is never part
// of the normal build. Scaled down (a divisor above 1), each padded file has that share of
// its real size, at least its stand-in content: the same names and proportions, so the
// largest entries still go to the second writer, in a fraction of the bytes, for the
// progress test where the 32-bit code runs emulated.
#pragma once

#include <filesystem>

namespace pack {

struct StandInInputs {
    std::filesystem::path runtimeLibrary;  // the stand-in libcef.dll
    std::filesystem::path otherLibrary;    // the tiny DLL used for every other library
    bool fullSize = false;
    unsigned divisor = 1;  // with fullSize: each padded file at 1/divisor of its real size
};

// Writes the files in the flat layout into `folder` (created if needed).
void WriteStandInRuntime(const std::filesystem::path& folder, const StandInInputs& inputs);

}  // namespace pack

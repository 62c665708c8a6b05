// Paths handed to the file system beyond MAX_PATH. The updater adds up to 42 characters of
// work names to an installation's folder, and no manifest of ours declares long-path
// awareness (which only Windows 10 1607 with the policy set would honour anyway), so a
// folder of about 210 characters and more is reached only in the extended-length form.
#pragma once

#include <string>

namespace win {

// The shortest length from which Windows refuses a plain path somewhere: CreateDirectory
// takes MAX_PATH less the room for an 8.3 name (248), the other file functions MAX_PATH
// less the terminating zero.
inline constexpr std::size_t kLongPathFrom = 248;

// `path` as it is when shorter than kLongPathFrom; otherwise made full (GetFullPathName,
// which takes long paths and resolves ".", ".." and "/" as a plain path means them) and
// given in the extended-length form (text::ExtendedLength). For what is passed to a file
// function only: messages keep naming the path as the user gave it.
[[nodiscard]] std::wstring LongPath(const std::wstring& path);

}  // namespace win

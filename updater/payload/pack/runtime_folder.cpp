#include "updater/payload/pack/runtime_folder.h"

#include "updater/payload/pack/pack_error.h"
#include "updater/payload/pack/pe_image.h"
#include "updater/payload/pack/runtime_files.h"

#include <algorithm>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace pack {
namespace {

bool IsDistribution(const fs::path& folder) { return fs::is_directory(folder / "Release") && fs::is_directory(folder / "Resources"); }

// In the distribution the locale packs and the data files sit in Resources/, the rest in
// Release/; the flat layout uses the archive names as they are.
fs::path Locate(const fs::path& folder, bool distribution, const std::string& name) {
    if (!distribution) return folder / fs::path(name);
    const fs::path resources = folder / "Resources" / fs::path(name);
    return fs::exists(resources) ? resources : folder / "Release" / fs::path(name);
}

void RequireReadable(const fs::path& file, const std::string& name) {
    if (!fs::exists(file)) throw PackError(file.string() + ": missing runtime file \"" + name + "\"");
    if (!fs::is_regular_file(file)) throw PackError(file.string() + ": not a regular file");
    std::ifstream in(file, std::ios::binary);
    char probe;
    if (!in || (!in.read(&probe, 1) && !in.eof())) throw PackError(file.string() + ": cannot be read");
}

void RequireRuntimeVersion(const fs::path& file) {
    const auto version = ReadFileVersion(file);
    if (!version) throw PackError(file.string() + ": has no version block; expected " + kRuntimeVersion);
    if (version->major != 107 || version->minor != 1 || version->build != 11)
        throw PackError(file.string() + ": version block says " + version->ToString() + ", expected " + kRuntimeVersion);
}

// Files in the folders the runtime is taken from that the archive does not carry.
std::vector<std::string> Unexpected(const fs::path& folder, bool distribution, const std::set<fs::path>& used) {
    std::vector<fs::path> dirs;
    if (distribution) dirs = {folder / "Release", folder / "Resources", folder / "Resources" / "locales"};
    else dirs = {folder, folder / "locales"};
    std::vector<std::string> warnings;
    for (const fs::path& dir : dirs) {
        if (!fs::is_directory(dir)) continue;
        for (const auto& item : fs::directory_iterator(dir)) {
            if (item.is_directory() || used.count(item.path().lexically_normal())) continue;
            warnings.push_back(item.path().string() + ": unexpected file, not packed");
        }
    }
    std::sort(warnings.begin(), warnings.end());
    return warnings;
}

}  // namespace

RuntimeFolder ScanRuntimeFolder(const fs::path& folder) {
    if (!fs::is_directory(folder)) throw PackError(folder.string() + ": runtime folder not found");
    const bool distribution = IsDistribution(folder);
    RuntimeFolder result;
    std::set<fs::path> used;
    for (const RuntimeFile& f : RuntimeFiles()) {
        const fs::path path = Locate(folder, distribution, f.name);
        RequireReadable(path, f.name);
        if (f.library) RequireWin32Image(path);
        if (f.name == "libcef.dll") RequireRuntimeVersion(path);
        result.files.push_back({path, f.name, f.text});
        used.insert(path.lexically_normal());
    }
    result.warnings = Unexpected(folder, distribution, used);
    return result;
}

}  // namespace pack

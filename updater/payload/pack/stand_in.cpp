#include "updater/payload/pack/stand_in.h"

#include "updater/payload/pack/pack_error.h"
#include "updater/payload/pack/runtime_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace pack {
namespace {

// The real file's text, so that a patched installation finds what it expects.
constexpr const char* kIcdJson =
    "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \".\\\\vk_swiftshader.dll\", "
    "\"api_version\": \"1.0.5\"}}";

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PackError(file.string() + ": cannot be read");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SmallContent(const RuntimeFile& f) {
    if (f.name == "vk_swiftshader_icd.json") return std::string(kIcdJson) + "\n";
    std::string head = f.name.ends_with(".lib") ? "!<arch>\n" : "";
    head += "Stand-in for the runtime " + std::string(kRuntimeVersion) + " file \"" + f.name + "\".\n";
    return head;
}

// Filler that deflates to about 42% of its size, like the real distribution: in every
// 64 KiB block, the first 41.5% is pseudo-random and the rest a repeated phrase.
class Filler {
public:
    explicit Filler(const std::string& seed) {
        for (char c : seed) state_ = (state_ ^ uint8_t(c)) * 0x100000001b3ull;
        if (state_ == 0) state_ = 1;
    }
    void Fill(std::string& block) {
        constexpr size_t kBlock = 64 * 1024, kRandom = kBlock * 415 / 1000;
        static const std::string phrase = "runtime 107.1.11 stand-in content; ";
        block.resize(kBlock);
        for (size_t i = 0; i < kRandom; ++i) block[i] = char(Next());
        for (size_t i = kRandom; i < kBlock; ++i) block[i] = phrase[i % phrase.size()];
    }

private:
    uint8_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return uint8_t(state_ >> 24);
    }
    uint64_t state_ = 0xcbf29ce484222325ull;
};

void WriteFile(const fs::path& path, const std::string& head, uint64_t size, const std::string& seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw PackError(path.string() + ": cannot be created");
    out.write(head.data(), std::streamsize(head.size()));
    Filler filler(seed);
    std::string block;
    for (uint64_t written = head.size(); written < size;) {
        filler.Fill(block);
        const uint64_t n = std::min<uint64_t>(block.size(), size - written);
        out.write(block.data(), std::streamsize(n));
        written += n;
    }
    if (!out.flush()) throw PackError(path.string() + ": write failed");
}

}  // namespace

void WriteStandInRuntime(const fs::path& folder, const StandInInputs& inputs) {
    const std::string runtimeLibrary = ReadAll(inputs.runtimeLibrary);
    const std::string otherLibrary = ReadAll(inputs.otherLibrary);
    for (const RuntimeFile& f : RuntimeFiles()) {
        std::string head = f.library ? (f.name == "libcef.dll" ? runtimeLibrary : otherLibrary) : SmallContent(f);
        const bool pad = inputs.fullSize && f.name != "vk_swiftshader_icd.json";
        if (pad && head.size() > f.fullSize) throw PackError(f.name + ": stand-in larger than the real file");
        const uint64_t size = pad ? std::max<uint64_t>(head.size(), f.fullSize / std::max(inputs.divisor, 1u)) : head.size();
        WriteFile(folder / fs::path(f.name), head, size, f.name);
    }
}

}  // namespace pack

#include "updater/payload/pack/runtime_files.h"

namespace pack {
namespace {

constexpr const char* kLocales[] = {"af", "am", "ar", "bg",  "bn", "ca", "cs", "da", "de", "el",    "en-GB", "en-US", "es",   "es-419",
                                    "et", "fa", "fi", "fil", "fr", "gu", "he", "hi", "hr", "hu",    "id",    "it",    "ja",   "kn",
                                    "ko", "lt", "lv", "ml",  "mr", "ms", "nb", "nl", "pl", "pt-BR", "pt-PT", "ro",    "ru",   "sk",
                                    "sl", "sr", "sv", "sw",  "ta", "te", "th", "tr", "uk", "ur",    "vi",    "zh-CN", "zh-TW"};

// Sizes follow the 32-bit 107.1.11 distribution closely enough for the install benchmark:
// libcef.dll exactly, the total of the 71 files plus a helper of about 1 MB near
// 323 MB. The locale packs share one size; the real ones differ by a few hundred KB.
constexpr uint64_t kLocaleSize = 420'000;

std::vector<RuntimeFile> MakeList() {
    std::vector<RuntimeFile> files = {
        {"cef_sandbox.lib", false, false, 0},  // takes up the remainder, below
        {"chrome_100_percent.pak", false, false, 661'521},
        {"chrome_200_percent.pak", false, false, 1'027'846},
        {"chrome_elf.dll", false, true, 1'115'136},
        {"d3dcompiler_47.dll", false, true, 3'651'480},
        {"icudtl.dat", false, false, 10'468'208},
        {"libcef.dll", false, true, 164'128'768},
        {"libcef.lib", true, false, 113'422},
        {"libEGL.dll", false, true, 409'600},
        {"libGLESv2.dll", false, true, 6'650'880},
    };
    for (const char* code : kLocales) files.push_back({std::string("locales/") + code + ".pak", false, false, kLocaleSize});
    files.insert(files.end(), {
                                  {"resources.pak", false, false, 8'714'921},
                                  {"snapshot_blob.bin", false, false, 270'616},
                                  {"v8_context_snapshot.bin", false, false, 627'708},
                                  {"vk_swiftshader.dll", false, true, 4'311'552},
                                  {"vk_swiftshader_icd.json", true, false, 106},
                                  {"vulkan-1.dll", false, true, 808'448},
                              });
    constexpr uint64_t kRuntimeTotal = 323'064'221 - 1'000'000;
    uint64_t others = 0;
    for (const RuntimeFile& f : files) others += f.fullSize;
    files[0].fullSize = kRuntimeTotal - others;
    return files;
}

constexpr uint32_t DosTime(int year, int month, int day) {
    const uint32_t date = uint32_t((year - 1980) << 9 | month << 5 | day);
    const uint32_t time = 12u << 11;  // only the dates are fixed; every entry says 12:00:00
    return date << 16 | time;
}

}  // namespace

const std::vector<RuntimeFile>& RuntimeFiles() {
    static const std::vector<RuntimeFile> files = MakeList();
    return files;
}

uint32_t RuntimeFileDosTime() { return DosTime(2022, 11, 17); }
uint32_t HelperDosTime() { return DosTime(2022, 11, 22); }

}  // namespace pack

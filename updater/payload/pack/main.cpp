// ardvane-pack: assembles the updater's payload archive, and writes the stand-in runtime
// that is packed when no runtime folder is given.
//
//   ardvane-pack pack --runtime DIR [--helper FILE] --out ARCHIVE
//   ardvane-pack standin --runtime-library DLL --other-library DLL [--full-size [--divisor N]] --out DIR
//
// Errors name the file and the problem, exit with 1 and leave no archive behind.
#include "updater/payload/pack/pack_error.h"
#include "updater/payload/pack/pe_image.h"
#include "updater/payload/pack/runtime_files.h"
#include "updater/payload/pack/runtime_folder.h"
#include "updater/payload/pack/stand_in.h"
#include "updater/payload/pack/zip_writer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;
using pack::PackError;

namespace {

using Options = std::map<std::string, std::string>;

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--full-size") options[arg] = "1";
        else if (arg.starts_with("--") && i + 1 < argc) options[arg] = argv[++i];
        else throw PackError("unexpected argument \"" + arg + "\"");
    }
    return options;
}

std::string Require(const Options& options, const std::string& name) {
    const auto it = options.find(name);
    if (it == options.end() || it->second.empty()) throw PackError("missing option " + name);
    return it->second;
}

// Writes next to the target and renames at the end, so a failure leaves no archive.
void Pack(const Options& options) {
    const fs::path out = Require(options, "--out");
    fs::remove(out);  // an archive from an earlier run must not survive a refused one
    const pack::RuntimeFolder runtime = pack::ScanRuntimeFolder(Require(options, "--runtime"));
    for (const std::string& warning : runtime.warnings) std::fprintf(stderr, "ardvane-pack: warning: %s\n", warning.c_str());
    const auto helper = options.find("--helper");
    if (helper != options.end()) pack::RequireWin32Image(helper->second);
    else std::fprintf(stderr, "ardvane-pack: note: no helper given; the archive holds the runtime only\n");

    const fs::path partial = out.string() + ".partial";
    try {
        pack::ZipWriter zip(partial);
        for (const pack::RuntimeSource& f : runtime.files) zip.Add(f.path, f.name, pack::RuntimeFileDosTime(), f.text);
        if (helper != options.end()) zip.Add(helper->second, pack::kHelperName, pack::HelperDosTime(), false);
        zip.Finish();
    } catch (...) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }
    fs::rename(partial, out);
}

void StandIn(const Options& options) {
    pack::StandInInputs inputs;
    inputs.runtimeLibrary = Require(options, "--runtime-library");
    inputs.otherLibrary = Require(options, "--other-library");
    inputs.fullSize = options.count("--full-size") != 0;
    if (const auto divisor = options.find("--divisor"); divisor != options.end()) {
        const unsigned long n = std::strtoul(divisor->second.c_str(), nullptr, 10);
        if (!inputs.fullSize || n < 1 || n > 1000) throw PackError("--divisor takes 1 to 1000, with --full-size");
        inputs.divisor = static_cast<unsigned>(n);
    }
    pack::WriteStandInRuntime(Require(options, "--out"), inputs);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        const Options options = ParseOptions(argc, argv);
        if (command == "pack") Pack(options);
        else if (command == "standin") StandIn(options);
        else throw PackError("usage: ardvane-pack pack|standin [options] (see the source's header)");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ardvane-pack: error: %s\n", e.what());
        return 1;
    }
}

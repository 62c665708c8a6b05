// The extractor's portable core on the build machine: maps an archive, inflates every
// entry into 1 MiB chunks, checking each CRC, and writes it below a folder; the largest
// entries on a second thread when the machine has a second core, split as the updater
// splits them (zip_parallel.h; ZIP_BENCH_THREADS=1: all on one thread). Used by
// bench/install.sh to show the algorithm's own speed beside the native tools; not part of
// the updater.
#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/zip_inflate.h"
#include "updater/core/zip/zip_parallel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

unsigned Cores() {
    const char* forced = std::getenv("ZIP_BENCH_THREADS");
    return forced ? static_cast<unsigned>(std::atoi(forced)) : std::thread::hardware_concurrency();
}

void WriteEntry(zip::Bytes archive, const zip::Entry& e, const std::string& path, std::vector<std::uint8_t>& buffer,
                const zip::StopSignal& stop) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw zip::Error("cannot create " + path);
    try {
        zip::ReadEntry(zip::EntryData(archive, e), e, buffer, [&](const std::uint8_t* d, std::size_t n) {
            stop.Check();
            if (std::fwrite(d, 1, n, out) != n) throw zip::Error("write failed: " + path);
        });
    } catch (...) {
        std::fclose(out);
        throw;
    }
    if (std::fclose(out) != 0) throw zip::Error("write failed: " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s archive.zip folder\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return perror(argv[1]), 1;
    void* view = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) return perror("mmap"), 1;
    const zip::Bytes archive{static_cast<const std::uint8_t*>(view), static_cast<std::uint64_t>(st.st_size)};
    try {
        const std::vector<zip::Entry> entries = zip::ReadCentralDirectory(archive);
        // Names and folders first, on this thread, so that the two threads only write files.
        std::vector<std::string> paths;
        for (const zip::Entry& e : entries) {
            const auto relative = zip::SafeRelativePath(e.name);
            if (!relative) throw zip::Error("unsafe name " + e.name);
            std::string path = std::string(argv[2]) + "/" + *relative;
            for (char& c : path) c = c == '\\' ? '/' : c;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            paths.push_back(path);
        }
        // The updater's own split: the largest entries on a second thread, each with a buffer.
        std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(1 << 20), std::vector<std::uint8_t>(1 << 20)};
        zip::RunOnTwoThreads<zip::PortableThread>(
            entries.size(), zip::EntriesForSecondThread(entries, Cores()),
            [&](std::size_t i, bool onSecond, const zip::StopSignal& stop) {
                if (entries[i].IsFolder()) return;
                WriteEntry(archive, entries[i], paths[i], buffers[onSecond], stop);
            },
            [] {});
    } catch (const zip::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    munmap(view, static_cast<std::size_t>(st.st_size));
    close(fd);
    return 0;
}

// The kept runtime (kept_runtime.h): a plain ZIP archive, written here with zlib and read
// back by the same reader and extractor as the payload.
#include "updater/core/kept_runtime.h"

#include "updater/core/zip/zip_extract.h"
#include "updater/core/zip/zip_format.h"

#include "common/text/path_rules.h"
#include "common/win/long_path.h"
#include "common/win/utf8.h"
#include "common/win/write_whole.h"

#include <zlib.h>

#include <cstdio>
#include <set>

namespace ardvane {
namespace {

namespace fmt = zip::format;

constexpr char kManifestTitle[] = "ardvane kept runtime 1\n";

void Put16(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put32(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t Get32(const std::string& in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return v;
}

[[noreturn]] void ThrowAt(DWORD code, const std::wstring& what, const std::wstring& path) {
    const bool locked = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    throw zip::ExtractError(locked                                                      ? Failure::InUse
                            : code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? Failure::NoRoom
                                                                                        : Failure::Other,
                            what + text::Quoted(path) + L": " + win::SystemMessage(code), code);
}

struct Deflater {
    Deflater() {
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&z); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    z_stream z{};
};

// Writes the archive front to back; each local header is filled in once its data is
// written (the sizes and CRC-32 are known only then), so nothing is held in memory but a
// chunk and the central directory.
class KeptWriter {
public:
    KeptWriter(HANDLE file, std::wstring name) : file_(file), name_(std::move(name)) {}

    void Add(const std::string& entryName, const std::wstring& path, KeptSize& size) {
        const win::UniqueHandle source(CreateFileW(win::LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!source) ThrowAt(GetLastError(), L"Cannot keep ", path);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(source.get(), &info)) ThrowAt(GetLastError(), L"Cannot keep ", path);
        WORD date = 0, time = 0;
        FILETIME local{};
        if (!FileTimeToLocalFileTime(&info.ftLastWriteTime, &local) || !FileTimeToDosDateTime(&local, &date, &time)) date = time = 0;
        const std::uint64_t headerAt = at_;
        std::string header;
        Header(header, fmt::kLocalSignature, date, time, entryName.size());
        Write(header + entryName);
        const auto [crc, bytes, compressed] = Deflate(source.get(), path);
        if (bytes >= fmt::kSize32Escape || compressed >= fmt::kSize32Escape || at_ >= fmt::kSize32Escape)
            ThrowAt(ERROR_FILE_TOO_LARGE, L"Cannot keep ", path);
        std::string sizes;
        Put32(sizes, crc), Put32(sizes, compressed), Put32(sizes, bytes);
        WriteAt(headerAt + fmt::kLocCrc, sizes);
        const DWORD attributes =
            info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
        std::string central;
        Put32(central, fmt::kCentralSignature);
        Put16(central, fmt::kVersion20);                // made by MS-DOS: the attributes are DOS ones
        central += header.substr(4, fmt::kLocCrc - 4);  // needed, flags, method, time, date
        central += sizes;
        Put16(central, entryName.size()), Put16(central, 0), Put16(central, 0), Put16(central, 0), Put16(central, 0);
        Put32(central, attributes), Put32(central, headerAt);
        central_ += central + entryName;
        ++count_;
        ++size.files, size.bytes += bytes, size.compressed += compressed;
    }

    void Finish(const std::string& comment) {
        const std::uint64_t centralAt = at_;
        std::string end;
        Put32(end, fmt::kEndSignature);
        Put16(end, 0), Put16(end, 0), Put16(end, count_), Put16(end, count_);
        Put32(end, central_.size()), Put32(end, centralAt), Put16(end, comment.size());
        Write(central_ + end + comment);
        if (!FlushFileBuffers(file_)) ThrowAt(GetLastError(), L"Cannot write ", name_);
    }

private:
    // A local header (signature, versions, UTF-8 flag, Deflate, time), its sizes still 0.
    static void Header(std::string& out, std::uint32_t signature, WORD date, WORD time, std::size_t nameLength) {
        Put32(out, signature);
        Put16(out, fmt::kVersion20), Put16(out, fmt::kFlagUtf8), Put16(out, static_cast<std::uint16_t>(zip::Method::Deflate));
        Put16(out, time), Put16(out, date);
        Put32(out, 0), Put32(out, 0), Put32(out, 0);
        Put16(out, nameLength), Put16(out, 0);
    }

    struct Written {
        std::uint32_t crc;
        std::uint64_t bytes, compressed;
    };
    Written Deflate(HANDLE source, const std::wstring& path) {
        Deflater deflater;
        z_stream& z = deflater.z;
        std::vector<unsigned char> in(zip::kChunkSize), out(zip::kChunkSize);
        Written written{static_cast<std::uint32_t>(crc32(0, nullptr, 0)), 0, 0};
        for (DWORD read = 1; read != 0;) {
            if (!ReadFile(source, in.data(), static_cast<DWORD>(in.size()), &read, nullptr)) ThrowAt(GetLastError(), L"Cannot keep ", path);
            written.crc = static_cast<std::uint32_t>(crc32(written.crc, in.data(), read));
            written.bytes += read;
            z.next_in = in.data();
            z.avail_in = read;
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, read == 0 ? Z_FINISH : Z_NO_FLUSH);
                const std::size_t n = out.size() - z.avail_out;
                Write(std::string(reinterpret_cast<const char*>(out.data()), n));
                written.compressed += n;
            } while (z.avail_out == 0);
        }
        return written;
    }

    void Write(const std::string& bytes) {
        if (const DWORD code = win::WriteWhole(file_, bytes.data(), static_cast<DWORD>(bytes.size())))
            ThrowAt(code, L"Cannot write ", name_);
        at_ += bytes.size();
    }

    void WriteAt(std::uint64_t offset, const std::string& bytes) {
        LARGE_INTEGER to{}, back{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        back.QuadPart = static_cast<LONGLONG>(at_);
        if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) ThrowAt(GetLastError(), L"Cannot write ", name_);
        if (const DWORD code = win::WriteWhole(file_, bytes.data(), static_cast<DWORD>(bytes.size())))
            ThrowAt(code, L"Cannot write ", name_);
        if (!SetFilePointerEx(file_, back, nullptr, FILE_BEGIN)) ThrowAt(GetLastError(), L"Cannot write ", name_);
    }

    HANDLE file_;
    std::wstring name_;
    std::uint64_t at_ = 0;
    std::string central_;
    std::size_t count_ = 0;
};

std::string Utf8(const std::wstring& text) { return win::ToUtf8(text).value_or(std::string()); }

std::wstring Windows(const std::string& entryName) {
    std::wstring name = win::FromUtf8Lenient(entryName);
    for (wchar_t& c : name)
        if (c == L'/') c = L'\\';
    return name;
}

// "F <folder>", "D <made>"..., "A <added>"..., "I <crc> <size> <name>"...: UTF-8, one line each.
std::string Manifest(const std::wstring& folder, const std::vector<std::string>& made, const std::vector<std::string>& added,
                     const std::vector<zip::Entry>& entries) {
    std::string text = kManifestTitle;
    text += "F " + Utf8(folder) + "\n";
    for (const std::string& name : made) text += "D " + name + "\n";
    for (const std::string& name : added) text += "A " + name + "\n";
    for (const zip::Entry& e : entries) {
        if (e.IsFolder()) continue;
        char numbers[32];
        std::snprintf(numbers, sizeof numbers, "%08x %llu ", static_cast<unsigned>(e.crc32), static_cast<unsigned long long>(e.size));
        text += "I " + std::string(numbers) + e.name + "\n";
    }
    return text;
}

std::optional<KeptManifest> ParseManifest(const std::string& text) {
    if (text.rfind(kManifestTitle, 0) != 0) return std::nullopt;
    KeptManifest manifest;
    for (std::size_t at = sizeof kManifestTitle - 1; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos || end < at + 3 || text[at + 1] != ' ') return std::nullopt;
        const std::string value = text.substr(at + 2, end - at - 2);
        const char kind = text[at];
        at = end + 1;
        // A name to remove passes the checks of an archive's entry: inside the folder.
        const bool inside = zip::SafeRelativePath(value).has_value() && value.back() != '/';
        if (kind == 'F') manifest.folder = win::FromUtf8Lenient(value);
        else if ((kind == 'A' || kind == 'D') && !inside) return std::nullopt;
        else if (kind == 'A') manifest.added.push_back(Windows(value));
        else if (kind == 'D') manifest.folders.push_back(Windows(value));
        else if (kind != 'I') return std::nullopt;
        else {
            zip::Entry e;
            unsigned crc = 0;
            unsigned long long size = 0;
            int used = 0;
            if (std::sscanf(value.c_str(), "%8x %llu %n", &crc, &size, &used) != 2 || used <= 0) return std::nullopt;
            e.crc32 = crc, e.size = size, e.name = value.substr(static_cast<std::size_t>(used));
            manifest.installed.push_back(std::move(e));
        }
    }
    if (manifest.folder.empty() || manifest.installed.empty()) return std::nullopt;
    return manifest;
}

}  // namespace

KeptSize WriteKeptArchive(HANDLE file, const std::wstring& displayName, const std::wstring& folder, const Payload& payload) {
    KeptWriter writer(file, displayName);
    KeptSize size;
    std::vector<std::string> made, added;
    std::set<std::string> seen;
    for (const zip::Entry& entry : payload.Entries()) {
        const auto safe = zip::SafeRelativePath(entry.name);  // "\" separators, a folder's ending in one; no control character
        if (!safe) continue;
        std::string name = *safe;
        for (char& c : name)
            if (c == '\\') c = '/';
        // The folders on the way, the entry itself when it is one, parents first.
        for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
            const std::string sub = name.substr(0, at);
            if (seen.insert(sub).second && GetFileAttributesW(win::LongPath(folder + Windows(sub)).c_str()) == INVALID_FILE_ATTRIBUTES)
                made.push_back(sub);
        }
        if (entry.IsFolder()) continue;
        const std::wstring path = folder + Windows(name);
        if (GetFileAttributesW(win::LongPath(path).c_str()) == INVALID_FILE_ATTRIBUTES) added.push_back(name);
        else writer.Add(name, path, size);
    }
    writer.Finish(Manifest(folder, made, added, payload.Entries()));
    return size;
}

std::optional<KeptManifest> ReadKeptManifest(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < static_cast<LONGLONG>(fmt::kEndSize)) return std::nullopt;
    const std::uint64_t tail = std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart), fmt::kEndSize + fmt::kMaxComment);
    LARGE_INTEGER from{};
    from.QuadPart = size.QuadPart - static_cast<LONGLONG>(tail);
    std::string bytes(tail, '\0');
    DWORD read = 0;
    if (!SetFilePointerEx(file, from, nullptr, FILE_BEGIN) || !ReadFile(file, bytes.data(), static_cast<DWORD>(tail), &read, nullptr) ||
        read != tail)
        return std::nullopt;
    // The end record whose comment runs to the end of the file.
    for (std::size_t at = tail - fmt::kEndSize + 1; at-- > 0;) {
        if (Get32(bytes, at) != fmt::kEndSignature) continue;
        const std::size_t length = static_cast<unsigned char>(bytes[at + fmt::kEndCommentLength]) |
                                   static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + fmt::kEndCommentLength + 1])) << 8;
        if (at + fmt::kEndSize + length == tail) return ParseManifest(bytes.substr(at + fmt::kEndSize));
    }
    return std::nullopt;
}

Restored RestoreKept(HANDLE kept, const std::wstring& keptName, const KeptManifest& manifest, InstallObserver& observer) {
    const std::wstring& folder = manifest.folder;
    if (!HoldsHost(folder)) return {Restored::NoHost, {}};
    observer.Starting();
    const zip::FolderLock lock(folder);
    // Every name a journal here may hold, the undo's own included: what the deployment installed.
    zip::RecoverKilledRun(lock, manifest.installed);
    for (const zip::Entry& entry : manifest.installed)
        if (!HoldsEntry(folder, entry)) return {Restored::Changed, folder + Windows(entry.name)};
    zip::ExtractAndRemove(
        zip::ArchiveFile{kept, keptName}, lock, manifest.added,
        [&observer](std::uint64_t done, std::uint64_t total, const std::wstring& entry) { observer.Extracting(done, total, entry); });
    return {Restored::Done, {}};
}

}  // namespace ardvane

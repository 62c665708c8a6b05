// The extractor under wine, on fixture archives built by each test in its own folder:
// the installation layout it produces, and that every refusal or failure leaves the
// installation folder exactly as it was.
#include "updater/core/zip/zip_extract.h"
#include "updater/core/zip/zip_at_restart.h"
#include "testsupport/pending_renames.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/long_path_recorder.h"
#include "updater/tests/core/zip/zip_writer.h"
#include "updater/core/zip/win/extract_support.h"
#include "updater/core/zip/win/extract_switches.h"

#include "common/win/system_error.h"
#include "common/win/unique.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>
#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <mutex>
#include <tuple>

namespace {

// A file held for good is refused here after 2 s instead of the programs' 10 s: no case
// but those of a file held for a moment is about how long, and those take the programs'
// figure back (ProgramsHeldFileWait).
constexpr DWORD kShortHeldFileWaitMs = 2000;
class ShortHeldFileWait : public ::testing::Environment {
    void SetUp() override { zip::testing::WaitForHeldFilesUpTo(kShortHeldFileWaitMs); }
};
const auto* const kShortHeldFileWait = ::testing::AddGlobalTestEnvironment(new ShortHeldFileWait);

// For as long as it lives, held files are waited for as long as the programs wait.
struct ProgramsHeldFileWait {
    ProgramsHeldFileWait() { zip::testing::WaitForHeldFilesUpTo(0); }
    ~ProgramsHeldFileWait() { zip::testing::WaitForHeldFilesUpTo(kShortHeldFileWaitMs); }
    ProgramsHeldFileWait(const ProgramsHeldFileWait&) = delete;
    ProgramsHeldFileWait& operator=(const ProgramsHeldFileWait&) = delete;
};

using ziptest::FixtureEntry;
using ziptest::ZipWriter;

constexpr std::uint16_t kRuntimeDate = (42 << 9) | (11 << 5) | 17;  // 2022-11-17
constexpr std::uint16_t kHelperDate = (42 << 9) | (11 << 5) | 22;   // 2022-11-22
constexpr std::uint16_t kTime = (10 << 11) | (20 << 5) | 15;        // 10:20:30

std::vector<std::string> PayloadNames() {
    std::vector<std::string> names = {"cef_sandbox.lib",
                                      "chrome_100_percent.pak",
                                      "chrome_200_percent.pak",
                                      "chrome_elf.dll",
                                      "d3dcompiler_47.dll",
                                      "icudtl.dat",
                                      "libcef.dll",
                                      "libcef.lib",
                                      "libEGL.dll",
                                      "libGLESv2.dll"};
    for (const char* code : {"af", "am", "ar", "bg",  "bn", "ca", "cs", "da", "de", "el",    "en-GB", "en-US", "es",   "es-419",
                             "et", "fa", "fi", "fil", "fr", "gu", "he", "hi", "hr", "hu",    "id",    "it",    "ja",   "kn",
                             "ko", "lt", "lv", "ml",  "mr", "ms", "nb", "nl", "pl", "pt-BR", "pt-PT", "ro",    "ru",   "sk",
                             "sl", "sr", "sv", "sw",  "ta", "te", "th", "tr", "uk", "ur",    "vi",    "zh-CN", "zh-TW"})
        names.push_back(std::string("locales/") + code + ".pak");
    for (const char* n : {"resources.pak", "snapshot_blob.bin", "v8_context_snapshot.bin", "vk_swiftshader.dll", "vk_swiftshader_icd.json",
                          "vulkan-1.dll", "Sollix.exe"})
        names.push_back(n);
    return names;
}

std::string ContentOf(const std::string& name) { return "new content of " + name + std::string(name.size() * 37, '#'); }

std::string PayloadLike() {
    ZipWriter w;
    for (const std::string& n : PayloadNames())
        w.Add({.name = n, .content = ContentOf(n), .dosDate = n == "Sollix.exe" ? kHelperDate : kRuntimeDate, .dosTime = kTime});
    return w.Build();
}

std::wstring W(const std::string& s) {
    std::wstring w;
    for (char c : s) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return w;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    win::UniqueHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(f.valid()) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

// Entries declaring almost 4 GiB each, twice as many as the volume of `folder` has room for.
std::string MoreThanTheVolumeHolds(const std::wstring& folder) {
    ULARGE_INTEGER available{};
    GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr);
    const std::uint64_t count = std::min<std::uint64_t>(available.QuadPart / 0xFFFFFFF0u * 2 + 2, 60000);
    ZipWriter w;
    for (std::uint64_t i = 0; i < count; ++i) w.Add({.name = "huge" + std::to_string(i), .content = "tiny", .size = 0xFFFFFFF0u});
    return w.Build();
}

using testsupport::Capture;
using testsupport::ReadFileBytes;
using testsupport::Snapshot;

// The archive's directory, as a front end has it before it stages the archive.
std::vector<zip::Entry> DirectoryOf(const std::string& bytes) {
    return zip::ReadCentralDirectory(zip::Bytes{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

class Extract : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.path();
        dest_ = root_ + L"Quillmere\\";
        CreateDirectoryW(dest_.c_str(), nullptr);
        archive_ = root_ + L"107.1.11.zip";
    }

    // An installation as a user has it: an older runtime, the host and a file of its own.
    void OldInstallation() {
        WriteFileBytes(dest_ + L"Quillmere.exe", "host");
        WriteFileBytes(dest_ + L"libcef.dll", "old libcef");
        WriteFileBytes(dest_ + L"Sollix.exe", "old helper");
        CreateDirectoryW((dest_ + L"locales").c_str(), nullptr);
        WriteFileBytes(dest_ + L"locales\\en-US.pak", "old en-US");
        WriteFileBytes(dest_ + L"locales\\own.txt", "the user's");
    }

    // Runs the extraction expecting a refusal whose message contains `mention`, and
    // checks that the folder is exactly as before.
    void ExpectRefusedAndUntouched(const std::wstring& mention, const zip::Progress& progress = {}) {
        const Snapshot before = Capture(dest_);
        try {
            zip::ExtractAll(archive_, dest_, progress);
            ADD_FAILURE() << "no error";
        } catch (const win::Error& e) {
            EXPECT_NE(e.Message.find(mention), std::wstring::npos) << "message: " << std::string(e.Message.begin(), e.Message.end());
            std::printf("    message: %ls\n", e.Message.c_str());
        }
        EXPECT_EQ(Capture(dest_), before);
    }

    const testsupport::TempFolder temp_{L"zipx"};
    std::wstring root_, dest_, archive_;
};

ULONGLONG LocalStamp(const std::wstring& path, bool creation) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) return 0;
    SYSTEMTIME utc, local;
    FileTimeToSystemTime(creation ? &a.ftCreationTime : &a.ftLastWriteTime, &utc);
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    return local.wYear * 10000000000ull + local.wMonth * 100000000ull + local.wDay * 1000000ull + local.wHour * 10000ull +
           local.wMinute * 100ull + local.wSecond;
}

TEST_F(Extract, PayloadLayoutWithTimesAndArchiveAttributeOverAnOldInstallationTwice) {
    OldInstallation();
    WriteFileBytes(archive_, PayloadLike());
    for (int run = 1; run <= 2; ++run) {
        zip::ExtractAll(archive_, dest_);
        const Snapshot after = Capture(dest_);
        std::size_t rootFiles = 0, localeFiles = 0;
        for (const auto& [name, info] : after) {
            EXPECT_EQ(name.find(L".ardvane-"), std::wstring::npos) << "leftover after run " << run;
            if (std::get<1>(info) & FILE_ATTRIBUTE_DIRECTORY) continue;
            (name.rfind(L"locales\\", 0) == 0 ? localeFiles : rootFiles)++;
        }
        EXPECT_EQ(rootFiles, 17u + 1) << "17 runtime files and the host";
        EXPECT_EQ(localeFiles, 55u + 1) << "55 locales and the user's own file";
        for (const std::string& n : PayloadNames()) {
            const std::wstring path = dest_ + W(n);
            EXPECT_EQ(ReadFileBytes(path), ContentOf(n)) << n;
            EXPECT_EQ(GetFileAttributesW(path.c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE)) << n;
            const ULONGLONG expected = n == "Sollix.exe" ? 20221122102030ull : 20221117102030ull;
            EXPECT_EQ(LocalStamp(path, false), expected) << n;
            EXPECT_EQ(LocalStamp(path, true), expected) << n;
        }
        EXPECT_EQ(ReadFileBytes(dest_ + L"Quillmere.exe"), "host");
        EXPECT_EQ(ReadFileBytes(dest_ + L"locales\\own.txt"), "the user's");
        EXPECT_EQ(ReadFileBytes(archive_), PayloadLike()) << "the staged archive stays";
    }
}

TEST_F(Extract, FoldersUnicodeNamesEmptyFilesAndStampsAsTheArchiveSays) {
    ZipWriter w;
    w.Add({.name = "deep/er/", .content = "", .deflate = false, .externalAttributes = 0x10});
    w.Add({.name = "x/y/z.txt", .content = "z"});
    w.Add({.name = "caf?.txt", .content = "u", .unicodePath = "caf\xC3\xA9.txt"});
    w.Add({.name = "empty.bin", .content = ""});
    w.Add({.name = "ro.txt", .content = "r", .externalAttributes = 0x21});
    w.Add({.name = "bad-stamp.txt", .content = "b", .dosDate = 0});
    w.Add({.name = "unix.txt", .content = "u", .madeBy = 3, .externalAttributes = 0x81A40000});
    WriteFileBytes(archive_, w.Build());
    // Whole seconds either side: some file systems keep write times at 1 or 2 s steps.
    const auto now = [] {
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    const ULONGLONG before = now() - 20000000;
    zip::ExtractAll(archive_, dest_);
    const ULONGLONG after = now() + 20000000;
    EXPECT_TRUE(GetFileAttributesW((dest_ + L"deep\\er").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(ReadFileBytes(dest_ + L"x\\y\\z.txt"), "z");
    EXPECT_EQ(ReadFileBytes(dest_ + L"caf\u00e9.txt"), "u");
    EXPECT_EQ(GetFileAttributesW((dest_ + L"caf?.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadFileBytes(dest_ + L"empty.bin"), "");
    EXPECT_EQ(GetFileAttributesW((dest_ + L"empty.bin").c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesW((dest_ + L"ro.txt").c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
    WIN32_FILE_ATTRIBUTE_DATA badStamp{};
    ASSERT_TRUE(GetFileAttributesExW((dest_ + L"bad-stamp.txt").c_str(), GetFileExInfoStandard, &badStamp));
    const ULONGLONG written = (ULONGLONG(badStamp.ftLastWriteTime.dwHighDateTime) << 32) | badStamp.ftLastWriteTime.dwLowDateTime;
    EXPECT_GE(written, before) << "an invalid stamp keeps the time the file was written";
    EXPECT_LE(written, after) << "an invalid stamp keeps the time the file was written";
    EXPECT_EQ(ReadFileBytes(dest_ + L"unix.txt"), "u");
}

TEST_F(Extract, RefusalsBeforeTheFirstWriteLeaveTheFolderAsItWas) {
    struct Case {
        const char* what;
        std::function<std::string()> archive;
        std::function<void(const std::wstring&)> arrange;
        std::wstring mention;
    } cases[] = {
        {"read-only target", PayloadLike, [](auto& d) { SetFileAttributesW((d + L"libcef.dll").c_str(), FILE_ATTRIBUTE_READONLY); },
         L"libcef.dll"},
        {"hidden target", PayloadLike, [](auto& d) { SetFileAttributesW((d + L"locales\\en-US.pak").c_str(), FILE_ATTRIBUTE_HIDDEN); },
         L"en-US.pak"},
        {"system target", PayloadLike, [](auto& d) { SetFileAttributesW((d + L"Sollix.exe").c_str(), FILE_ATTRIBUTE_SYSTEM); },
         L"Sollix.exe"},
        {"folder in the way", PayloadLike, [](auto& d) { CreateDirectoryW((d + L"icudtl.dat").c_str(), nullptr); }, L"icudtl.dat"},
        {"traversal name after good entries",
         [] {
             ZipWriter w;
             w.Add({.name = "libcef.dll", .content = "evil twin"});
             w.Add({.name = "locales/../../evil.dll", .content = "x"});
             return w.Build();
         },
         {},
         L"evil.dll"},
        {"absolute name",
         [] {
             ZipWriter w;
             w.Add({.name = "/evil.dll", .content = "x"});
             return w.Build();
         },
         {},
         L"evil.dll"},
        {"drive name",
         [] {
             ZipWriter w;
             w.Add({.name = "C:evil.dll", .content = "x"});
             return w.Build();
         },
         {},
         L"evil.dll"},
        {"truncated archive",
         [] {
             const std::string a = PayloadLike();
             return a.substr(0, a.size() * 2 / 3);
         },
         {},
         L"107.1.11.zip"},
        {"no room on the volume", [&] { return MoreThanTheVolumeHolds(dest_); }, {}, L"free space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(dest_);
        CreateDirectoryW(dest_.c_str(), nullptr);
        OldInstallation();
        WriteFileBytes(archive_, c.archive());
        if (c.arrange) c.arrange(dest_);
        ExpectRefusedAndUntouched(c.mention);
        EXPECT_EQ(GetFileAttributesW((root_ + L"evil.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

TEST_F(Extract, TargetHeldOpenByAnotherHandleIsNamedAndNothingChanges) {
    OldInstallation();
    WriteFileBytes(archive_, PayloadLike());
    const Snapshot before = Capture(dest_);
    win::UniqueHandle held(CreateFileW((dest_ + L"libcef.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    try {
        zip::ExtractAll(archive_, dest_);
        ADD_FAILURE() << "no error";
    } catch (const win::SystemError& e) {
        EXPECT_NE(e.Message.find(L"libcef.dll"), std::wstring::npos);
        EXPECT_EQ(e.ErrorCode, DWORD(ERROR_SHARING_VIOLATION));
        std::printf("    message: %ls\n", e.Message.c_str());
    }
    held.reset();
    EXPECT_EQ(Capture(dest_), before);
}

TEST_F(Extract, DamagedEntryAfterOthersWereWrittenLeavesNoTraceAndNoPartialFile) {
    OldInstallation();
    ZipWriter w;
    for (const std::string& n : PayloadNames())
        w.Add({.name = n, .content = ContentOf(n), .crc = n == "Sollix.exe" ? std::optional<std::uint32_t>(7) : std::nullopt});
    WriteFileBytes(archive_, w.Build());
    ExpectRefusedAndUntouched(L"Sollix.exe");
}

TEST_F(Extract, FailureWhilePuttingInPlaceRestoresEveryReplacedFile) {
    OldInstallation();
    WriteFileBytes(archive_, PayloadLike());
    // Once every temporary is written, something grabs the last target: the files
    // already put in place must go back to their old content.
    win::UniqueHandle grabbed;
    ExpectRefusedAndUntouched(L"Sollix.exe", [&](std::uint64_t done, std::uint64_t total, const std::wstring&) {
        if (done == total && !grabbed)
            grabbed.reset(CreateFileW((dest_ + L"Sollix.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    });
    ASSERT_TRUE(grabbed.valid());
}

// What an older updater, whose runs had no identifier, left at its work names cannot be
// told from a user's files of those names: the next run installs beside it and leaves it.
TEST_F(Extract, WhatLiesAtAnOlderUpdatersWorkNamesIsLeftAndTheRunInstalls) {
    OldInstallation();
    WriteFileBytes(dest_ + L"libcef.dll.ardvane-new", "half written");
    WriteFileBytes(dest_ + L"locales\\de.pak.ardvane-new", "half written");
    WriteFileBytes(dest_ + L"Sollix.exe.ardvane-old", "backup of a finished move");
    WriteFileBytes(archive_, PayloadLike());
    zip::ExtractAll(archive_, dest_);
    EXPECT_EQ(ReadFileBytes(dest_ + L"libcef.dll.ardvane-new"), "half written");
    EXPECT_EQ(ReadFileBytes(dest_ + L"locales\\de.pak.ardvane-new"), "half written");
    EXPECT_EQ(ReadFileBytes(dest_ + L"Sollix.exe.ardvane-old"), "backup of a finished move");
    EXPECT_EQ(ReadFileBytes(dest_ + L"libcef.dll"), ContentOf("libcef.dll"));
}

// Archives no packer of ours makes, but that the extractor must not mishandle: each is
// refused before anything is written, whatever the installation holds.
TEST_F(Extract, HostileArchivesAreRefusedAndTheFolderStaysAsItWas) {
    auto archive = [](std::vector<std::pair<std::string, std::string>> entries) {
        ZipWriter w;
        for (auto& [name, content] : entries) w.Add({.name = name, .content = content});
        return w.Build();
    };
    auto patchedCount = [&] {
        std::string a = archive({{"libcef.dll", "new"}, {"Sollix.exe", "new"}});
        a[a.size() - 22 + 8] = a[a.size() - 22 + 10] = 1;  // the end record counts one of two
        return a;
    };
    struct Case {
        const char* what;
        std::string archive;
        std::wstring mention;
    } cases[] = {
        {"a name plus the temporary suffix", archive({{"libcef.dll", "new"}, {"libcef.dll.ardvane-new", "evil"}}), L"clash"},
        {"a name plus the backup suffix, other case", archive({{"Sollix.EXE.Ardvane-Old", "evil"}, {"sollix.exe", "new"}}), L"clash"},
        {"a folder plus the temporary suffix", archive({{"locales/x.pak", "x"}, {"locales.ardvane-new", "evil"}}), L"clash"},
        {"the journal's name", archive({{"libcef.dll", "new"}, {"ardvane-update.ARDVANE-JOURNAL", "evil"}}), L"clash"},
        {"a file, then a folder of its name", archive({{"a", "file"}, {"a/b", "inside"}}), L"clash"},
        {"a folder, then a file of its name", archive({{"a/b", "inside"}, {"a", "file"}}), L"clash"},
        {"a folder entry, then a file of its name", archive({{"a/", ""}, {"A", "file"}}), L"clash"},
        {"a file where the archive puts a folder", archive({{"Quillmere.exe/x", "x"}}), L"Quillmere.exe"},
        {"more entries than counted", patchedCount(), L"more than the 1 entries"},
        {"a device name", archive({{"libcef.dll", "new"}, {"locales/NUL.pak", "x"}}), L"NUL.pak"},
        {"a trailing dot", archive({{"libcef.dll.", "x"}}), L"libcef.dll."},
        {"a trailing space in a folder", archive({{"locales /en-US.pak", "x"}}), L"locales /en-US.pak"},
        {"DEL in a name", archive({{"lib\x7F.dll", "x"}}), L"lib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(dest_);
        CreateDirectoryW(dest_.c_str(), nullptr);
        OldInstallation();
        WriteFileBytes(archive_, c.archive);
        ExpectRefusedAndUntouched(c.mention);
    }
}

// Files the archive does not name are the user's, whatever their names end with, and
// neither a refused run nor a finished one touches them.
TEST_F(Extract, UserFilesNamedLikeTemporariesOrBackupsAreNeverTouched) {
    OldInstallation();
    const std::map<std::wstring, std::string> own = {{L"notes.ardvane-new", "the user's notes"},
                                                     {L"backup.ardvane-old", "the user's backup"},
                                                     {L"locales\\x.pak.ardvane-new", "the user's"},
                                                     {L"locales\\fr.pak.ardvane-old", "the user's too"},
                                                     // beside entries that have an earlier file
                                                     {L"libcef.dll.ardvane-old", "the user's copy"},
                                                     {L"Sollix.exe.ardvane-new", "the user's build"}};
    for (const auto& [name, content] : own) WriteFileBytes(dest_ + name, content);
    WriteFileBytes(archive_, PayloadLike());
    SetFileAttributesW((dest_ + L"libcef.dll").c_str(), FILE_ATTRIBUTE_READONLY);
    ExpectRefusedAndUntouched(L"libcef.dll");
    SetFileAttributesW((dest_ + L"libcef.dll").c_str(), FILE_ATTRIBUTE_ARCHIVE);
    zip::ExtractAll(archive_, dest_);
    for (const auto& [name, content] : own) EXPECT_EQ(ReadFileBytes(dest_ + name), content) << std::string(name.begin(), name.end());
    EXPECT_EQ(ReadFileBytes(dest_ + L"locales\\fr.pak"), ContentOf("locales/fr.pak"));
    EXPECT_EQ(GetFileAttributesW((dest_ + zip::kJournalName).c_str()), INVALID_FILE_ATTRIBUTES);
}

// A file under the journal's name that this updater did not write is not taken for one.
TEST_F(Extract, AJournalThatIsNotOursIsNamedAndNothingChanges) {
    OldInstallation();
    WriteFileBytes(dest_ + zip::kJournalName, "someone else's file");
    WriteFileBytes(archive_, PayloadLike());
    ExpectRefusedAndUntouched(zip::kJournalName);
}

// The file's DACL as text, "" when it cannot be read.
std::wstring DaclOf(const std::wstring& path, SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION) {
    DWORD needed = 0;
    GetFileSecurityW(path.c_str(), what, nullptr, 0, &needed);
    std::vector<std::uint8_t> sd(needed);
    if (!needed || !GetFileSecurityW(path.c_str(), what, sd.data(), needed, &needed)) return std::wstring();
    wchar_t* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, what, &text, nullptr);
    std::wstring s = text ? text : L"";
    LocalFree(text);
    return s;
}

// An overwrite keeps the file's permissions; the new file gets the earlier one's DACL.
// The first of `dacls` that the volume keeps is set on the earlier libcef.dll, protected
// (nothing inherited from the folder): kept means it reads back otherwise than a new
// file's and shows `mark`. "<owner>" stands for the file owner's SID. Returns false,
// changing nothing, when the volume keeps none of them.
class Permissions : public Extract {
protected:
    bool ReplacedFileKeeps(const std::vector<std::wstring>& dacls, const std::wstring& mark) {
        OldInstallation();
        const std::wstring target = dest_ + L"libcef.dll";
        const std::wstring owner = DaclOf(target, OWNER_SECURITY_INFORMATION).substr(2);  // after "O:"
        const std::wstring fresh = DaclOf(dest_ + L"Quillmere.exe");
        for (std::wstring dacl : dacls) {
            if (const auto at = dacl.find(L"<owner>"); at != std::wstring::npos) dacl.replace(at, 7, owner);
            PSECURITY_DESCRIPTOR wanted = nullptr;
            EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl.c_str(), SDDL_REVISION_1, &wanted, nullptr));
            const BOOL set = wanted && SetFileSecurityW(target.c_str(), DACL_SECURITY_INFORMATION, wanted);
            LocalFree(wanted);
            const std::wstring before = DaclOf(target);
            std::printf("    set %ls, read back %ls (a new file's: %ls)\n", dacl.c_str(), before.c_str(), fresh.c_str());
            if (!set || before == fresh || before.find(mark) == std::wstring::npos) continue;
            WriteFileBytes(archive_, PayloadLike());
            zip::ExtractAll(archive_, dest_);
            EXPECT_EQ(ReadFileBytes(target), ContentOf("libcef.dll"));
            EXPECT_EQ(DaclOf(target), before);
            return true;
        }
        return false;
    }
};

// What an administrator sets on Windows: Everyone full, Builtin Users read.
TEST_F(Permissions, AReplacedFileKeepsAnAdministratorsDacl) {
    // Wine cannot keep this DACL: it keeps a file's permissions only as its Unix mode bits,
    // where the Builtin Users group has no place, and stores no security descriptor (the
    // DACL it reads back is made from the mode). The case below is one it can keep.
    if (!ReplacedFileKeeps({L"D:P(A;;FA;;;WD)(A;;FR;;;BU)"}, L"BU"))
        GTEST_SKIP() << "this volume keeps no DACL naming Builtin Users (wine keeps only Unix mode bits; "
                        "Permissions.AReplacedFileKeepsADaclOfOwnerAndEveryone runs there)";
}

// Ones that mode bits can say too (the owner full, everyone read or everyone full), so wine
// keeps them as well: whichever differs from what a new file gets there.
TEST_F(Permissions, AReplacedFileKeepsADaclOfOwnerAndEveryone) {
    EXPECT_TRUE(ReplacedFileKeeps({L"D:P(A;;FA;;;<owner>)(A;;FR;;;WD)", L"D:P(A;;FA;;;<owner>)(A;;FA;;;WD)"}, L"WD"))
        << "the volume kept neither DACL";
}

TEST_F(Extract, ProgressIsToldEachEntryAndEachChunk) {
    const std::string big(5 * zip::kChunkSize / 2, 'z');
    ZipWriter w;
    w.Add({.name = "a.bin", .content = big});
    w.Add({.name = "sub/b.txt", .content = "bb"});
    WriteFileBytes(archive_, w.Build());
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::wstring>> calls;
    zip::ExtractAll(archive_, dest_, [&](std::uint64_t d, std::uint64_t t, const std::wstring& n) { calls.emplace_back(d, t, n); });
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls.front(), std::make_tuple(std::uint64_t(0), std::uint64_t(big.size() + 2), std::wstring(L"a.bin")));
    EXPECT_EQ(std::get<0>(calls.back()), big.size() + 2);
    std::uint64_t last = 0;
    bool sawB = false;
    for (const auto& [d, t, n] : calls) {
        EXPECT_LE(d - last, zip::kChunkSize);
        last = d;
        sawB |= n == L"sub\\b.txt";
    }
    EXPECT_TRUE(sawB);
}

// The extractor's split of the work between the window's thread and a second writer,
// seen from inside through the hook: which thread wrote each entry, that every file is
// whole (by CRC), and how a failure on either thread stops the other and rolls back.
class TwoWriters : public Extract {
protected:
    struct Cores {
        explicit Cores(unsigned n) { zip::testing::ActAsWithCores(n); }
        ~Cores() { zip::testing::ActAsWithCores(0); }
    };

    // Hex digits of a pseudo-random sequence: about half as large compressed, so that an
    // entry's compressed bytes span more than one mapped window of the archive.
    static std::string Random(std::size_t size, std::uint32_t seed) {
        std::string s;
        for (std::uint32_t x = seed; s.size() < size; x = x * 1664525 + 1013904223) s += "0123456789abcdef"[x >> 28];
        return s;
    }

    // libcef.dll, more than half of all content, goes to the second writer, with the small
    // files the rest of its share holds; icudtl.dat and resources.pak stay on this thread.
    void SetUp() override {
        Extract::SetUp();
        contents_ = {{"libcef.dll", Random(6 * zip::kChunkSize, 1)},
                     {"icudtl.dat", Random(3 * zip::kChunkSize, 2)},
                     {"resources.pak", Random(3 * zip::kChunkSize, 3)}};
        for (const char* n : {"chrome_elf.dll", "locales/de.pak", "locales/en-US.pak", "Sollix.exe", "vulkan-1.dll"})
            contents_.emplace_back(n, ContentOf(n));
        WriteFileBytes(archive_, Build(""));
        OldInstallation();
    }

    // The archive, with a wrong CRC for `damaged` when one is named.
    std::string Build(const std::string& damaged) const {
        ZipWriter w;
        for (const auto& [name, content] : contents_)
            w.Add({.name = name, .content = content, .crc = name == damaged ? std::optional<std::uint32_t>(7) : std::nullopt});
        return w.Build();
    }

    static std::uint32_t Crc(const std::string& bytes) {
        return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    }

    // The entries whose temporaries each thread finished: each side touches only its own
    // list while the run goes on, and they are read once both threads have stopped.
    struct Calls {
        std::vector<std::wstring> written[2];  // by thread: the second writer, the calling one
        void Record(zip::Step step, const std::wstring& entry, bool onCaller) {
            if (step == zip::Step::Written) written[onCaller].push_back(entry);
        }
        const std::vector<std::wstring>& Written(bool onCaller) const { return written[onCaller]; }
    };

    std::vector<std::pair<std::string, std::string>> contents_;
};

// Waits up to twenty seconds for `done`; false when it never came.
bool Await(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        Sleep(10);
    }
    return false;
}

TEST_F(TwoWriters, TheSecondWriterWritesTheLargestEntriesEveryFileWholeProgressOnlyHereAndForward) {
    for (const unsigned cores : {2u, 1u}) {
        SCOPED_TRACE(std::to_string(cores) + " cores");
        const Cores acting(cores);
        const DWORD caller = GetCurrentThreadId();
        Calls calls;
        std::vector<std::uint64_t> done;
        bool progressElsewhere = false;
        zip::ExtractAll(
            archive_, dest_,
            [&](std::uint64_t d, std::uint64_t, const std::wstring&) {
                progressElsewhere |= GetCurrentThreadId() != caller;
                done.push_back(d);
            },
            [&](zip::Step step, const std::wstring& entry) { calls.Record(step, entry, GetCurrentThreadId() == caller); });
        const std::vector<std::wstring> second = calls.Written(false), here = calls.Written(true);
        if (cores == 1) {
            EXPECT_TRUE(second.empty()) << "a second writer on one core";
        } else {
            ASSERT_GE(second.size(), 3u) << "the second writer wrote several entries";
            EXPECT_EQ(second.front(), L"libcef.dll");
            EXPECT_EQ(std::count(here.begin(), here.end(), L"icudtl.dat") + std::count(here.begin(), here.end(), L"resources.pak"), 2);
        }
        EXPECT_EQ(second.size() + here.size(), contents_.size()) << "every entry written once";
        for (const auto& [name, content] : contents_) {
            EXPECT_EQ(Crc(ReadFileBytes(dest_ + W(name))), Crc(content)) << name;
            const bool once = std::count(second.begin(), second.end(), W(name)) + std::count(here.begin(), here.end(), W(name)) == 1;
            EXPECT_TRUE(once) << name;
        }
        EXPECT_FALSE(progressElsewhere);
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << "progress went back";
        EXPECT_EQ(ReadFileBytes(dest_ + L"locales\\own.txt"), "the user's");
        OldInstallation();
    }
}

// The bytes of the file named `fileName` that are mapped into this process now: the sum of
// the views of it.
std::uint64_t MappedBytesOf(const std::wstring& fileName) {
    std::uint64_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const std::uint8_t* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
        if (region.Type == MEM_MAPPED && region.State == MEM_COMMIT) {
            wchar_t name[1024] = {};
            const DWORD n = GetMappedFileNameW(GetCurrentProcess(), region.BaseAddress, name, 1024);
            const std::wstring mapped(name, n), tail = L"\\" + fileName;
            if (mapped.size() > tail.size() && _wcsicmp(mapped.c_str() + mapped.size() - tail.size(), tail.c_str()) == 0)
                total += region.RegionSize;
        }
        const auto* next = static_cast<const std::uint8_t*>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;  // the top of the address space
        at = next;
    }
    return total;
}

// While the entries are written, each writer holds at most one window of the archive
// mapped: a view of the whole archive, kept from reading its directory, would keep every
// page read through it (headers, and what the system reads around them) in the working
// set for the whole install.
TEST_F(TwoWriters, WhileWritingEachWriterMapsOnlyItsWindowOfTheArchive) {
    constexpr std::uint64_t kTwoWindows = 2 * ((2u << 20) + (64u << 10));  // 2 MiB each, from a 64 KiB boundary
    const std::uint64_t archiveSize = ReadFileBytes(archive_).size();
    ASSERT_GT(archiveSize, kTwoWindows + (1u << 20)) << "the archive must be larger than two windows";
    const std::wstring archiveName = archive_.substr(archive_.rfind(L'\\') + 1);
    const Cores acting(2);
    std::atomic<std::uint64_t> most{0};
    std::atomic<int> samples{0};
    zip::ExtractAll(archive_, dest_, {}, [&](zip::Step step, const std::wstring&) {
        if (step != zip::Step::Writing) return;
        const std::uint64_t now = MappedBytesOf(archiveName);
        for (std::uint64_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        ++samples;
    });
    EXPECT_GE(samples.load(), 10);
    EXPECT_GT(most.load(), 0u) << "no window of the archive seen while writing";
    EXPECT_LE(most.load(), kTwoWindows) << "of an archive of " << archiveSize << " bytes";
    EXPECT_EQ(MappedBytesOf(archiveName), 0u) << "a view left mapped after the install";
}

// A failure on either thread stops the other at its next chunk and rolls everything back;
// while the window's thread waits for the second writer to stop, the window is still told
// (and so keeps answering).
TEST_F(TwoWriters, AFailureOnEitherThreadStopsTheOtherAndRollsBack) {
    const Cores acting(2);
    const Snapshot before = Capture(dest_);
    for (const char* damaged : {"libcef.dll", "resources.pak"}) {  // a damaged entry on each thread
        WriteFileBytes(archive_, Build(damaged));
        ExpectRefusedAndUntouched(W(damaged));
    }
    WriteFileBytes(archive_, Build(""));
    for (const bool secondFails : {true, false}) {
        SCOPED_TRACE(secondFails ? "the second writer fails" : "the window's thread fails");
        const DWORD caller = GetCurrentThreadId();
        Calls calls;
        std::atomic<bool> failed{false}, secondStarted{false}, callerWrote{false};
        std::atomic<int> toldAfterFailure{0};
        bool windowAnswered = true;
        const zip::StepHook hook = [&](zip::Step step, const std::wstring& entry) {
            const bool onCaller = GetCurrentThreadId() == caller;
            calls.Record(step, entry, onCaller);
            if (!onCaller && step == zip::Step::Writing && !secondStarted.exchange(true) && !secondFails)
                windowAnswered = Await([&] { return toldAfterFailure >= 3; });  // holds the second writer in libcef.dll
            if (step != zip::Step::Written) return;
            if (onCaller != secondFails && entry == (secondFails ? L"libcef.dll" : L"icudtl.dat")) {
                Await([&] { return secondStarted.load(); });
                // the window's thread stops after its entry, not before it, however the two are scheduled
                if (secondFails) Await([&] { return callerWrote.load(); });
                failed = true;
                throw win::Error(L"injected failure in " + entry);
            }
            if (onCaller && secondFails && entry == L"icudtl.dat") {
                callerWrote = true;
                Await([&] { return failed.load(); });
                Sleep(200);  // the second writer's error on its way to the stop signal
            }
        };
        const auto progress = [&](std::uint64_t, std::uint64_t, const std::wstring&) {
            if (failed) ++toldAfterFailure;
        };
        std::wstring message;
        try {
            zip::ExtractAll(archive_, dest_, progress, hook);
            ADD_FAILURE() << "no error";
        } catch (const win::Error& e) {
            message = e.Message;
        }
        EXPECT_NE(message.find(secondFails ? L"injected failure in libcef.dll" : L"injected failure in icudtl.dat"), std::wstring::npos);
        EXPECT_TRUE(windowAnswered) << "the window was not told while the second writer went on after the failure";
        if (secondFails) EXPECT_EQ(calls.Written(true), std::vector<std::wstring>{L"icudtl.dat"}) << "this thread went on";
        else EXPECT_TRUE(calls.Written(false).empty()) << "the second writer went on";
        EXPECT_EQ(Capture(dest_), before);
    }
}

// The caller's own work beside the writing (the window's staged copy): done on the
// calling thread while the second writer writes, before anything is placed; when it fails,
// the second writer stops, the run is rolled back and its error comes out of ExtractAll.
TEST_F(TwoWriters, WorkAlongsideOverlapsTheSecondWriterAndItsFailureRollsBack) {
    const Cores acting(2);
    const std::string bytes = ReadFileBytes(archive_);
    struct Stopped {};
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the work alongside fails" : "the work alongside succeeds");
        const Snapshot before = Capture(dest_);
        const DWORD caller = GetCurrentThreadId();
        Calls calls;
        std::atomic<bool> secondWriting{false}, alongsideStarted{false}, alongsideDone{false}, placedEarly{false}, held{false};
        bool ranHere = false, overlapped = false, secondSawIt = false;
        zip::ArchiveView view{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), L"107.1.11.zip"};
        view.alongside = [&] {
            alongsideStarted = true;
            ranHere = GetCurrentThreadId() == caller;
            overlapped = Await([&] { return secondWriting.load(); });
            if (fails) throw Stopped{};
            alongsideDone = true;
        };
        bool threw = false;
        try {
            const zip::FolderLock lock(dest_);
            zip::ExtractAll(view, lock, {}, [&](zip::Step step, const std::wstring& entry) {
                const bool onCaller = GetCurrentThreadId() == caller;
                calls.Record(step, entry, onCaller);
                if (!onCaller && step == zip::Step::Writing) secondWriting = true;
                // The second writer, in its first entry, waits to see the work alongside begin.
                if (!onCaller && step == zip::Step::Writing && !held.exchange(true))
                    secondSawIt = Await([&] { return alongsideStarted.load(); });
                if (step == zip::Step::Placing && !alongsideDone) placedEarly = true;
            });
        } catch (const Stopped&) {
            threw = true;
        }
        EXPECT_TRUE(ranHere) << "not on the calling thread";
        EXPECT_TRUE(overlapped && secondSawIt) << "the second writer did not write while the work alongside ran";
        EXPECT_FALSE(placedEarly) << "a file was placed before the work alongside had returned";
        EXPECT_EQ(threw, fails);
        if (fails) {
            EXPECT_TRUE(calls.Written(true).empty()) << "this thread wrote after the work alongside failed";
            EXPECT_EQ(Capture(dest_), before);
        } else {
            for (const auto& [name, content] : contents_) EXPECT_EQ(Crc(ReadFileBytes(dest_ + W(name))), Crc(content)) << name;
            OldInstallation();
        }
    }
}

// The flush seam for the tests of flushes done apart from the writing: notes each
// temporary whose flush has returned, slows each flush down so that the other thread gets
// on meanwhile, and fails the flush of the file whose name holds `failing` (lower case).
struct SlowFlushes {
    static inline std::mutex lock;
    static inline std::vector<std::wstring> flushed;  // full names, lower case, as each flush returned
    static inline std::wstring failing;
    static inline std::atomic<bool> failed{false};

    explicit SlowFlushes(std::wstring fail = {}) {
        flushed.clear();
        failing = std::move(fail);
        failed = false;
        zip::testing::FlushWith(&Flush);
    }
    ~SlowFlushes() { zip::testing::FlushWith(nullptr); }
    SlowFlushes(const SlowFlushes&) = delete;
    SlowFlushes& operator=(const SlowFlushes&) = delete;

    static BOOL WINAPI Flush(HANDLE file) {
        wchar_t buffer[1024] = {};
        const DWORD n = GetFinalPathNameByHandleW(file, buffer, 1024, FILE_NAME_NORMALIZED);
        std::wstring name(buffer, n < 1024 ? n : 0);
        for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
        Sleep(20);
        if (!failing.empty() && name.find(failing) != std::wstring::npos) {
            failed = true;
            SetLastError(ERROR_IO_DEVICE);
            return FALSE;
        }
        const BOOL ok = FlushFileBuffers(file);
        const std::lock_guard<std::mutex> hold(lock);
        flushed.push_back(name);
        return ok;
    }
    static bool Flushed(const std::wstring& part) {
        const std::lock_guard<std::mutex> hold(lock);
        return std::any_of(flushed.begin(), flushed.end(), [&](const std::wstring& f) { return f.find(part) != std::wstring::npos; });
    }
};

// A writer hands its temporaries on to be flushed and goes on writing; still, no
// temporary is put in place before its flush has returned, on two cores or one.
TEST_F(TwoWriters, NoTemporaryIsPutInPlaceBeforeItsFlushReturned) {
    for (const unsigned cores : {2u, 1u}) {
        SCOPED_TRACE(std::to_string(cores) + " cores");
        const Cores acting(cores);
        const SlowFlushes flushes;
        std::vector<std::wstring> unflushedAtPlacing;
        zip::ExtractAll(archive_, dest_, {}, [&](zip::Step step, const std::wstring& entry) {
            if (step != zip::Step::Placing) return;
            std::wstring temp = L"\\quillmere\\" + entry + L".";
            for (wchar_t& c : temp) c = static_cast<wchar_t>(towlower(c));
            if (!SlowFlushes::Flushed(temp)) unflushedAtPlacing.push_back(entry);
        });
        EXPECT_TRUE(unflushedAtPlacing.empty())
            << unflushedAtPlacing.size()
            << " put in place unflushed, the first: " << std::string(unflushedAtPlacing.front().begin(), unflushedAtPlacing.front().end());
        for (const auto& [name, content] : contents_) EXPECT_EQ(Crc(ReadFileBytes(dest_ + W(name))), Crc(content)) << name;
        OldInstallation();
    }
}

// A flush that fails is the run's failure, whichever thread flushed: the writer still
// writing stops at its next chunk, nothing is put in place, and everything is rolled back,
// the temporaries still waiting for their flush included. For icudtl.dat (the window's
// thread's) the second writer is held inside libcef.dll until the flush has failed.
TEST_F(TwoWriters, AFailedFlushStopsTheWritersAndRollsBack) {
    const Cores acting(2);
    const Snapshot before = Capture(dest_);
    for (const std::wstring failing : {L"icudtl.dat.", L"libcef.dll.", L"locales\\de.pak."}) {
        SCOPED_TRACE(std::string(failing.begin(), failing.end()));
        const SlowFlushes flushes(failing);
        const DWORD caller = GetCurrentThreadId();
        const bool holdSecond = failing == L"icudtl.dat.";
        Calls calls;
        std::atomic<bool> placed{false};
        std::wstring message;
        try {
            zip::ExtractAll(archive_, dest_, {}, [&](zip::Step step, const std::wstring& entry) {
                const bool onCaller = GetCurrentThreadId() == caller;
                calls.Record(step, entry, onCaller);
                if (step == zip::Step::Placing) placed = true;
                if (holdSecond && !onCaller && step == zip::Step::Writing) Await([] { return SlowFlushes::failed.load(); });
            });
            ADD_FAILURE() << "no error";
        } catch (const win::Error& e) {
            message = e.Message;
        }
        EXPECT_TRUE(SlowFlushes::failed.load());
        EXPECT_NE(message.find(L"Cannot write"), std::wstring::npos) << std::string(message.begin(), message.end());
        EXPECT_FALSE(placed.load()) << "a file was put in place";
        if (holdSecond) {
            EXPECT_TRUE(calls.Written(false).empty()) << "the second writer went on after the failed flush";
        }
        EXPECT_EQ(Capture(dest_), before);
    }
}

}  // namespace

namespace {

// The kind a caller maps to an exit code, for each way a run is refused.
zip::Failure KindOfRefusal(const std::function<void()>& run) {
    try {
        run();
    } catch (const zip::ExtractError& e) {
        std::printf("    message: %ls\n", e.Message.c_str());
        return e.Kind;
    }
    ADD_FAILURE() << "no error";
    return zip::Failure::Other;
}

// A run scheduled for the restart (zip_at_restart.h), as the window or another install
// meets it: while the system holds its renames, every install of the folder is refused
// (Failure::RestartPending) and changes nothing, so the restart finds what it expects; once
// they are taken back before any was done, the run is undone and the install goes on.
TEST_F(Extract, ARunScheduledForTheRestartIsLeftAloneWhileTheSystemHoldsItsRenames) {
    OldInstallation();
    const std::string payload = PayloadLike();
    WriteFileBytes(archive_, payload);
    {
        // The host's runtime, held without sharing anything.
        const win::UniqueHandle host(CreateFileW((dest_ + L"libcef.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(host.valid());
        const zip::FolderLock lock(dest_);
        zip::ScheduleAtRestart({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(), L"payload"}, lock);
    }
    const std::vector<testsupport::PendingOperation> pending = testsupport::PendingIn(dest_);
    EXPECT_EQ(std::count_if(pending.begin(), pending.end(), [](const auto& op) { return !op.destination.empty(); }),
              static_cast<std::ptrdiff_t>(PayloadNames().size()));
    EXPECT_TRUE(zip::WaitsForRestart(dest_));
    EXPECT_EQ(ReadFileBytes(dest_ + L"libcef.dll"), "old libcef");

    const Snapshot before = Capture(dest_);
    EXPECT_EQ(KindOfRefusal([&] { zip::ExtractAll(archive_, dest_); }), zip::Failure::RestartPending);
    EXPECT_EQ(Capture(dest_), before);
    EXPECT_EQ(testsupport::PendingIn(dest_).size(), pending.size());

    ASSERT_TRUE(testsupport::TakeBackPendingIn(dest_));
    EXPECT_FALSE(zip::WaitsForRestart(dest_));
    zip::ExtractAll(archive_, dest_);
    for (const std::string& name : PayloadNames()) EXPECT_EQ(ReadFileBytes(dest_ + W(name)), ContentOf(name)) << name;
    EXPECT_EQ(ReadFileBytes(dest_ + L"locales\\own.txt"), "the user's");
    for (const std::wstring& name : testsupport::ListFolder(dest_)) EXPECT_EQ(name.find(L".ardvane-"), std::wstring::npos);
}

// One folder, two runs: the second is refused at once while the first holds the folder,
// changes nothing, and the first then finishes as if alone.
TEST_F(Extract, ASecondRunOnTheSameFolderIsRefusedAtOnceAndTheFirstFinishes) {
    OldInstallation();
    WriteFileBytes(archive_, PayloadLike());
    const zip::FolderLock first(dest_);
    const Snapshot before = Capture(dest_);
    EXPECT_EQ(KindOfRefusal([&] { zip::ExtractAll(archive_, dest_); }), zip::Failure::FolderBusy);
    EXPECT_EQ(KindOfRefusal([&] { zip::FolderLock second(dest_); }), zip::Failure::FolderBusy);
    EXPECT_EQ(Capture(dest_), before);
    zip::RecoverKilledRun(first, DirectoryOf(PayloadLike()));
    zip::ExtractAll(archive_, first);
    EXPECT_EQ(ReadFileBytes(dest_ + L"libcef.dll"), ContentOf("libcef.dll"));
}

TEST_F(Extract, TheLockGoesWithItsOwnerAndMovesWithIt) {
    {
        zip::FolderLock lock(dest_);
        zip::FolderLock moved(std::move(lock));
        EXPECT_NE(GetFileAttributesW((dest_ + zip::kLockName).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(moved.Folder(), dest_);
    }
    EXPECT_EQ(GetFileAttributesW((dest_ + zip::kLockName).c_str()), INVALID_FILE_ATTRIBUTES);
    const zip::FolderLock again(dest_);  // free again
    // A folder that does not exist yet is created for the lock, and goes with it when
    // nothing was put into it.
    const std::wstring fresh = root_ + L"new\\install\\";
    { const zip::FolderLock lock(fresh); }
    EXPECT_EQ(GetFileAttributesW((root_ + L"new").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The deployment program extracts from its own resource: the same result from memory,
// and the same refusals, naming the archive by the name it is given.
TEST_F(Extract, AnArchiveInMemoryInstallsLikeAStagedOne) {
    OldInstallation();
    const std::string bytes = PayloadLike();
    const zip::ArchiveView view{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), L"resource CHROME_ZIP_FILES"};
    {
        const zip::FolderLock lock(dest_);
        zip::ExtractAll(view, lock);
    }
    for (const std::string& n : PayloadNames()) EXPECT_EQ(ReadFileBytes(dest_ + W(n)), ContentOf(n)) << n;
    const std::string damaged = bytes.substr(0, bytes.size() / 2);
    const Snapshot before = Capture(dest_);
    const zip::ArchiveView cut{reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size(), L"resource CHROME_ZIP_FILES"};
    EXPECT_EQ(KindOfRefusal([&] {
                  const zip::FolderLock lock(dest_);
                  zip::ExtractAll(cut, lock);
              }),
              zip::Failure::ArchiveDamaged);
    EXPECT_EQ(Capture(dest_), before);
}

// Each refusal carries the kind a deployment maps to its exit code.
TEST_F(Extract, EachRefusalSaysWhatKindItIs) {
    struct Case {
        const char* what;
        std::function<std::string()> archive;
        std::function<void(const std::wstring&)> arrange;
        zip::Failure kind;
    } cases[] = {
        {"damaged entry",
         [] {
             ZipWriter w;
             w.Add({.name = "libcef.dll", .content = "new", .crc = 7});
             return w.Build();
         },
         {},
         zip::Failure::ArchiveDamaged},
        {"hostile name",
         [] {
             ZipWriter w;
             w.Add({.name = "../evil.dll", .content = "x"});
             return w.Build();
         },
         {},
         zip::Failure::ArchiveDamaged},
        {"read-only target", PayloadLike, [](auto& d) { SetFileAttributesW((d + L"libcef.dll").c_str(), FILE_ATTRIBUTE_READONLY); },
         zip::Failure::NotWritable},
        {"no room", [&] { return MoreThanTheVolumeHolds(dest_); }, {}, zip::Failure::NoRoom},
        {"foreign journal", PayloadLike, [](auto& d) { WriteFileBytes(d + zip::kJournalName, "not a journal"); },
         zip::Failure::ForeignJournal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(dest_);
        CreateDirectoryW(dest_.c_str(), nullptr);
        OldInstallation();
        WriteFileBytes(archive_, c.archive());
        if (c.arrange) c.arrange(dest_);
        EXPECT_EQ(KindOfRefusal([&] { zip::ExtractAll(archive_, dest_); }), c.kind);
    }
    DeleteFileW((dest_ + zip::kJournalName).c_str());
    const win::UniqueHandle held(CreateFileW((dest_ + L"Sollix.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(KindOfRefusal([&] { zip::ExtractAll(archive_, dest_); }), zip::Failure::InUse);
}

}  // namespace

namespace {

constexpr char kRun[] = "0123456789abcdef";

// A journal as a run with identifier kRun writes it (UTF-16, no byte-order mark). Lines:
// "D <id> folder", "R <backup id> <temp id> name", "N - <temp id> name"; "-" for an
// identity not known (IdText gives a file's).
std::string JournalText(char phase, const std::vector<std::string>& lines, const std::string& run = kRun,
                        const std::string& title = " ardvane update journal 3\n") {
    std::string ascii = std::string(1, phase) + title;
    if (!run.empty()) ascii += "I " + run + "\n";
    for (const std::string& l : lines) ascii += l + "\n";
    std::string utf16;
    for (char c : ascii) utf16 += std::string{c, '\0'};
    return utf16;
}

std::wstring Temp(const std::wstring& target) { return target + L"." + W(kRun) + zip::kTempSuffix; }
std::wstring Backup(const std::wstring& target) { return target + L"." + W(kRun) + zip::kBackupSuffix; }

// Another file put under `path` by someone else, made before the one there goes, as an
// attacker would: a file system that numbers its files afresh for a file made after one
// was deleted (ext4 under wine) would give it the number just freed.
void Plant(const std::wstring& path, const std::string& content) {
    WriteFileBytes(path + L".planted", content);
    MoveFileExW((path + L".planted").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The identity a journal records for the file at `path` (a link not followed), "-" when
// nothing is there.
std::string IdText(const std::wstring& path) {
    const win::UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%08lx.%08lx%08lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
    return text;
}

// The directory of an archive of files of these names, as a front end passes it to the recovery.
std::vector<zip::Entry> EntriesNamed(const std::vector<std::string>& names) {
    ZipWriter w;
    for (const std::string& n : names) w.Add({.name = n, .content = "x"});
    return DirectoryOf(w.Build());
}

void Recover(const std::wstring& folder, const std::vector<zip::Entry>& entries) {
    const zip::FolderLock lock(folder);
    zip::RecoverKilledRun(lock, entries);
}

// Journals planted by someone else, each naming what no run of ours writes: refused,
// and nothing in the folder or beside it touched.
TEST_F(Extract, APlantedJournalIsRefusedAndNothingIsTouched) {
    struct Case {
        const char* what;
        std::string journal;
    } cases[] = {
        {"a name leading out of the folder", JournalText('P', {"N - - ..\\victim.txt"})},
        {"an absolute name", JournalText('P', {"N - - C:\\victim.txt"})},
        {"a planted backup for a file outside", JournalText('P', {"R - - ..\\victim.txt"})},
        {"a stream name", JournalText('P', {"N - - libcef.dll:evil"})},
        {"a user's folder no file of the run is in", JournalText('W', {"D - locales", "N - - chrome_elf.dll"})},
        {"no run identifier", JournalText('P', {"N - - locales\\en-US.pak"}, "")},
        {"a run identifier of another shape", JournalText('P', {"N - - locales\\en-US.pak"}, "../x")},
        {"one name twice", JournalText('P', {"R - - libcef.dll", "N - - LIBCEF.DLL"})},
        {"an identity of another shape", JournalText('P', {"R 1.2 - libcef.dll"})},
        {"an earlier file's identity for a new file", JournalText('P', {"N 00000001.0000000000000002 - resources.pak"})},
        // A name the archive does not hold: the host, with a backup planted for it, would
        // be replaced by the planted file.
        {"the host program", JournalText('P', {"R - - Quillmere.exe"})},
        {"a user's file", JournalText('P', {"N - - locales\\own.txt"})},
        {"the earlier format",
         [] {
             std::string t;
             for (char c : std::string("P ardvane update journal 1\nN locales\\own.txt\n")) t += std::string{c, '\0'};
             return t;
         }()},
        {"the format without identities", JournalText('P', {"R libcef.dll"}, kRun, " ardvane update journal 2\n")},
    };
    WriteFileBytes(archive_, PayloadLike());
    const std::wstring victim = root_ + L"victim.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(dest_);
        CreateDirectoryW(dest_.c_str(), nullptr);
        OldInstallation();
        WriteFileBytes(victim, "the victim");
        WriteFileBytes(Backup(victim), "planted");
        WriteFileBytes(Backup(dest_ + L"Quillmere.exe"), "planted");
        WriteFileBytes(dest_ + zip::kJournalName, c.journal);
        const Snapshot before = Capture(dest_);
        EXPECT_EQ(KindOfRefusal([&] { zip::ExtractAll(archive_, dest_); }), zip::Failure::ForeignJournal);
        EXPECT_EQ(Capture(dest_), before);
        EXPECT_EQ(ReadFileBytes(victim), "the victim");
        EXPECT_EQ(ReadFileBytes(dest_ + L"Quillmere.exe"), "host");
    }
}

// A journal of ours still touches only what its run provably wrote: a file it lists as
// new, or a backup, without the identity the run recorded for it is someone's, and stays.
// (Before, a planted backup was put over its target.)
TEST_F(Extract, AWellFormedJournalTouchesNoFileItCannotShowIsItsOwn) {
    OldInstallation();
    WriteFileBytes(Backup(dest_ + L"Sollix.exe"), "planted");
    WriteFileBytes(root_ + L"other", "another file");
    const Snapshot before = Capture(dest_);
    WriteFileBytes(dest_ + zip::kJournalName,
                   JournalText('P', {"N - - libcef.dll", "N - " + IdText(root_ + L"other") + " locales\\en-US.pak", "R - - Sollix.exe",
                                     "R " + IdText(root_ + L"other") + " - Quillmere.exe"}));
    Recover(dest_, EntriesNamed({"libcef.dll", "locales/en-US.pak", "Sollix.exe", "Quillmere.exe"}));
    EXPECT_EQ(Capture(dest_), before);
    EXPECT_EQ(ReadFileBytes(dest_ + L"Sollix.exe"), "old helper");
}

// A folder a journal lists as made by its run is removed only when it has the identity
// the run recorded for it: a user's empty folder of that name stays. (Before, it went.)
TEST_F(Extract, ARecoveryRemovesNoFolderItCannotShowItsRunMade) {
    CreateDirectoryW((dest_ + L"sub").c_str(), nullptr);
    CreateDirectoryW((dest_ + L"other").c_str(), nullptr);
    for (const std::string& id : {std::string("-"), IdText(dest_ + L"other")}) {
        SCOPED_TRACE(id);
        WriteFileBytes(dest_ + zip::kJournalName, JournalText('W', {"D " + id + " sub", "N - - sub\\x.dll"}));
        Recover(dest_, EntriesNamed({"sub/x.dll"}));
        EXPECT_NE(GetFileAttributesW((dest_ + L"sub").c_str()), INVALID_FILE_ATTRIBUTES) << "the user's folder was removed";
        EXPECT_EQ(GetFileAttributesW((dest_ + zip::kJournalName).c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// An undo (ExtractAndRemove) places the archive's files and takes out, in the same
// transaction, files named in a list kept beside the installation: the names are checked as
// an entry's are, before anything is written, and a file of the list that is not there is
// passed over.
TEST_F(Extract, RemovalsGoWithThePlacingAndNamesOutsideTheFolderAreRefused) {
    ZipWriter w;
    w.Add({.name = "libcef.dll", .content = "earlier libcef"});
    const std::string bytes = w.Build();
    WriteFileBytes(archive_, bytes);
    const auto undo = [&](const std::vector<std::wstring>& remove) {
        const win::UniqueHandle file(CreateFileW(archive_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        const zip::FolderLock lock(dest_);
        zip::ExtractAndRemove(zip::ArchiveFile{file.get(), archive_}, lock, remove);
    };
    const struct {
        const char* what;
        std::vector<std::wstring> remove;
    } refused[] = {
        {"outside the folder", {L"Sollix.exe", L"..\\outside.txt"}},
        {"a name the archive places", {L"Sollix.exe", L"LIBCEF.DLL"}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        OldInstallation();
        WriteFileBytes(root_ + L"outside.txt", "not the installation's");
        const Snapshot before = Capture(dest_);
        EXPECT_THROW(undo(c.remove), win::Error);
        EXPECT_EQ(Capture(dest_), before);
        EXPECT_EQ(ReadFileBytes(root_ + L"outside.txt"), "not the installation's");
    }
    OldInstallation();
    undo({L"Sollix.exe", L"locales\\en-US.pak", L"not there.dll"});
    EXPECT_EQ(ReadFileBytes(dest_ + L"libcef.dll"), "earlier libcef");
    for (const wchar_t* gone : {L"Sollix.exe", L"locales\\en-US.pak"})
        EXPECT_EQ(GetFileAttributesW((dest_ + gone).c_str()), INVALID_FILE_ATTRIBUTES) << "a removal stayed";
    EXPECT_EQ(ReadFileBytes(dest_ + L"locales\\own.txt"), "the user's");
    EXPECT_EQ(testsupport::ListFolder(dest_), (std::vector<std::wstring>{L"Quillmere.exe", L"libcef.dll", L"locales"}));
}

// What a killed run left, entry by entry, and what the next run's recovery makes of it;
// the journal records the identities as the run would have (`line`, after `arrange`).
TEST_F(Extract, RecoveryPutsBackEachStateAKilledRunCanLeave) {
    struct Case {
        const char* what;
        char phase;
        std::function<void(const std::wstring& x)> arrange;      // the folder as the kill left it
        std::function<std::string(const std::wstring& x)> line;  // the journal's line for "x.dll"
        std::optional<std::string> after;                        // x.dll afterwards; nullopt: absent
        std::optional<std::string> backupAfter = {};             // what stays at the backup's name
    } cases[] = {
        {"writing: a partial temporary", 'W',
         [](auto& x) {
             WriteFileBytes(x, "earlier");
             WriteFileBytes(Temp(x), "part");
         },
         [](auto& x) { return "R " + IdText(x) + " - x.dll"; }, "earlier"},
        {"placing: backed up, not renamed in", 'P',
         [](auto& x) {
             WriteFileBytes(x, "earlier");
             CreateHardLinkW(Backup(x).c_str(), x.c_str(), nullptr);
             WriteFileBytes(Temp(x), "new");
         },
         [](auto& x) { return "R " + IdText(x) + " " + IdText(Temp(x)) + " x.dll"; }, "earlier"},
        {"placing: renamed in", 'P',
         [](auto& x) {
             WriteFileBytes(Backup(x), "earlier");
             WriteFileBytes(x, "new");
         },
         [](auto& x) { return "R " + IdText(Backup(x)) + " " + IdText(x) + " x.dll"; }, "earlier"},
        {"placing without links: the target lost half-way, its copy kept", 'P',
         [](auto& x) {
             WriteFileBytes(Backup(x), "earlier");
             WriteFileBytes(Temp(x), "new");
         },
         [](auto& x) { return "R " + IdText(Backup(x)) + " " + IdText(Temp(x)) + " x.dll"; }, "earlier"},
        {"placing: a new file linked in", 'P',
         [](auto& x) {
             WriteFileBytes(Temp(x), "new");
             CreateHardLinkW(x.c_str(), Temp(x).c_str(), nullptr);
         },
         [](auto& x) { return "N - " + IdText(Temp(x)) + " x.dll"; }, std::nullopt},
        {"placing without links: a new file renamed in", 'P', [](auto& x) { WriteFileBytes(x, "new"); },
         [](auto& x) { return "N - " + IdText(x) + " x.dll"; }, std::nullopt},
        {"placing: a file of that name appeared meanwhile", 'P',
         [](auto& x) {
             WriteFileBytes(Temp(x), "new");
             WriteFileBytes(x, "someone's");
         },
         [](auto& x) { return "N - " + IdText(Temp(x)) + " x.dll"; }, "someone's"},
        {"committing: backup not yet deleted", 'C',
         [](auto& x) {
             WriteFileBytes(Backup(x), "earlier");
             WriteFileBytes(x, "new");
         },
         [](auto& x) { return "R " + IdText(Backup(x)) + " " + IdText(x) + " x.dll"; }, "new"},
        // A removal (an undo taking out a file an install added) is a placing without a new
        // file: the file renamed to its backup name, deleted at the commit.
        {"placing: a removal not yet made", 'P', [](auto& x) { WriteFileBytes(x, "earlier"); },
         [](auto& x) { return "R " + IdText(x) + " - x.dll"; }, "earlier"},
        {"placing: a removal renamed aside", 'P', [](auto& x) { WriteFileBytes(Backup(x), "earlier"); },
         [](auto& x) { return "R " + IdText(Backup(x)) + " - x.dll"; }, "earlier"},
        {"committing: a removal's backup not yet deleted", 'C', [](auto& x) { WriteFileBytes(Backup(x), "earlier"); },
         [](auto& x) { return "R " + IdText(Backup(x)) + " - x.dll"; }, std::nullopt},
        // Someone else's doing after the kill: a file put under the backup's name is not
        // put back, a temporary's name linked to someone's file does not get it deleted.
        {"placing: renamed in, the backup replaced by someone", 'P',
         [](auto& x) {
             WriteFileBytes(Backup(x), "earlier");
             WriteFileBytes(x, "new");
         },
         [](auto& x) {
             const std::string line = "R " + IdText(Backup(x)) + " " + IdText(x) + " x.dll";
             Plant(Backup(x), "planted");
             return line;
         },
         "new", "planted"},
        {"placing: a temporary's name linked to someone's file of the target's name", 'P',
         [](auto& x) {
             WriteFileBytes(Temp(x), "new");
             WriteFileBytes(x + L".other", "someone's");
         },
         [](auto& x) {
             const std::string line = "N - " + IdText(Temp(x)) + " x.dll";
             DeleteFileW(Temp(x).c_str());
             MoveFileW((x + L".other").c_str(), x.c_str());
             CreateHardLinkW(Temp(x).c_str(), x.c_str(), nullptr);
             return line;
         },
         "someone's"},
    };
    const std::vector<zip::Entry> entries = EntriesNamed({"x.dll"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(dest_);
        CreateDirectoryW(dest_.c_str(), nullptr);
        const std::wstring x = dest_ + L"x.dll";
        c.arrange(x);
        WriteFileBytes(dest_ + zip::kJournalName, JournalText(c.phase, {c.line(x)}));
        Recover(dest_, entries);
        if (c.after) EXPECT_EQ(ReadFileBytes(x), *c.after);
        else EXPECT_EQ(GetFileAttributesW(x.c_str()), INVALID_FILE_ATTRIBUTES);
        if (c.backupAfter) {
            EXPECT_EQ(ReadFileBytes(Backup(x)), *c.backupAfter);
        }
        for (const std::wstring& gone : {Temp(x), c.backupAfter ? std::wstring() : Backup(x), dest_ + zip::kJournalName}) {
            if (!gone.empty()) {
                EXPECT_EQ(GetFileAttributesW(gone.c_str()), INVALID_FILE_ATTRIBUTES) << std::string(gone.begin(), gone.end());
            }
        }
    }
}

// A commit that cannot be finished names the reason of the file that stayed, not of
// whatever was deleted (or found gone) after it.
TEST_F(Extract, ACommitThatCannotBeFinishedGivesTheCodeOfTheFileThatStayed) {
    const std::wstring held = dest_ + L"a.dll", gone = dest_ + L"b.dll";
    WriteFileBytes(held, "new");
    WriteFileBytes(Backup(held), "earlier");
    WriteFileBytes(gone, "new");  // its backup was deleted before the kill
    WriteFileBytes(dest_ + zip::kJournalName, JournalText('C', {"R - - a.dll", "R - - b.dll"}));
    const win::UniqueHandle program(CreateFileW(Backup(held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(program.valid());
    try {
        Recover(dest_, EntriesNamed({"a.dll", "b.dll"}));
        ADD_FAILURE() << "no error";
    } catch (const zip::ExtractError& e) {
        std::printf("    message: %ls\n", e.Message.c_str());
        EXPECT_EQ(e.Kind, zip::Failure::InUse);
        EXPECT_EQ(e.ErrorCode, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(ReadFileBytes(Backup(held)), "earlier");
    EXPECT_NE(GetFileAttributesW((dest_ + zip::kJournalName).c_str()), INVALID_FILE_ATTRIBUTES) << "the journal stays";
}

// A journal is whole or absent: a run stopped while writing it leaves only its
// temporary, which means that nothing was done.
TEST_F(Extract, ALeftoverTemporaryJournalMeansNothingWasDone) {
    OldInstallation();
    const std::wstring temp = dest_ + zip::kJournalName + zip::kTempSuffix;
    WriteFileBytes(temp, JournalText('W', {"R libcef.dll"}).substr(0, 21));
    WriteFileBytes(archive_, PayloadLike());
    zip::ExtractAll(archive_, dest_);
    EXPECT_EQ(GetFileAttributesW(temp.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadFileBytes(dest_ + L"libcef.dll"), ContentOf("libcef.dll"));
}

// A file with no earlier version is put in place without replacing: one that appears
// meanwhile is neither overwritten nor deleted by the rollback.
TEST_F(Extract, AFileThatAppearsMeanwhileIsNeitherOverwrittenNorDeleted) {
    OldInstallation();
    WriteFileBytes(archive_, PayloadLike());
    const Snapshot before = Capture(dest_);
    const std::wstring appeared = dest_ + L"resources.pak";
    EXPECT_EQ(KindOfRefusal([&] {
                  zip::ExtractAll(archive_, dest_, {}, [&](zip::Step step, const std::wstring& entry) {
                      if (step == zip::Step::Placing && entry == L"resources.pak") WriteFileBytes(appeared, "someone's");
                  });
              }),
              zip::Failure::InUse);
    EXPECT_EQ(ReadFileBytes(appeared), "someone's");
    Snapshot after = Capture(dest_);
    after.erase(L"resources.pak");
    EXPECT_EQ(after, before);
}

// The name this run gave its temporary or backup of `target` ("<target>.<run><suffix>").
std::wstring RunNameOf(const std::wstring& target, const wchar_t* suffix) {
    WIN32_FIND_DATAW found;
    const win::UniqueFind find(FindFirstFileW((target + L".*" + suffix).c_str(), &found));
    return find ? target.substr(0, target.rfind(L'\\') + 1) + found.cFileName : std::wstring();
}

// The identifier of the run whose journal is in `folder`.
std::wstring RunIdIn(const std::wstring& folder) {
    const std::string bytes = ReadFileBytes(folder + zip::kJournalName);
    std::wstring text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    const std::size_t at = text.find(L"\nI ");
    return at == std::wstring::npos ? std::wstring() : text.substr(at + 3, 16);
}

// Another user who can write into the folder acts while a run works in it: nothing of
// theirs is installed or put back as an earlier file, and no file of the installation is
// written through a name of theirs; the run stops and every entry is as before.
TEST_F(Extract, WhatSomeoneElseDoesToTheRunsOwnNamesIsNeverInstalledNorPutBack) {
    struct OneCore {
        OneCore() { zip::testing::ActAsWithCores(1); }
        ~OneCore() { zip::testing::ActAsWithCores(0); }
    } oneCore;  // the entries written in order, on this thread
    struct Case {
        const char* what;
        zip::Step step;
        const wchar_t* entry;
        std::function<void(const std::wstring& dest)> act;
    } cases[] = {
        {"a temporary replaced before it is put in place", zip::Step::Placing, L"Sollix.exe",
         [](auto& d) { Plant(RunNameOf(d + L"Sollix.exe", zip::kTempSuffix), "planted"); }},
        {"a backup replaced and its temporary deleted, as if renamed in", zip::Step::Placing, L"libcef.dll",
         [](auto& d) {
             const std::wstring temp = RunNameOf(d + L"libcef.dll", zip::kTempSuffix);
             const std::wstring backup = RunNameOf(d + L"libcef.dll", zip::kBackupSuffix);
             Plant(backup, "planted");
             DeleteFileW(temp.c_str());
         }},
        {"the host linked at a temporary's name before it is written", zip::Step::Writing, L"cef_sandbox.lib",
         [](auto& d) {
             const std::wstring temp = d + L"Sollix.exe." + RunIdIn(d) + zip::kTempSuffix;
             CreateHardLinkW(temp.c_str(), (d + L"Quillmere.exe").c_str(), nullptr);
         }},
    };
    WriteFileBytes(archive_, PayloadLike());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemoveTree(dest_);
        CreateDirectoryW(dest_.c_str(), nullptr);
        OldInstallation();
        bool acted = false;
        const std::wstring message = [&] {
            try {
                zip::ExtractAll(archive_, dest_, {}, [&](zip::Step step, const std::wstring& entry) {
                    if (step != c.step || entry != c.entry || acted) return;
                    acted = true;
                    c.act(dest_);
                });
            } catch (const win::Error& e) {
                return e.Message;
            }
            return std::wstring(L"no error");
        }();
        std::printf("    %ls\n", message.c_str());
        EXPECT_TRUE(acted);
        EXPECT_EQ(ReadFileBytes(dest_ + L"Quillmere.exe"), "host");
        EXPECT_EQ(ReadFileBytes(dest_ + L"libcef.dll"), "old libcef");
        EXPECT_EQ(ReadFileBytes(dest_ + L"Sollix.exe"), "old helper");
        EXPECT_EQ(GetFileAttributesW((dest_ + L"resources.pak").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesW((dest_ + zip::kJournalName).c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// A journal that is well formed and names only the archive's files, with the identities
// of files planted for it, is still refused when another user owns it: the run writes
// its journal so that only its account, the administrators and the system can change it.
TEST_F(Extract, AJournalOwnedByAnotherUserIsRefused) {
    OldInstallation();
    WriteFileBytes(Backup(dest_ + L"Sollix.exe"), "planted");
    const std::wstring journal = dest_ + zip::kJournalName;
    WriteFileBytes(journal, JournalText('P', {"R " + IdText(Backup(dest_ + L"Sollix.exe")) + " - Sollix.exe"}));
    std::uint8_t users[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof users;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
    const DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(journal.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, users,
                                            nullptr, nullptr, nullptr);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read =
        GetNamedSecurityInfoW(journal.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor);
    const bool taken = set == ERROR_SUCCESS && read == ERROR_SUCCESS && owner && EqualSid(owner, users);
    LocalFree(descriptor);
    if (!taken) GTEST_SKIP() << "this file system keeps no owner set here (set: " << set << ", read: " << read << ")";
    WriteFileBytes(archive_, PayloadLike());
    const Snapshot before = Capture(dest_);
    EXPECT_EQ(KindOfRefusal([&] { zip::ExtractAll(archive_, dest_); }), zip::Failure::ForeignJournal);
    EXPECT_EQ(Capture(dest_), before);
}

// On a volume without hard links (forced here: wine's drives have them) each backup is
// a copy: the install and a failed one's rollback come out as with links.
TEST_F(Extract, WithoutHardLinksBackupsAreCopiesAndARollbackStillPutsBackEveryFile) {
    struct Switch {
        Switch() { zip::testing::ActAsWithoutHardLinks(true); }
        ~Switch() { zip::testing::ActAsWithoutHardLinks(false); }
    } without;
    OldInstallation();
    WriteFileBytes(archive_, PayloadLike());
    const Snapshot before = Capture(dest_);
    win::UniqueHandle grabbed;
    EXPECT_EQ(KindOfRefusal([&] {
                  zip::ExtractAll(archive_, dest_, [&](std::uint64_t done, std::uint64_t total, const std::wstring&) {
                      if (done == total && !grabbed)
                          grabbed.reset(CreateFileW((dest_ + L"Sollix.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
                  });
              }),
              zip::Failure::InUse);
    grabbed.reset();
    EXPECT_EQ(Capture(dest_), before);
    zip::ExtractAll(archive_, dest_);
    for (const std::string& n : PayloadNames()) EXPECT_EQ(ReadFileBytes(dest_ + W(n)), ContentOf(n)) << n;
    for (const auto& [name, info] : Capture(dest_)) EXPECT_EQ(name.find(L".ardvane-"), std::wstring::npos);
}

}  // namespace

namespace {

// A file held by another program from the placing of `after` on: the next entries meet it.
struct Holder {
    win::UniqueHandle handle;
    void Hold(const std::wstring& path) { handle.reset(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)); }
};

DWORD WINAPI ReleaseLater(void* handle) {
    Sleep(1500);
    static_cast<win::UniqueHandle*>(handle)->reset();
    return 0;
}

// A virus scanner holds a file for a moment: the install waits for it and finishes; a
// program that keeps it is named, and the run rolls back.
TEST_F(Extract, ATransientLockIsWaitedForAndAPersistentOneIsNamedAndRolledBack) {
    const ProgramsHeldFileWait programsWait;
    OldInstallation();
    WriteFileBytes(archive_, PayloadLike());
    const Snapshot before = Capture(dest_);
    Holder holder;
    HANDLE releaser = nullptr;
    const auto holdSollix = [&](bool release) {
        return [&, release](zip::Step step, const std::wstring& entry) {
            if (step != zip::Step::Placing || entry != L"vulkan-1.dll") return;
            holder.Hold(dest_ + L"Sollix.exe");
            ASSERT_TRUE(holder.handle.valid());
            if (!release) return;
            releaser = CreateThread(nullptr, 0, &ReleaseLater, &holder.handle, 0, nullptr);
        };
    };
    EXPECT_EQ(KindOfRefusal([&] { zip::ExtractAll(archive_, dest_, {}, holdSollix(false)); }), zip::Failure::InUse);
    holder.handle.reset();
    EXPECT_EQ(Capture(dest_), before);

    const ULONGLONG start = GetTickCount64();
    zip::ExtractAll(archive_, dest_, {}, holdSollix(true));
    ASSERT_NE(releaser, nullptr);
    WaitForSingleObject(releaser, INFINITE);
    CloseHandle(releaser);
    EXPECT_GE(GetTickCount64() - start, 1400u) << "it waited for the holder";
    EXPECT_EQ(ReadFileBytes(dest_ + L"Sollix.exe"), ContentOf("Sollix.exe"));
}

// The name the run gave the earlier file while the new one is in place: the one
// "<file>.<run>.ardvane-old" beside it.
std::wstring BackupBeside(const std::wstring& file) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((file + L".*" + zip::kBackupSuffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return L"";
    FindClose(search);
    return file.substr(0, file.rfind(L'\\') + 1) + found.cFileName;
}

// A rollback that cannot put an earlier file back says which file and what to do; the
// journal stays, and the next run finishes the rollback first. The run fails when it
// comes to Sollix.exe, which a program took while vulkan-1.dll was being placed; at that
// moment `block` takes what keeps the earlier libcef.dll (swapped out already) from
// going back. Returns whether the rollback was incomplete, as it must be.
class BlockedRollback : public Extract {
protected:
    bool RunAndRecover(const std::function<void(Holder&)>& block) {
        OldInstallation();
        WriteFileBytes(archive_, PayloadLike());
        const Snapshot before = Capture(dest_);
        Holder blocker, sollix;
        std::wstring message, numbered, reworded;
        zip::Failure kind = zip::Failure::Other;
        try {
            zip::ExtractAll(archive_, dest_, {}, [&](zip::Step step, const std::wstring& entry) {
                if (step != zip::Step::Placing || entry != L"vulkan-1.dll") return;
                block(blocker);
                sollix.Hold(dest_ + L"Sollix.exe");
            });
            ADD_FAILURE() << "no error";
        } catch (const zip::ExtractError& e) {
            message = e.Message;
            numbered = e.WithNumbers();
            kind = e.Kind;
            if (e.Unrestored) reworded = zip::UnrestoredMessage(*e.Unrestored, L"run it again", false);
            std::printf("    message: %ls\n", e.Message.c_str());
        }
        const bool incomplete = kind == zip::Failure::RollbackIncomplete;
        if (incomplete) {
            EXPECT_NE(message.find(L"Sollix.exe"), std::wstring::npos) << "the first error";
            EXPECT_NE(message.find(L"libcef.dll"), std::wstring::npos) << "the file not put back";
            EXPECT_NE(message.find(L"press Install Patch again"), std::wstring::npos);
            // The window's text has no error numbers; the log's gives one beside each of the
            // two reasons (the first error's and the rollback's); another front end's words
            // change only how to start again.
            EXPECT_EQ(message.find(L"(error "), std::wstring::npos);
            const std::wregex number(LR"( \(error \d+, 0x[0-9A-F]{8}\))");
            EXPECT_EQ(std::distance(std::wsregex_iterator(numbered.begin(), numbered.end(), number), std::wsregex_iterator()), 2)
                << std::string(numbered.begin(), numbered.end());
            EXPECT_EQ(std::regex_replace(numbered, number, L""), message);
            std::wstring window = reworded;
            window.replace(window.find(L"run it again"), 12, L"press Install Patch again");
            EXPECT_EQ(window, message);
            EXPECT_NE(GetFileAttributesW((dest_ + zip::kJournalName).c_str()), INVALID_FILE_ATTRIBUTES) << "the journal stays";
        }
        blocker.handle.reset();
        sollix.handle.reset();
        {
            const zip::FolderLock lock(dest_);
            zip::RecoverKilledRun(lock, DirectoryOf(PayloadLike()));
        }
        EXPECT_EQ(Capture(dest_), before);
        return incomplete;
    }
};

// The host, started during placing, holds the new libcef.dll: Windows renames nothing over
// a file open without delete sharing.
TEST_F(BlockedRollback, TheHostHoldingTheNewFileSaysWhichFileAndTheNextRunFinishesIt) {
    const bool incomplete = RunAndRecover([&](Holder& h) { h.Hold(dest_ + L"libcef.dll"); });
    // Wine renames a file over one held open without delete sharing, so there the host
    // cannot stop the rollback, which finishes; the held backup below blocks it on wine too.
    if (!incomplete && GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "wine renames over a file held open, so the host cannot block the rollback there "
                        "(BlockedRollback.AHeldBackupSaysWhichFileAndTheNextRunFinishesIt blocks it instead)";
    EXPECT_TRUE(incomplete) << "the rollback finished although the host holds the new file";
}

// A scanner holds the earlier libcef.dll under its backup name, without sharing: nothing
// can rename it back while it is held, on Windows and on wine alike.
TEST_F(BlockedRollback, AHeldBackupSaysWhichFileAndTheNextRunFinishesIt) {
    EXPECT_TRUE(RunAndRecover([&](Holder& h) {
        const std::wstring backup = BackupBeside(dest_ + L"libcef.dll");
        ASSERT_NE(backup, L"") << "no backup of the earlier libcef.dll";
        h.Hold(backup);
        ASSERT_TRUE(h.handle.valid()) << GetLastError();
    }));
}

}  // namespace

namespace {

// A scanner that opens `path` now, with `share`, and lets go 1.5 s later, as one does
// with a file just touched; whoever destroys it waits for that.
class BriefHolder {
public:
    ~BriefHolder() { Wait(); }
    void Hold(const std::wstring& path, DWORD share = 0) {
        handle_.reset(CreateFileW(path.c_str(), GENERIC_READ | DELETE, share, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(handle_.valid()) << "cannot hold " << std::string(path.begin(), path.end()) << ": " << GetLastError();
        heldAt_ = GetTickCount64();
        releaser_.reset(CreateThread(nullptr, 0, &ReleaseLater, &handle_, 0, nullptr));
        ASSERT_TRUE(releaser_.valid());
    }
    HANDLE Handle() const { return handle_.get(); }
    ULONGLONG HeldAt() const { return heldAt_; }
    void Wait() {
        if (releaser_) WaitForSingleObject(releaser_.get(), INFINITE);
        releaser_.reset();
    }

private:
    ProgramsHeldFileWait programsWait_;
    win::UniqueHandle handle_, releaser_;
    ULONGLONG heldAt_ = 0;
};

// Wherever a run meets a file (the check, placing, the rollback, the commit, a recovery),
// a file held for 1.5 s is waited for and the run ends as if nobody had held it.
TEST_F(Extract, AFileHeldForAMomentIsWaitedForWhereverTheRunMeetsIt) {
    WriteFileBytes(archive_, PayloadLike());
    const std::wstring stopped = L"stopped by the test";
    // Run in the folder `dest_`, given a holder: throws what the run throws.
    struct Case {
        const char* where;
        std::function<void(BriefHolder&)> run;
    };
    const auto placingHook = [&](const wchar_t* at, zip::Step when, std::function<void()> act) {
        return [=](zip::Step step, const std::wstring& entry) {
            if (step == when && entry == at) act();
        };
    };
    const Case cases[] = {
        {"the check of every target",
         [&](BriefHolder& h) {
             h.Hold(dest_ + L"libcef.dll");
             zip::ExtractAll(archive_, dest_);
         }},
        {"placing",
         [&](BriefHolder& h) {
             zip::ExtractAll(archive_, dest_, {}, placingHook(L"vulkan-1.dll", zip::Step::Placing, [&] { h.Hold(dest_ + L"Sollix.exe"); }));
         }},
        {"the rollback's restore",
         [&](BriefHolder& h) {
             const Snapshot before = Capture(dest_);
             try {
                 zip::ExtractAll(archive_, dest_, {}, placingHook(L"vulkan-1.dll", zip::Step::Placing, [&] {
                                     h.Hold(BackupBeside(dest_ + L"libcef.dll"));
                                     throw zip::ExtractError(zip::Failure::Other, stopped);
                                 }));
                 ADD_FAILURE() << "no error";
             } catch (const zip::ExtractError& e) {
                 EXPECT_EQ(e.Message, stopped) << "the rollback was not finished";
             }
             EXPECT_EQ(Capture(dest_), before);
         }},
        {"the commit's deletes",
         [&](BriefHolder& h) {
             zip::ExtractAll(archive_, dest_, {},
                             placingHook(L"libcef.dll", zip::Step::Committing, [&] { h.Hold(BackupBeside(dest_ + L"libcef.dll")); }));
         }},
        {"the journal's removal",
         [&](BriefHolder& h) {
             zip::ExtractAll(archive_, dest_, {},
                             placingHook(L"libcef.dll", zip::Step::Committing, [&] { h.Hold(dest_ + zip::kJournalName); }));
         }},
        {"a recovery's commit",
         [&](BriefHolder& h) {
             WriteFileBytes(Backup(dest_ + L"libcef.dll"), "earlier");
             WriteFileBytes(dest_ + zip::kJournalName, JournalText('C', {"R - - libcef.dll"}));
             h.Hold(Backup(dest_ + L"libcef.dll"));
             Recover(dest_, DirectoryOf(PayloadLike()));
             EXPECT_EQ(ReadFileBytes(dest_ + L"libcef.dll"), "old libcef");
         }},
        {"a recovery's rollback",
         [&](BriefHolder& h) {
             const std::wstring target = dest_ + L"libcef.dll";
             WriteFileBytes(Backup(target), "earlier");
             WriteFileBytes(dest_ + zip::kJournalName, JournalText('P', {"R " + IdText(Backup(target)) + " - libcef.dll"}));
             h.Hold(Backup(target));
             Recover(dest_, DirectoryOf(PayloadLike()));
             EXPECT_EQ(ReadFileBytes(target), "earlier");
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        dest_ = root_ + L"Quillmere" + std::to_wstring(++n) + L"\\";
        CreateDirectoryW(dest_.c_str(), nullptr);
        OldInstallation();
        BriefHolder holder;
        try {
            c.run(holder);
        } catch (const win::Error& e) {
            ADD_FAILURE() << "refused: " << std::string(e.Message.begin(), e.Message.end());
        }
        const ULONGLONG took = GetTickCount64() - holder.HeldAt();
        holder.Wait();
        ASSERT_NE(holder.HeldAt(), 0u) << "nothing was held";
        EXPECT_EQ(BackupBeside(dest_ + L"libcef.dll"), L"") << "a backup stayed";
        EXPECT_EQ(GetFileAttributesW((dest_ + zip::kJournalName).c_str()), INVALID_FILE_ATTRIBUTES) << "the journal stayed";
        std::printf("    %s: done %llu ms after the file was taken\n", c.where, took);
    }
}

// What the run may not do is refused at once, not after the time a held file is waited
// for: here a folder put where Sollix.exe was while the run was placing others (opening a
// folder as a file is "access denied").
TEST_F(Extract, ARealDenialIsRefusedAtOnce) {
    OldInstallation();
    WriteFileBytes(archive_, PayloadLike());
    ULONGLONG deniedAt = 0;
    EXPECT_EQ(KindOfRefusal([&] {
                  zip::ExtractAll(archive_, dest_, {}, [&](zip::Step step, const std::wstring& entry) {
                      if (step != zip::Step::Placing || entry != L"vulkan-1.dll") return;
                      ASSERT_TRUE(DeleteFileW((dest_ + L"Sollix.exe").c_str()));
                      ASSERT_TRUE(CreateDirectoryW((dest_ + L"Sollix.exe").c_str(), nullptr));
                      deniedAt = GetTickCount64();
                  });
              }),
              zip::Failure::NotWritable);
    ASSERT_NE(deniedAt, 0u);
    const ULONGLONG took = GetTickCount64() - deniedAt;
    std::printf("    refused %llu ms after the denial\n", took);
    EXPECT_LT(took, 2000u) << "it waited for a denial to go away";
    EXPECT_EQ(ReadFileBytes(dest_ + L"libcef.dll"), "old libcef");
}

// A file whose deletion is pending (a scanner opened it with delete sharing while the run
// deleted a name of it) answers "access denied" until the scanner lets go: waited for.
TEST_F(Extract, AFileWhoseDeletionIsPendingIsWaitedFor) {
    const std::wstring target = dest_ + L"libcef.dll";
    WriteFileBytes(target, "new");
    WriteFileBytes(Backup(target), "earlier");
    WriteFileBytes(dest_ + zip::kJournalName, JournalText('C', {"R - - libcef.dll"}));
    BriefHolder scanner;
    scanner.Hold(Backup(target), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    FILE_DISPOSITION_INFO gone{TRUE};
    ASSERT_TRUE(SetFileInformationByHandle(scanner.Handle(), FileDispositionInfo, &gone, sizeof gone)) << GetLastError();
    const bool answersDenied = !DeleteFileW(Backup(target).c_str()) && GetLastError() == ERROR_ACCESS_DENIED;
    Recover(dest_, EntriesNamed({"libcef.dll"}));
    scanner.Wait();
    EXPECT_EQ(GetFileAttributesW(Backup(target).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((dest_ + zip::kJournalName).c_str()), INVALID_FILE_ATTRIBUTES);
    if (!answersDenied) GTEST_SKIP() << "this system deletes a file whose deletion is pending again without a word";
}

}  // namespace

namespace {

// A folder of `length` characters (its last backslash included) below `root`, not made.
std::wstring FolderOfLength(const std::wstring& root, std::size_t length) {
    std::wstring folder = root;
    while (folder.size() < length) {
        const std::size_t left = length - folder.size();
        folder += std::wstring(left > 101 ? 80 : left - 1, L'q') + L'\\';
    }
    return folder;
}

// An installation in a folder of 240 characters, which the run's work names take beyond
// MAX_PATH: every path it hands the file functions from that length on is in
// extended-length form, and a first install, a rollback, a cut-short commit and the
// recovery of it all finish.
TEST_F(Extract, AFolderOf240CharactersInstallsRollsBackAndRecovers) {
    WriteFileBytes(archive_, PayloadLike());
    const std::wstring folder = FolderOfLength(root_, 240);
    const std::wstring extended = L"\\\\?\\" + folder;
    ASSERT_EQ(folder.size(), 240u);
    const testsupport::LongPathRecorder recorder;
    ASSERT_GE(recorder.Watched(), 8) << "the file functions are not imported by name";
    const auto succeeds = [](const std::function<void()>& run) {
        try {
            run();
        } catch (const win::Error& e) {
            ADD_FAILURE() << std::string(e.Message.begin(), e.Message.end());
        }
    };
    succeeds([&] { zip::ExtractAll(archive_, folder); });
    EXPECT_EQ(ReadFileBytes(extended + L"locales\\en-US.pak"), ContentOf("locales/en-US.pak"));
    WriteFileBytes(extended + L"libcef.dll", "old libcef");
    EXPECT_EQ(KindOfRefusal([&] {
                  zip::ExtractAll(archive_, folder, {}, [](zip::Step step, const std::wstring& entry) {
                      if (step == zip::Step::Placing && entry == L"vulkan-1.dll") throw zip::ExtractError(zip::Failure::Other, L"stopped");
                  });
              }),
              zip::Failure::Other);
    EXPECT_EQ(ReadFileBytes(extended + L"libcef.dll"), "old libcef") << "not rolled back";
    EXPECT_EQ(KindOfRefusal([&] {
                  zip::ExtractAll(archive_, folder, {}, [](zip::Step step, const std::wstring& entry) {
                      if (step == zip::Step::Committing && entry == L"libcef.dll") throw zip::ExtractError(zip::Failure::Other, L"stopped");
                  });
              }),
              zip::Failure::Other);
    EXPECT_NE(GetFileAttributesW((extended + zip::kJournalName).c_str()), INVALID_FILE_ATTRIBUTES) << "no commit was cut short";
    succeeds([&] { Recover(folder, DirectoryOf(PayloadLike())); });
    EXPECT_EQ(GetFileAttributesW((extended + zip::kJournalName).c_str()), INVALID_FILE_ATTRIBUTES) << "the recovery left the journal";
    EXPECT_EQ(ReadFileBytes(extended + L"libcef.dll"), ContentOf("libcef.dll"));
    const std::vector<std::wstring> plain = recorder.Plain();
    EXPECT_TRUE(plain.empty()) << plain.size() << " plain paths, the first: " << std::string(plain.front().begin(), plain.front().end());
}

}  // namespace

namespace {

// What one run made durable, in order, as the flush seam and the step hook saw it:
// "flush <the file's full name, lower case>" and "placing <entry>".
class DurabilityRecord {
public:
    DurabilityRecord() {
        current_ = this;
        zip::testing::FlushWith(&Flush);
    }
    ~DurabilityRecord() {
        zip::testing::FlushWith(nullptr);
        current_ = nullptr;
    }
    DurabilityRecord(const DurabilityRecord&) = delete;
    DurabilityRecord& operator=(const DurabilityRecord&) = delete;

    zip::StepHook Hook() {
        return [this](zip::Step step, const std::wstring& entry) {
            if (step == zip::Step::Placing) Add(L"placing " + entry);
        };
    }
    // Where the first event holding `part` and ending in `suffix` is; npos when none.
    std::size_t Find(const std::wstring& part, const std::wstring& suffix = {}) const {
        for (std::size_t i = 0; i < events_.size(); ++i) {
            const std::wstring& e = events_[i];
            if (e.find(part) != std::wstring::npos && e.size() >= suffix.size() &&
                e.compare(e.size() - suffix.size(), suffix.size(), suffix) == 0)
                return i;
        }
        return std::wstring::npos;
    }
    std::size_t Count(const std::wstring& suffix, std::size_t before) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < before && i < events_.size(); ++i)
            n += events_[i].size() >= suffix.size() && events_[i].compare(events_[i].size() - suffix.size(), suffix.size(), suffix) == 0;
        return n;
    }

private:
    // The real flush, after noting which file it is for: the two writers call it at once.
    static BOOL WINAPI Flush(HANDLE file) {
        wchar_t name[1024] = {};
        const DWORD n = GetFinalPathNameByHandleW(file, name, 1024, FILE_NAME_NORMALIZED);
        current_->Add(L"flush " + Lower(n && n < 1024 ? std::wstring(name, n) : L"<no name>"));
        return FlushFileBuffers(file);
    }
    static std::wstring Lower(std::wstring s) {
        for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
        return s;
    }
    void Add(std::wstring event) {
        const std::lock_guard<std::mutex> hold(lock_);
        events_.push_back(std::move(event));
    }

    static DurabilityRecord* current_;
    std::mutex lock_;
    std::vector<std::wstring> events_;
};

DurabilityRecord* DurabilityRecord::current_ = nullptr;

std::wstring LowerW(const std::string& s) {
    std::wstring w = W(s);
    for (wchar_t& c : w) c = static_cast<wchar_t>(towlower(c));
    return w;
}

// A name that points at a file must point at blocks already on the disk: each temporary is
// flushed before it is renamed in, each writing of the journal before its rename makes it
// the journal, and, without hard links, each backup copy before the new file replaces the
// earlier one. A killed program cannot show a missing flush (the system keeps its page cache
// and writes it out; only a power cut loses it), so the flushes are seen here, through the
// extractor's flush seam, on either kind of volume.
TEST_F(Extract, EveryFileIsFlushedBeforeANameLeadsToIt) {
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "with hard links" : "without hard links: backups are copies");
        const testsupport::TempFolder root(L"zipflush");
        dest_ = root.path() + L"Quillmere\\";
        CreateDirectoryW(dest_.c_str(), nullptr);
        OldInstallation();
        WriteFileBytes(archive_, PayloadLike());
        DurabilityRecord record;
        {
            struct Switch {
                explicit Switch(bool on) { zip::testing::ActAsWithoutHardLinks(on); }
                ~Switch() { zip::testing::ActAsWithoutHardLinks(false); }
            } without(!links);
            zip::ExtractAll(archive_, dest_, {}, record.Hook());
        }

        const std::size_t firstPlacing = record.Find(L"placing ");
        ASSERT_NE(firstPlacing, std::wstring::npos);
        const std::wstring journalTemp = std::wstring(L"\\") + zip::kJournalName + zip::kTempSuffix;
        EXPECT_GE(record.Count(journalTemp, firstPlacing), 2u) << "the journal's first writing and its placing phase, each flushed";
        for (const std::string& n : PayloadNames()) {
            const std::size_t placing = record.Find(L"placing " + W(n));
            ASSERT_NE(placing, std::wstring::npos) << n;
            const std::wstring in = L"\\quillmere\\" + LowerW(n) + L".";
            EXPECT_LT(record.Find(in, zip::kTempSuffix), placing) << n << ": its temporary";
            const bool hadFile = n == "libcef.dll" || n == "Sollix.exe" || n == "locales/en-US.pak";
            if (!links && hadFile) {
                EXPECT_LT(record.Find(in, zip::kBackupSuffix), placing) << n << ": its backup copy";
            }
        }
        for (const std::string& n : PayloadNames()) EXPECT_EQ(ReadFileBytes(dest_ + W(n)), ContentOf(n)) << n;
    }
}

}  // namespace

// While runs work on one volume, a file's identity takes that volume's serial without
// asking the system each time; it must still be the identity the system gives (a journal
// written by an earlier run, or with no run working, is compared with it), and with runs
// working on two volumes each file must keep its own volume's.
TEST(FileIdentity, IsTheSystemsOneWhetherRunsWorkOnOneOrTwoVolumes) {
    const testsupport::TempFolder temp(L"identity");
    wchar_t current[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    const std::wstring elsewhere = std::wstring(current) + L"\\identity-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    const auto open = [](const std::wstring& path) {
        return win::UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    };
    const win::UniqueHandle here = open(temp / L"a.dll"), other = open(temp / L"b.dll");
    win::UniqueHandle there = open(elsewhere + L"c.dll");
    ASSERT_TRUE(here && other && there);
    const auto hereId = zip::detail::IdOf(here.get()), otherId = zip::detail::IdOf(other.get()), thereId = zip::detail::IdOf(there.get());
    ASSERT_TRUE(hereId && otherId && thereId);
    EXPECT_NE(hereId, otherId);
    {
        const zip::FolderLock lock(temp.path());
        const zip::detail::RunVolume run(lock.File());
        EXPECT_EQ(zip::detail::IdOf(here.get()), hereId);
        EXPECT_EQ(zip::detail::IdOf(other.get()), otherId);
        const zip::FolderLock second(elsewhere);
        const zip::detail::RunVolume secondRun(second.File());
        EXPECT_EQ(zip::detail::IdOf(here.get()), hereId);
        EXPECT_EQ(zip::detail::IdOf(there.get()), thereId)
            << (hereId->volume == thereId->volume ? "both folders lie on one volume here"
                                                  : "the other volume's file took the first's serial");
    }
    EXPECT_EQ(zip::detail::IdOf(there.get()), thereId);
    there.reset();
    DeleteFileW((elsewhere + L"c.dll").c_str());
    RemoveDirectoryW(elsewhere.c_str());
}

// Names that reach another file than they say (short names, links inside the folder) and
// things in the way of the extractor's own files: refused before anything is written,
// named in the message, and nothing left behind that stops the next run.
#include "updater/core/zip/zip_extract.h"
#include "updater/core/zip/win/extract_switches.h"
#include "testsupport/folder_snapshot.h"
#include "updater/tests/core/zip/zip_writer.h"

#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::Capture;
using testsupport::ReadFileBytes;
using testsupport::Snapshot;
using ziptest::FixtureEntry;
using ziptest::ZipWriter;

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (const wchar_t c : w) s += c == L'\\' ? '/' : static_cast<char>(c);
    return s;
}

std::string Utf16(const std::string& ascii) {
    std::string utf16;
    for (const char c : ascii) utf16 += std::string{c, '\0'};
    return utf16;
}

std::string Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    ZipWriter w;
    for (const auto& [name, content] : entries) w.Add(FixtureEntry{.name = name, .content = content});
    return w.Build();
}

// The last component of the short name the volume gives `path`; empty when it keeps none.
std::wstring ShortNameOf(const std::wstring& path) {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    const std::wstring full(buffer, n);
    const std::wstring name = full.substr(full.find_last_of(L'\\') + 1);
    return CompareStringOrdinal(name.c_str(), -1, path.substr(path.find_last_of(L'\\') + 1).c_str(), -1, TRUE) == CSTR_EQUAL ? L"" : name;
}

// Runs the extraction expecting a refusal that mentions `mention`; the whole of `watched`
// must be as before.
void ExpectRefused(const std::wstring& archive, const std::wstring& folder, const std::wstring& watched, const std::wstring& mention) {
    const Snapshot before = Capture(watched);
    try {
        zip::ExtractAll(archive, folder);
        ADD_FAILURE() << "no error";
    } catch (const win::Error& e) {
        EXPECT_NE(e.Message.find(mention), std::wstring::npos) << "message: " << Narrow(e.Message);
        std::printf("    message: %ls\n", e.Message.c_str());
    }
    EXPECT_EQ(Capture(watched), before);
}

class Aliases : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.path();
        dest_ = root_ + L"Quillmere\\";
        archive_ = root_ + L"107.1.11.zip";
    }
    void Installation() {
        testsupport::RemoveTree(dest_);
        ASSERT_TRUE(testsupport::MakeFolders(dest_ + L"locales"));
        ASSERT_TRUE(testsupport::MakeFolders(dest_ + L"swiftshader"));
        for (const auto& [name, content] : {std::pair{L"Quillmere.exe", "host"},
                                            {L"libcef.dll", "old libcef"},
                                            {L"Sollix.exe", "old helper"},
                                            {L"userconfig.json", "the user's settings"},
                                            {L"locales\\en-US.pak", "old en-US"},
                                            {L"chrome_elf.dll", "old chrome_elf"},
                                            {L"swiftshader\\vk_icd.json", "old icd"}})
            ASSERT_TRUE(testsupport::WriteFileBytes(dest_ + name, content));
    }
    void WriteArchive(const std::string& bytes) { ASSERT_TRUE(testsupport::WriteFileBytes(archive_, bytes)); }

    const testsupport::TempFolder temp_{L"zipa"};
    std::wstring root_, dest_, archive_;
};

// The system's own short names, whatever their form (Windows: "LIBCEF~1.DLL", wine:
// "LIBC~XYZ.DLL"): an entry that uses one would replace the file it stands for, or be
// replaced by the entry named in full.
TEST_F(Aliases, EntriesNamedByAShortNameAreRefusedWithNothingWritten) {
    struct Case {
        const char* what;
        std::wstring aliased;  // relative; its short name stands in the archive
        std::function<std::vector<std::pair<std::string, std::string>>(const std::string& shortName)> entries;
    } cases[] = {
        {"a user's file", L"userconfig.json",
         [](auto& s) {
             return decltype(Case::entries(s)){{s, "planted"}};
         }},
        {"a runtime file also named in full", L"chrome_elf.dll",
         [](auto& s) {
             return decltype(Case::entries(s)){{"chrome_elf.dll", "new"}, {s, "planted"}};
         }},
        {"a folder on the way", L"swiftshader",
         [](auto& s) {
             return decltype(Case::entries(s)){{s + "/vk_icd.json", "planted"}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Installation());
        const std::wstring shortName = ShortNameOf(dest_ + c.aliased);
        if (shortName.empty()) {
            std::printf("    this volume keeps no short name for %ls\n", c.aliased.c_str());
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(WriteArchive(Archive(c.entries(Narrow(shortName)))));
        ExpectRefused(archive_, dest_, root_ + L"Quillmere", shortName);
    }
    // Two entries that become one file once the first is written: no file is there yet.
    ASSERT_NO_FATAL_FAILURE(Installation());
    ASSERT_TRUE(DeleteFileW((dest_ + L"libcef.dll").c_str()));
    ASSERT_NO_FATAL_FAILURE(WriteArchive(Archive({{"libcef.dll", "new"}, {"LIBCEF~1.DLL", "planted"}})));
    ExpectRefused(archive_, dest_, root_ + L"Quillmere", L"LIBCEF~1.DLL");
}

// What lies at the names that older runs used for their temporaries and backups
// ("<target>.ardvane-new", "<target>.ardvane-old") no longer stands in a run's way: each run
// names its own with an identifier of its own. Before, a folder there failed the run
// half-way with "Access denied" and left a journal that refused every later run with a
// wrong reason; a read-only file at a backup's name refused every run without naming it.
// Now the run installs, and whatever is there stays as it was: it cannot be told from a
// user's own file of that name.
TEST_F(Aliases, WhatLiesAtAnOlderRunsWorkNamesDoesNotStopTheRun) {
    struct Case {
        const char* what;
        std::wstring inTheWay;
        std::function<void(const std::wstring&)> arrange;
    } cases[] = {
        {"a folder at a temporary's name", L"libcef.dll.ardvane-new", [](auto& p) { CreateDirectoryW(p.c_str(), nullptr); }},
        {"a folder at a new file's temporary name", L"locales\\de.pak.ardvane-new", [](auto& p) { CreateDirectoryW(p.c_str(), nullptr); }},
        {"a hidden file at a temporary's name", L"Sollix.exe.ardvane-new",
         [](auto& p) {
             (void)testsupport::WriteFileBytes(p, "stale");
             SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_HIDDEN);
         }},
        {"a read-only file at a backup's name", L"Sollix.exe.ardvane-old",
         [](auto& p) {
             (void)testsupport::WriteFileBytes(p, "someone's");
             SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY);
         }},
        {"a folder at a backup's name", L"locales\\en-US.pak.ardvane-old", [](auto& p) { CreateDirectoryW(p.c_str(), nullptr); }},
    };
    const std::string archive = Archive(
        {{"libcef.dll", "new libcef"}, {"locales/en-US.pak", "new en-US"}, {"locales/de.pak", "new de"}, {"Sollix.exe", "new helper"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Installation());
        ASSERT_NO_FATAL_FAILURE(WriteArchive(archive));
        c.arrange(dest_ + c.inTheWay);
        const DWORD attributes = GetFileAttributesW((dest_ + c.inTheWay).c_str());
        EXPECT_NO_THROW(zip::ExtractAll(archive_, dest_));
        EXPECT_EQ(ReadFileBytes(dest_ + L"libcef.dll"), "new libcef");
        EXPECT_EQ(ReadFileBytes(dest_ + L"locales\\de.pak"), "new de");
        EXPECT_EQ(GetFileAttributesW((dest_ + c.inTheWay).c_str()), attributes) << "it was touched";
        EXPECT_FALSE(testsupport::Exists(dest_ + zip::kJournalName)) << "a journal was left";
        SetFileAttributesW((dest_ + c.inTheWay).c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(testsupport::RemoveTree(dest_ + c.inTheWay));
    }
}

// A run refused at any stage leaves no folder it made: not the destination's missing
// parents, not the archive's subfolders.
TEST_F(Aliases, ARefusedRunLeavesNoFolderItMade) {
    const std::wstring deep = root_ + L"new\\deeper\\Quillmere\\";
    ZipWriter damaged;
    damaged.Add({.name = "sub/dir/a.txt", .content = "a"});
    damaged.Add({.name = "b.txt", .content = "b", .crc = 7});
    struct Case {
        const char* what;
        std::string archive;
        std::wstring mention;
    } cases[] = {
        {"refused by the checks", Archive({{"sub/a.txt", "a"}, {"PROGRA~1.TXT", "x"}}), L"PROGRA~1.TXT"},
        {"refused while writing", damaged.Build(), L"b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(WriteArchive(c.archive));
        for (const std::wstring& folder : {deep, dest_}) {
            ASSERT_NO_FATAL_FAILURE(Installation());
            ExpectRefused(archive_, folder, root_, c.mention);
        }
    }
}

// Archives that other readers would read as holding other files: the refusal names the
// archive and the entry, and nothing is written.
TEST_F(Aliases, ArchivesOtherReadersReadOtherwiseAreRefusedNamingTheArchiveAndTheEntry) {
    ZipWriter inner;
    inner.Add({.name = "libcef.dll", .content = "planted"});
    std::string inComment = Archive({{"libcef.dll", "new"}});
    const std::string comment = inner.Build();  // a second end record is enough to be ambiguous
    inComment[inComment.size() - 2] = static_cast<char>(comment.size() & 0xFF);
    inComment[inComment.size() - 1] = static_cast<char>(comment.size() >> 8);
    inComment += comment;
    struct Case {
        const char* what;
        FixtureEntry entry;
        std::wstring mention;
    } cases[] = {
        {"a local header naming another file", {.name = "libcef.dll", .content = "x", .localName = "Quillmere.exe"}, L"\"libcef.dll\""},
        {"a name that is not UTF-8", {.name = "caf\xE9.dll", .content = "x", .flags = 0x0800}, L"\"caf\\xE9.dll\" is not valid UTF-8"},
        {"a folder entry with data", {.name = "locales/", .content = "hidden", .deflate = false}, L"\"locales/\" carries data"},
        {"encryption flagged in the local header", {.name = "libcef.dll", .content = "x", .localFlags = 1}, L"\"libcef.dll\" is encrypted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Installation());
        ZipWriter w;
        w.Add(c.entry);
        ASSERT_NO_FATAL_FAILURE(WriteArchive(w.Build()));
        ExpectRefused(archive_, dest_, root_ + L"Quillmere", c.mention);
        ExpectRefused(archive_, dest_, root_ + L"Quillmere", archive_);
    }
    ASSERT_NO_FATAL_FAILURE(WriteArchive(inComment));
    ExpectRefused(archive_, dest_, root_ + L"Quillmere", L"ambiguous");
}

// Links inside the folder. Wine cannot make them itself (its CreateSymbolicLinkW and
// junctions do nothing); the test's fixture step makes them with the host's "ln -s" in
// ARDVANE_LINK_FIXTURE: one folder per case, its links leading into "outside".
std::wstring FixturePath(const std::string& unixPath) {
    std::wstring path = L"Z:";
    for (const char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return path + L"\\";
}

TEST(AliasLinks, EntriesThroughALinkInsideTheFolderAreRefusedAndNothingOutsideChanges) {
    const std::wstring fixture = FixturePath(ARDVANE_LINK_FIXTURE);
    if (!testsupport::Exists(fixture + L"outside")) GTEST_SKIP() << "no link fixture (made by the test's fixture step)";
    const std::wstring archive = fixture + L"107.1.11.zip";
    ASSERT_TRUE(testsupport::WriteFileBytes(
        archive, Archive({{"libcef.dll", "planted"}, {"locales/en-US.pak", "planted"}, {"Sollix.exe", "planted"}})));
    struct Case {
        const char* what;
        const wchar_t* folder;  // below the fixture
        const wchar_t* link;    // inside that folder
    } cases[] = {
        {"a folder link", L"folder-link", L"locales"},
        {"a file link at a target", L"file-link", L"libcef.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring folder = fixture + c.folder + L"\\";
        ASSERT_TRUE(testsupport::Exists(folder + c.link)) << "the fixture's link";
        ASSERT_TRUE(testsupport::WriteFileBytes(folder + L"Sollix.exe", "old helper"));
        const Snapshot outside = Capture(fixture + L"outside");
        ExpectRefused(archive, folder, folder, c.link);
        EXPECT_EQ(Capture(fixture + L"outside"), outside) << "a file outside the folder changed";
    }
}

// A link made on the host at `link` (a Unix path) to `target`, from inside the test, as
// another user would make one while a run works: wine's own calls make none.
bool LinkFromTheHost(const std::string& target, const std::string& link, const std::wstring& linkHere) {
    std::wstring command = L"Z:\\bin\\ln -s " + std::wstring(target.begin(), target.end()) + L" " + std::wstring(link.begin(), link.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return false;
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 100 && !testsupport::Exists(linkHere); ++i) Sleep(50);
    return testsupport::Exists(linkHere);
}

// Someone who can write into the folder swaps a subfolder of the run for a link to a
// folder outside at the worst moment: right after the run made it or checked it, or once
// a recovery has checked it. Each folder is held from then on and cannot be renamed, so
// nothing outside is created, replaced or deleted; the run installs (or the recovery
// puts back) inside. (Before, the locale files were created outside and the run said
// "installed"; an update made its backup outside.)
TEST(AliasLinks, AFolderOfTheRunCannotBeSwappedForALinkOutsideWhileTheRunOrARecoveryWorksInIt) {
    const std::wstring fixture = FixturePath(ARDVANE_LINK_FIXTURE);
    if (!testsupport::Exists(fixture + L"outside")) GTEST_SKIP() << "no link fixture (made by the test's fixture step)";
    const std::string unixFolder = std::string(ARDVANE_LINK_FIXTURE) + "/swap",
                      unixOutside = std::string(ARDVANE_LINK_FIXTURE) + "/swap-outside";
    const std::wstring folder = fixture + L"swap\\", outside = fixture + L"swap-outside\\", archive = fixture + L"swap.zip";
    ASSERT_TRUE(testsupport::WriteFileBytes(
        archive, Archive({{"libcef.dll", "new libcef"}, {"locales/en-US.pak", "new en-US"}, {"locales/de.pak", "new de"}})));
    // Swaps "locales" once, when it can: true when the folder was renamed and the link made.
    const auto swap = [&] {
        if (!MoveFileW((folder + L"locales").c_str(), (folder + L"locales.moved").c_str())) return false;
        return LinkFromTheHost(unixOutside, unixFolder + "/locales", folder + L"locales");
    };
    struct Case {
        const char* what;
        bool update;  // "locales" is there before the run
        bool recovery;
    } cases[] = {
        {"a folder the run makes", false, false},
        {"a folder that was there", true, false},
        {"a folder a recovery rolls back in", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testsupport::RemoveTree(folder) && testsupport::RemoveTree(outside));
        ASSERT_TRUE(testsupport::MakeFolders(folder) && testsupport::MakeFolders(outside));
        ASSERT_TRUE(testsupport::WriteFileBytes(folder + L"Quillmere.exe", "host"));
        ASSERT_TRUE(testsupport::WriteFileBytes(outside + L"victim.txt", "the victim"));
        if (c.update) {
            ASSERT_TRUE(testsupport::MakeFolders(folder + L"locales"));
            ASSERT_TRUE(testsupport::WriteFileBytes(folder + L"locales\\en-US.pak", "old en-US"));
        }
        const Snapshot before = Capture(outside);
        bool swapped = false, acted = false;
        std::wstring message = L"installed";
        try {
            if (c.recovery) {
                // A run killed while writing left its journal and a temporary in "locales";
                // outside, a file under the temporary's name, which a recovery working
                // through the link would delete.
                const std::wstring temp = L"de.pak.0123456789abcdef.ardvane-new";
                ASSERT_TRUE(testsupport::WriteFileBytes(folder + L"locales\\" + temp, "part"));
                ASSERT_TRUE(testsupport::WriteFileBytes(outside + temp, "the victim's"));
                ASSERT_TRUE(
                    testsupport::WriteFileBytes(folder + zip::kJournalName, Utf16("W ardvane update journal 3\nI 0123456789abcdef\n"
                                                                                  "R - - locales\\en-US.pak\nN - - locales\\de.pak\n")));
                const Snapshot withVictim = Capture(outside);
                struct Seam {
                    explicit Seam(std::function<void()> act) { zip::testing::OnRollingBack(std::move(act)); }
                    ~Seam() { zip::testing::OnRollingBack({}); }
                } seam([&] {
                    acted = true;
                    swapped = swap();
                });
                {
                    const zip::FolderLock lock(folder);
                    const std::string bytes = ReadFileBytes(archive);
                    zip::RecoverKilledRun(
                        lock, zip::ReadCentralDirectory(zip::Bytes{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
                }
                EXPECT_TRUE(acted);
                EXPECT_FALSE(swapped) << "a folder the recovery held was renamed";
                EXPECT_EQ(Capture(outside), withVictim) << "a file outside the folder changed";
                if (!swapped) {
                    EXPECT_FALSE(testsupport::Exists(folder + L"locales\\" + temp));
                }
                continue;
            }
            zip::ExtractAll(archive, folder, {}, [&](zip::Step step, const std::wstring& entry) {
                if (step != zip::Step::Writing || entry != L"libcef.dll" || acted) return;
                acted = true;
                swapped = swap();
            });
        } catch (const win::Error& e) {
            message = e.Message;
        }
        std::printf("    %ls\n", message.c_str());
        EXPECT_EQ(Capture(outside), before) << "a file outside the folder changed";
        EXPECT_FALSE(swapped) << "a folder the run held was renamed";
        EXPECT_TRUE(acted);
        if (!swapped) {
            EXPECT_EQ(ReadFileBytes(folder + L"locales\\de.pak"), "new de");
        }
    }
}

}  // namespace

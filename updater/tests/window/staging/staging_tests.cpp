// UnloadFiles under wine. The staged archive goes next to the running executable, so every
// case copies this test program into a folder of its own, prepares that folder, runs the
// copy with --stage-once (which only calls UnloadFiles and exits 0 on true, 1 on false)
// and then looks at what is on disk.
#include "updater/window/MainUnit.h"
#include "updater/core/payload.h"

#include "common/win/own_module.h"
#include "common/win/unique.h"
#include "testsupport/temp_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct TForm3Access {
    // As Install Patch stages: this program's payload resource, next to this program.
    static bool UnloadFiles() {
        return TForm3::UnloadFiles(win::FindRawResource(ardvane::kPayloadResource), win::ProgramFolder() + ardvane::kStagedName).valid();
    }
    // In this process, to `staged`, keeping the handle staging gives back.
    static win::UniqueHandle StageHere(const std::wstring& staged) {
        return TForm3::UnloadFiles(win::FindRawResource(ardvane::kPayloadResource), staged);
    }
};

namespace {

constexpr wchar_t kStagedName[] = L"107.1.11.zip";
constexpr DWORD kStagedTrue = 0, kStagedFalse = 1;

std::vector<char> EmbeddedArchive() {
    const win::RawResource archive = win::FindRawResource(L"CHROME_ZIP_FILES");
    return std::vector<char>(archive.data, archive.data + archive.size);
}

bool ReadWholeFile(const std::wstring& path, std::vector<char>& bytes) {
    // Shared for writing and deleting: the staged file may still be open with the staging's access.
    win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return false;
    bytes.resize(size_t(size.QuadPart));
    DWORD got = 0;
    return ReadFile(file.get(), bytes.data(), DWORD(bytes.size()), &got, nullptr) && got == bytes.size();
}

bool WriteWholeFile(const std::wstring& path, const std::vector<char>& bytes) {
    win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
}

DWORD LinkCount(const std::wstring& path) {
    win::UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) return 0;
    return info.nNumberOfLinks;
}

// A folder of its own per case, holding a copy of this program; removed afterwards.
class StagingFolder {
public:
    StagingFolder() : copied_(CopyFileW(win::ProgramPath().c_str(), Exe().c_str(), FALSE) != FALSE) {}
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    bool Ready() const { return copied_; }
    std::wstring Path(const wchar_t* name) const { return folder_ / name; }
    std::wstring Exe() const { return Path(L"stager.exe"); }
    std::wstring Staged() const { return Path(kStagedName); }

    // Runs the copy, which stages next to itself; returns its exit code.
    DWORD Stage() const {
        std::wstring command = L"\"" + Exe() + L"\" --stage-once";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(Exe().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder_.path().c_str(), &startup, &process))
            return DWORD(-1);
        win::UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = DWORD(-1);
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }

private:
    testsupport::TempFolder folder_{L"ardvane-staging"};
    bool copied_ = false;
};

TEST(Staging, FreshFolderGetsAnExactCopyOfTheEmbeddedArchive) {
    const std::vector<char> embedded = EmbeddedArchive();
    ASSERT_GT(embedded.size(), 100000u);
    StagingFolder folder;
    ASSERT_TRUE(folder.Ready());
    ASSERT_EQ(folder.Stage(), kStagedTrue);
    std::vector<char> staged;
    ASSERT_TRUE(ReadWholeFile(folder.Staged(), staged));
    EXPECT_TRUE(staged == embedded) << "staged " << staged.size() << " bytes, embedded " << embedded.size();
}

// The old file is a second name of keep.bin. Reusing it, or rewriting it in place, would
// leave the two names sharing one file; a delete and a fresh create separates them.
TEST(Staging, IdenticalEarlierArchiveIsReplacedNotReused) {
    StagingFolder folder;
    ASSERT_TRUE(folder.Ready());
    const std::vector<char> embedded = EmbeddedArchive();
    ASSERT_TRUE(WriteWholeFile(folder.Path(L"keep.bin"), embedded));
    ASSERT_TRUE(CreateHardLinkW(folder.Staged().c_str(), folder.Path(L"keep.bin").c_str(), nullptr));
    ASSERT_EQ(LinkCount(folder.Staged()), 2u);

    ASSERT_EQ(folder.Stage(), kStagedTrue);
    EXPECT_EQ(LinkCount(folder.Staged()), 1u);
    EXPECT_EQ(LinkCount(folder.Path(L"keep.bin")), 1u);
    std::vector<char> staged;
    ASSERT_TRUE(ReadWholeFile(folder.Staged(), staged));
    EXPECT_TRUE(staged == embedded);
}

TEST(Staging, DifferentEarlierArchiveIsOverwrittenWhole) {
    StagingFolder folder;
    ASSERT_TRUE(folder.Ready());
    const std::vector<char> embedded = EmbeddedArchive();
    std::vector<char> longer(embedded.size() + 4096, 'x');  // a shorter copy would hide a missing truncate
    ASSERT_TRUE(WriteWholeFile(folder.Staged(), longer));
    ASSERT_EQ(folder.Stage(), kStagedTrue);
    std::vector<char> staged;
    ASSERT_TRUE(ReadWholeFile(folder.Staged(), staged));
    EXPECT_TRUE(staged == embedded);
}

// What another process may try on the staged archive while the handle staging gives back
// is open (until the extraction that reads through it is over). The test's own handles are
// opened as another process's would be: the system checks sharing per open, not per process.
struct Attack {
    const char* name;
    std::function<bool(const StagingFolder&)> changes;  // true when it changed the staged file
};

const Attack kAttacks[] = {
    {"RenameAnotherFileOverIt",
     [](const StagingFolder& f) {
         return WriteWholeFile(f.Path(L"other.zip"), {'P', 'K'}) &&
                MoveFileExW(f.Path(L"other.zip").c_str(), f.Staged().c_str(), MOVEFILE_REPLACE_EXISTING);
     }},
    {"RenameItAway", [](const StagingFolder& f) { return MoveFileExW(f.Staged().c_str(), f.Path(L"moved.zip").c_str(), 0) != FALSE; }},
    {"DeleteIt", [](const StagingFolder& f) { return DeleteFileW(f.Staged().c_str()) != FALSE; }},
    {"WriteIntoIt",
     [](const StagingFolder& f) {
         win::UniqueHandle file(CreateFileW(f.Staged().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
         DWORD written = 0;
         return file && WriteFile(file.get(), "PK", 2, &written, nullptr) && written == 2;
     }},
};

class StagedFileHeld : public testing::TestWithParam<Attack> {};

TEST_P(StagedFileHeld, NobodyChangesItUntilTheHandleIsClosed) {
    StagingFolder folder;
    const std::vector<char> embedded = EmbeddedArchive();
    win::UniqueHandle staged = TForm3Access::StageHere(folder.Staged());
    ASSERT_TRUE(staged.valid());
    EXPECT_FALSE(GetParam().changes(folder));
    std::vector<char> bytes;
    ASSERT_TRUE(ReadWholeFile(folder.Staged(), bytes));
    EXPECT_TRUE(bytes == embedded);
    // Closed, it is an ordinary file that stays where it was staged.
    staged.reset();
    EXPECT_TRUE(GetParam().changes(folder));
}

INSTANTIATE_TEST_SUITE_P(AnotherProcess, StagedFileHeld, testing::ValuesIn(kAttacks),
                         [](const testing::TestParamInfo<Attack>& info) { return info.param.name; });

// Each case leaves an earlier staged archive (or something in its place) that the copy
// cannot remove or write over; staging must then say false. A read-only earlier file is
// not among them: wine, running as root here, overwrites it in place (and its server has
// crashed on the attempt), so that case cannot be shown under wine.
struct BlockedCase {
    const char* name;
    std::function<bool(StagingFolder&, win::UniqueHandle&)> block;
};

class StagingBlocked : public testing::TestWithParam<BlockedCase> {};

TEST_P(StagingBlocked, ReportsFailure) {
    StagingFolder folder;
    ASSERT_TRUE(folder.Ready());
    win::UniqueHandle held;
    ASSERT_TRUE(GetParam().block(folder, held));
    EXPECT_EQ(folder.Stage(), kStagedFalse);
}

INSTANTIATE_TEST_SUITE_P(EarlierFileCannotBeRemoved, StagingBlocked,
                         testing::Values(BlockedCase{"HeldOpenWithoutSharing",
                                                     [](StagingFolder& f, win::UniqueHandle& held) {
                                                         held.reset(CreateFileW(f.Staged().c_str(), GENERIC_WRITE, 0, nullptr,
                                                                                CREATE_ALWAYS, 0, nullptr));
                                                         return held.valid();
                                                     }},
                                         BlockedCase{"AFolderOfThatName",
                                                     [](StagingFolder& f, win::UniqueHandle&) {
                                                         return CreateDirectoryW(f.Staged().c_str(), nullptr) != FALSE;
                                                     }}),
                         [](const testing::TestParamInfo<BlockedCase>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--stage-once") return TForm3Access::UnloadFiles() ? 0 : 1;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

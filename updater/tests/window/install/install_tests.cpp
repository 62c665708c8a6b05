// Install Patch end to end: the real Ardvane.exe, copied into a folder of its own so that
// it stages its archive there, driven through its window as a user would.
#include "testsupport/folder_snapshot.h"
#include "testsupport/uidriver/uidriver.h"

#include "updater/core/zip/zip_archive.h"
#include "updater/core/zip/zip_extract.h"

#include "common/win/unique.h"
#include "testsupport/temp_folder.h"
#include "updater/tests/core/zip/zip_writer.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <map>
#include <optional>
#include <tuple>

namespace {

// The file dialog's first opening loads the shell; under a loaded emulator that has taken
// over 15 s.
constexpr DWORD kDialogLimitMs = 90000;

constexpr wchar_t kFinished[] = L"Finished updating files..";

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
}

std::wstring Wide(const std::string& utf8) {
    std::wstring w(utf8.size(), L'\0');
    w.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), static_cast<int>(w.size())));
    for (wchar_t& c : w) c = c == L'/' ? L'\\' : c;
    return w;
}

using testsupport::Capture;
using testsupport::Snapshot;
const auto ReadBytes = testsupport::ReadFileBytes;

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.path();
        appFolder_ = root_ + L"app\\";
        dest_ = root_ + L"Quillmere 2022\\";
        for (const auto& f : {root_, appFolder_, dest_, dest_ + L"locales\\"}) CreateDirectoryW(f.c_str(), nullptr);
        updater_ = appFolder_ + L"Ardvane.exe";
        ASSERT_TRUE(CopyFileW(uidriver::UpdaterPath().c_str(), updater_.c_str(), FALSE));
        WriteBytes(dest_ + L"Quillmere.exe", "host");
        WriteBytes(dest_ + L"readme.txt", "the user's notes");
        WriteBytes(dest_ + L"libcef.dll", "old runtime");
        WriteBytes(dest_ + L"locales\\en-US.pak", "old locale");
    }

    // The user's way to a file: the browse button, the file name typed, OK.
    static void ChooseInDialog(uidriver::Updater& app, const std::wstring& path) {
        app.Click(ardvane::kBrowseButton);
        const HWND dialog = app.WaitForWindow(L"Browse", kDialogLimitMs);
        ASSERT_NE(dialog, nullptr);
        HWND name = GetDlgItem(dialog, 0x47C);        // the file name combo box (cmb13)
        if (!name) name = GetDlgItem(dialog, 0x480);  // or the plain edit (edt1)
        ASSERT_NE(name, nullptr);
        SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        ASSERT_TRUE(app.WaitFor([&] { return !IsWindow(dialog); }));
        app.Settle();
    }

    // Clicks Install Patch and returns the box that answers it, after closing that box.
    static uidriver::Box InstallAndAnswer(uidriver::Updater& app) {
        app.Click(ardvane::kInstallButton);
        auto box = app.WaitForBox(120000);
        if (!box) throw std::runtime_error("no box after Install Patch");
        app.Answer(*box);
        return *box;
    }

    // Every entry of the staged archive is in the folder, exact, archive attribute alone.
    void ExpectInstalledFromStagedArchive() { ExpectInstalledFrom(ReadBytes(appFolder_ + L"107.1.11.zip")); }

    // The archive the updater carries.
    std::string EmbeddedArchive() const {
        const win::UniqueModule module(LoadLibraryExW(updater_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        HRSRC info = module ? FindResourceW(module.get(), L"CHROME_ZIP_FILES", MAKEINTRESOURCEW(10)) : nullptr;
        HGLOBAL data = info ? LoadResource(module.get(), info) : nullptr;
        return data ? std::string(static_cast<const char*>(LockResource(data)), SizeofResource(module.get(), info)) : std::string();
    }

    void ExpectInstalledFrom(const std::string& archive) {
        const zip::Bytes bytes{reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()};
        const auto entries = zip::ReadCentralDirectory(bytes);
        ASSERT_EQ(entries.size(), 72u);
        std::size_t locales = 0;
        for (const zip::Entry& e : entries) {
            const std::wstring path = dest_ + Wide(e.name);
            const std::string content = ReadBytes(path);
            EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())), e.crc32) << e.name;
            EXPECT_EQ(GetFileAttributesW(path.c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE)) << e.name;
            locales += e.name.rfind("locales/", 0) == 0;
        }
        EXPECT_EQ(locales, 55u);
        EXPECT_EQ(entries.back().name, "Sollix.exe");
        EXPECT_EQ(ReadBytes(dest_ + L"readme.txt"), "the user's notes");
        EXPECT_EQ(ReadBytes(dest_ + L"Quillmere.exe"), "host");
    }

    const testsupport::TempFolder temp_{L"install"};
    std::wstring root_, appFolder_, dest_, updater_;
};

TEST_F(Install, AFileChosenInTheDialogInstallsIntoItsFolderTwiceInARow) {
    uidriver::Updater app(updater_);
    ChooseInDialog(app, dest_ + L"readme.txt");
    // The button follows the choice at the window's next idle moment.
    ASSERT_TRUE(app.WaitFor([&] { return app.IsEnabled(ardvane::kInstallButton); }));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const uidriver::Box box = InstallAndAnswer(app);
        EXPECT_EQ(box.text, kFinished);
        EXPECT_FALSE(box.hasIcon);
        ExpectInstalledFromStagedArchive();
    }
}

TEST_F(Install, AFolderWithoutTheHostIsRefusedAndNothingIsWritten) {
    DeleteFileW((dest_ + L"Quillmere.exe").c_str());
    const Snapshot before = Capture(dest_);
    uidriver::Updater app(updater_);
    ChooseInDialog(app, dest_ + L"readme.txt");
    EXPECT_EQ(InstallAndAnswer(app).text, L"Could not find existing Quillmere executable");
    EXPECT_EQ(Capture(dest_), before);
    EXPECT_EQ(GetFileAttributesW((appFolder_ + L"107.1.11.zip").c_str()), INVALID_FILE_ATTRIBUTES) << "nothing staged";
}

TEST_F(Install, FailedStagingIsReportedAndNothingIsWritten) {
    // A folder where the staged archive belongs: it can be neither deleted nor created.
    CreateDirectoryW((appFolder_ + L"107.1.11.zip").c_str(), nullptr);
    WriteBytes(appFolder_ + L"107.1.11.zip\\keep", "x");
    const Snapshot before = Capture(dest_);
    uidriver::Updater app(updater_);
    ChooseInDialog(app, dest_ + L"Quillmere.exe");
    EXPECT_EQ(InstallAndAnswer(app).text, L"An Error occured extracting archived files");
    EXPECT_EQ(Capture(dest_), before);
}

// The folder is held before anything else happens: a second updater (or a deployment)
// installing into it meanwhile makes Install Patch refuse at once, before staging.
TEST_F(Install, AnotherInstallOfTheFolderIsRefusedBeforeStaging) {
    const Snapshot before = Capture(dest_);
    std::optional<zip::FolderLock> other(std::in_place, dest_);
    uidriver::Updater app(updater_);
    ChooseInDialog(app, dest_ + L"Quillmere.exe");
    const uidriver::Box box = InstallAndAnswer(app);
    EXPECT_TRUE(box.isMessageBox);
    EXPECT_NE(box.text.find(L"another updater is installing into this folder"), std::wstring::npos) << box.text;
    EXPECT_EQ(GetFileAttributesW((appFolder_ + L"107.1.11.zip").c_str()), INVALID_FILE_ATTRIBUTES) << "nothing staged";
    other.reset();
    EXPECT_EQ(Capture(dest_), before);
    EXPECT_EQ(InstallAndAnswer(app).text, kFinished);
}

// What a user meets when an installed file cannot be replaced: the error box naming it,
// an installation exactly as before, and a window that still works once it is fixed.
TEST_F(Install, AnIrreplaceableTargetShowsTheErrorBoxChangesNothingAndTheWindowGoesOn) {
    struct Case {
        const char* what;
        const wchar_t* file;
        bool lock;  // held open without sharing by this test; otherwise made read-only
    } cases[] = {{"host running with libcef.dll open", L"libcef.dll", true}, {"read-only locale", L"locales\\en-US.pak", false}};
    uidriver::Updater app(updater_);
    ChooseInDialog(app, dest_ + L"Quillmere.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring target = dest_ + c.file;
        const Snapshot before = Capture(dest_);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.lock) held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        else SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
        const uidriver::Box box = InstallAndAnswer(app);
        std::printf("    error box (message box %d, error icon %d): %ls\n", box.isMessageBox, box.hasErrorIcon, box.text.c_str());
        std::fflush(stdout);
        EXPECT_TRUE(box.isMessageBox) << "the default error box, not an information box";
        ASSERT_NE(box.text.find(c.file), std::wstring::npos);
        EXPECT_EQ(box.text.back(), L'.');
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        Snapshot after = Capture(dest_);
        std::get<1>(after[c.file]) = std::get<1>(before.at(c.file));
        EXPECT_EQ(after, before);
        EXPECT_TRUE(app.IsEnabled(ardvane::kInstallButton));
    }
    EXPECT_EQ(InstallAndAnswer(app).text, kFinished);
    ExpectInstalledFromStagedArchive();
}

// A process of a less privileged user, beside an updater started elevated from a folder that
// user can write, tries again and again to change the staged archive while Install Patch
// runs (install_swapper: renamed over it, deleted and replaced, written in place). What
// lands in the installation is exactly the archive the updater carries, or the run is
// refused and the installation is as it was: never the other archive's files.
TEST_F(Install, AStagedArchiveChangedByAnotherProcessIsNeverInstalled) {
    ziptest::ZipWriter other;
    other.Add({"evil.dll", "planted by another user"});
    other.Add({"libcef.dll", "a changed runtime"});
    const std::wstring otherArchive = root_ + L"other.zip";
    WriteBytes(otherArchive, other.Build());
    const std::string embedded = EmbeddedArchive();
    ASSERT_FALSE(embedded.empty());

    const std::wstring stopName = L"ArdvaneInstallSwapperStop" + std::to_wstring(GetCurrentProcessId());
    const win::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, stopName.c_str()));
    const std::wstring swapper = root_ + L"swapper.exe";
    ASSERT_TRUE(CopyFileW(testsupport::WindowsPath(ARDVANE_INSTALL_SWAPPER).c_str(), swapper.c_str(), FALSE));
    std::wstring command = L"\"" + swapper + L"\" \"" + appFolder_ + L"107.1.11.zip\" \"" + otherArchive + L"\" " + stopName;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(swapper.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
    const win::UniqueHandle process(started.hProcess), thread(started.hThread);
    struct StopAtEnd {
        HANDLE stop, process;
        ~StopAtEnd() {
            SetEvent(stop);
            if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) TerminateProcess(process, 1);
        }
    } stopAtEnd{stop.get(), process.get()};

    uidriver::Updater app(updater_);
    ChooseInDialog(app, dest_ + L"Quillmere.exe");
    // Later runs find the file the other process left after the run before.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        const Snapshot before = Capture(dest_);
        const uidriver::Box box = InstallAndAnswer(app);
        std::printf("    run %d: %ls\n", run, box.text.c_str());
        std::fflush(stdout);
        EXPECT_EQ(GetFileAttributesW((dest_ + L"evil.dll").c_str()), INVALID_FILE_ATTRIBUTES) << "the other archive was installed";
        if (box.text == kFinished) ExpectInstalledFrom(embedded);
        else EXPECT_EQ(Capture(dest_), before) << "refused, and the installation as it was";
    }
    SetEvent(stop.get());
    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    DWORD changes = 0;
    GetExitCodeProcess(process.get(), &changes);
    // It did change the file whenever no run held it (between the runs, after them).
    EXPECT_LT(changes, 0x70000000u) << "the other process could not run";
    EXPECT_GT(changes, 0u);
    std::printf("    the other process changed the staged archive %lu times\n", changes);
}

}  // namespace

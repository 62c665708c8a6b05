// The progress view's logic (install_progress.h) against a fake window and a clock the test
// sets: which names and positions it shows, how often, and when it takes and gives back the
// window, whatever the speed of the machine that runs the install.
#include "updater/window/install_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t KiB = 1024;

// Records what the view asks of the window; an update is one ProcessMessages.
class FakeWindow : public ardvane::InstallWindow {
public:
    int begun = 0, ended = 0;
    int range = -1, position = -1;
    bool visible = false;
    std::wstring entry;
    struct Update {
        std::uint64_t at;
        int position;
        std::wstring entry;
    };
    std::vector<Update> updates;
    std::vector<int> positions;  // every position set, in order
    const std::uint64_t* clock = nullptr;

    void BeginInstall() override { ++begun; }
    void EndInstall() override { ++ended; }
    void SetProgressRange(int max) override { range = max; }
    void SetProgressPosition(int value) override {
        position = value;
        positions.push_back(value);
    }
    void SetProgressEntry(const std::wstring& text) override { entry = text; }
    void SetProgressVisible(bool shown) override { visible = shown; }
    void ProcessMessages() override { updates.push_back({*clock, position, entry}); }
};

class ProgressView : public testing::Test {
protected:
    ProgressView() { window.clock = &now; }
    ardvane::InstallProgress::Clock Clock() {
        return [this] { return now; };
    }
    FakeWindow window;
    std::uint64_t now = 5000;
};

TEST_F(ProgressView, TakesTheWindowOnlyOnceTheInstallStartsAndGivesItBackOnce) {
    { ardvane::InstallProgress refused(window, 100 * KiB, 900 * KiB, Clock()); }  // the folder held no host: the install never started
    EXPECT_EQ(window.begun, 0);
    EXPECT_EQ(window.ended, 0);
    EXPECT_TRUE(window.updates.empty());

    {
        ardvane::InstallProgress progress(window, 100 * KiB, 900 * KiB, Clock());
        progress.Starting();
        EXPECT_EQ(window.begun, 1);
        EXPECT_EQ(window.range, 1000) << "staged archive plus content, in KiB";
        EXPECT_EQ(window.position, 0);
        EXPECT_FALSE(window.visible) << "the bar shows with the first bytes, not before";
        progress.Extracting(10 * KiB, 900 * KiB, L"libcef.dll");
        progress.End();
        EXPECT_EQ(window.ended, 1);
        EXPECT_FALSE(window.visible);
        EXPECT_EQ(window.entry, L"");
        EXPECT_EQ(window.position, 0);
    }
    EXPECT_EQ(window.ended, 1) << "given back once, not again when the view goes";
}

// A 2 s extraction reported every 5 ms, a new entry every 40 ms: the window sees about ten
// updates a second, each naming the entry being written then, the bar never going back.
TEST_F(ProgressView, NamesTheEntryBeingWrittenAtMostTenTimesASecond) {
    const std::uint64_t total = 400 * KiB;
    ardvane::InstallProgress progress(window, 0, total, Clock());
    progress.Starting();
    std::vector<std::wstring> writtenAt;  // the entry being written, per 5 ms step
    for (std::uint64_t step = 0; step < 400; ++step) {
        const std::wstring entry = L"locales\\" + std::to_wstring(step / 8) + L".pak";
        writtenAt.push_back(entry);
        progress.Extracting(step * KiB, total, entry);
        now += 5;
    }
    const std::uint64_t start = window.updates.front().at;
    const std::uint64_t end = window.updates.back().at;
    EXPECT_GE(window.updates.size(), 19u);
    EXPECT_LE(window.updates.size(), (end - start) / 100 + 1) << "more than ten updates a second";
    for (std::size_t i = 1; i < window.updates.size(); ++i)
        EXPECT_GE(window.updates[i].at - window.updates[i - 1].at, 100u) << "update " << i;
    std::set<std::wstring> named;
    for (const FakeWindow::Update& u : window.updates) {
        EXPECT_EQ(u.entry, writtenAt[(u.at - 5000) / 5]) << "at " << u.at << " ms the view named another entry";
        named.insert(u.entry);
    }
    EXPECT_GE(named.size(), 19u) << "the name should follow the entries written";
    EXPECT_TRUE(std::is_sorted(window.positions.begin(), window.positions.end())) << "the bar went back";
}

TEST_F(ProgressView, TheFullBarIsShownAtOnceAtTheEndAndOnlyOnce) {
    const std::uint64_t total = 50 * KiB;
    ardvane::InstallProgress progress(window, 10 * KiB, total, Clock());
    progress.Starting();
    progress.Extracting(0, total, L"a.dll");
    now += 1;
    progress.Extracting(total, total, L"b.dll");  // 1 ms later: shown all the same
    ASSERT_EQ(window.updates.size(), 2u);
    EXPECT_EQ(window.updates.back().position, 60) << "staged archive plus all of the content";
    EXPECT_EQ(window.updates.back().entry, L"b.dll");
    for (int i = 0; i < 3; ++i) progress.Extracting(total, total, L"");  // empty folder entries, placing
    EXPECT_EQ(window.updates.size(), 2u) << "the end shown again";
    now += 150;
    progress.Extracting(total, total, L"");  // while placing waits, the window is still told
    EXPECT_EQ(window.updates.size(), 3u);
    EXPECT_EQ(window.position, 60);
}

TEST_F(ProgressView, StagingShowsTheArchivesNameAtOnceThenItsBytesByTime) {
    ardvane::InstallProgress progress(window, 200 * KiB, 300 * KiB, Clock());
    progress.Starting();
    progress.Staging(L"107.1.11.zip");
    ASSERT_EQ(window.updates.size(), 1u);
    EXPECT_EQ(window.entry, L"107.1.11.zip");
    EXPECT_TRUE(window.visible);
    for (int i = 1; i <= 10; ++i) {
        now += 30;
        progress.StagingWritten(i * 20 * KiB);
    }
    EXPECT_EQ(window.updates.size(), 3u) << "300 ms of staging: at its start, then at most every 100 ms";
    progress.Staged();
    EXPECT_EQ(window.updates.back().position, 200) << "the staged archive whole, at once";
    EXPECT_EQ(window.entry, L"107.1.11.zip");
}

TEST_F(ProgressView, TheRangeFollowsTheTotalTheExtractionReports) {
    ardvane::InstallProgress progress(window, 100 * KiB, 0, Clock());  // content unknown in advance
    progress.Starting();
    EXPECT_EQ(window.range, 100);
    progress.Extracting(0, 700 * KiB, L"a.dll");
    EXPECT_EQ(window.range, 800);
    EXPECT_EQ(window.position, 100) << "the extraction's bytes come after the staged archive";
}

}  // namespace

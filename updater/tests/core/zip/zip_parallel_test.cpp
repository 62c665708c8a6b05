// The two-thread extraction plan and scheme: which entries get the second thread, that
// every item is done once on the side it was given, and how a failure on either side stops
// the other.
#include "updater/core/zip/zip_parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

zip::Entry Sized(const std::string& name, std::uint64_t size) {
    zip::Entry e;
    e.name = name;
    e.size = size;
    return e;
}

struct ChoiceCase {
    const char* name;
    std::vector<zip::Entry> entries;
    unsigned cores;
    std::optional<std::size_t> expected;
};

class SecondThreadChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(SecondThreadChoice, PicksTheLargestWorthwhileFile) {
    EXPECT_EQ(zip::EntryForSecondThread(GetParam().entries, GetParam().cores), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecondThreadChoice,
    testing::Values(ChoiceCase{"OneCoreNeverSplits", {Sized("a", 2 * kMiB), Sized("big", 160 * kMiB)}, 1, std::nullopt},
                    ChoiceCase{"LargestOfSeveral", {Sized("a", 20 * kMiB), Sized("big", 160 * kMiB), Sized("c", 5 * kMiB)}, 2, 1},
                    ChoiceCase{"EarliestOfEqualSizes", {Sized("a", 8 * kMiB), Sized("b", 8 * kMiB)}, 4, 0},
                    ChoiceCase{"SmallEntriesStayTogether", {Sized("a", kMiB), Sized("b", 3 * kMiB)}, 2, std::nullopt},
                    ChoiceCase{"FolderIsNeverChosen", {Sized("dir/", 9 * kMiB), Sized("b", 5 * kMiB)}, 2, 1},
                    ChoiceCase{"EmptyArchive", {}, 2, std::nullopt}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

struct ShareCase {
    const char* name;
    std::vector<zip::Entry> entries;
    unsigned cores;
    double share;
    std::vector<std::size_t> expected;
};

class SecondThreadShare : public testing::TestWithParam<ShareCase> {};

TEST_P(SecondThreadShare, TakesTheLargestThenTheNextLargestWithinItsShare) {
    EXPECT_EQ(zip::EntriesForSecondThread(GetParam().entries, GetParam().cores, GetParam().share), GetParam().expected);
}

// Sizes as in the runtime: one library of half the content, one of a third, a few of 3
// to 10 MiB, small ones (100 MiB in all).
std::vector<zip::Entry> RuntimeLike() {
    return {Sized("a.pak", 1 * kMiB),   Sized("icudtl.dat", 6 * kMiB),   Sized("lib.dll", 50 * kMiB), Sized("locales/", 0),
            Sized("res.pak", 5 * kMiB), Sized("sandbox.lib", 32 * kMiB), Sized("z.dll", 6 * kMiB)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecondThreadShare,
    testing::Values(ShareCase{"OneCoreNeverSplits", RuntimeLike(), 1, 0.58, {}},
                    ShareCase{"NothingLargeEnough", {Sized("a", kMiB), Sized("b", kMiB)}, 2, 0.58, {}},
                    ShareCase{"HalfTakesOnlyTheLargest", RuntimeLike(), 2, 0.5, {2}},
                    ShareCase{"OfEqualSizesTheEarliest", RuntimeLike(), 2, 0.565, {1, 2}},
                    ShareCase{"SkipsWhatDoesNotFitTakesWhatStillDoesInArchiveOrder", RuntimeLike(), 2, 0.585, {0, 1, 2}},
                    ShareCase{"BothOfEqualSizesWhenBothFit", RuntimeLike(), 2, 0.625, {1, 2, 6}},
                    ShareCase{"LargestAlwaysEvenBeyondTheShare", {Sized("big", 90 * kMiB), Sized("b", 10 * kMiB)}, 2, 0.5, {0}},
                    ShareCase{"FoldersAreNeverChosen", {Sized("d/", 0), Sized("big", 8 * kMiB), Sized("e/", 0)}, 2, 1.0, {1}}),
    [](const testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.name); });

// The scheme itself, with work that records where it ran.
struct Sides {
    std::mutex lock;
    std::map<std::size_t, std::thread::id> threadOf;
    std::vector<std::size_t> order[2];  // by side: this thread, the second
    void Record(std::size_t i, bool onSecond) {
        const std::lock_guard<std::mutex> hold(lock);
        EXPECT_TRUE(threadOf.emplace(i, std::this_thread::get_id()).second) << i << " twice";
        order[onSecond].push_back(i);
    }
};

// A thread type for which no thread is to be had.
struct NoThread {
    explicit NoThread(std::function<void()>) {}
    explicit operator bool() const { return false; }
    bool Wait(unsigned) const { return true; }
};

TEST(RunOnTwoThreads, EveryItemOnceTheChosenOnesOnTheOtherThreadEachSideInOrder) {
    Sides run;
    zip::RunOnTwoThreads<zip::PortableThread>(
        6, {1, 4}, [&](std::size_t i, bool onSecond, const zip::StopSignal&) { run.Record(i, onSecond); }, [] {});
    ASSERT_EQ(run.threadOf.size(), 6u);
    EXPECT_EQ(run.order[0], (std::vector<std::size_t>{0, 2, 3, 5}));
    EXPECT_EQ(run.order[1], (std::vector<std::size_t>{1, 4}));
    const auto self = std::this_thread::get_id();
    for (std::size_t i : run.order[0]) EXPECT_EQ(run.threadOf[i], self) << i;
    for (std::size_t i : run.order[1]) EXPECT_NE(run.threadOf[i], self) << i;
}

TEST(RunOnTwoThreads, WithNothingChosenOrNoThreadToBeHadAllRunHereInOrder) {
    const auto all = std::vector<std::size_t>{0, 1, 2, 3};
    for (const bool threadAvailable : {true, false}) {
        Sides run;
        const auto work = [&](std::size_t i, bool onSecond, const zip::StopSignal&) {
            EXPECT_FALSE(onSecond);
            run.Record(i, onSecond);
        };
        if (threadAvailable) zip::RunOnTwoThreads<zip::PortableThread>(4, {}, work, [] {});
        else zip::RunOnTwoThreads<NoThread>(4, {1, 2}, work, [] {});
        EXPECT_EQ(run.order[0], all) << (threadAvailable ? "nothing chosen" : "no thread");
        for (const auto& [i, id] : run.threadOf) EXPECT_EQ(id, std::this_thread::get_id()) << i;
    }
}

// Waits up to ten seconds for `done`; false when it never came.
bool Await(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A failure on one side stops the other at its next check: the other side's first item
// waits for the stop signal (as a writer checks it between chunks), and its later items
// never run. The error comes out once both have stopped.
TEST(RunOnTwoThreads, AFailureOnEitherSideStopsTheOtherAndIsThrownOnceBothHaveStopped) {
    for (const bool secondFails : {false, true}) {
        SCOPED_TRACE(secondFails ? "the second thread fails" : "this thread fails");
        std::atomic<bool> stopSeen{false}, otherStarted{false}, otherFinished{false};
        std::vector<std::size_t> ran[2];
        try {
            zip::RunOnTwoThreads<zip::PortableThread>(
                6, {1, 3, 5},
                [&](std::size_t i, bool onSecond, const zip::StopSignal& stop) {
                    ran[onSecond].push_back(i);
                    if (onSecond == secondFails) {
                        Await([&] { return otherStarted.load(); });  // the other side is at work
                        throw std::runtime_error(onSecond ? "second" : "this");
                    }
                    otherStarted = true;
                    struct Finish {
                        std::atomic<bool>& flag;
                        ~Finish() { flag = true; }
                    } finish{otherFinished};
                    stopSeen = Await([&] {
                        try {
                            stop.Check();
                            return false;
                        } catch (const zip::Stopped&) {
                            return true;
                        }
                    });
                    stop.Check();
                },
                [] {});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), secondFails ? "second" : "this");
            EXPECT_TRUE(otherFinished) << "thrown before the other side stopped";
        }
        EXPECT_TRUE(stopSeen) << "the other side was never told to stop";
        EXPECT_EQ(ran[secondFails].size(), 1u) << "the failing side went on";
        EXPECT_EQ(ran[!secondFails].size(), 1u) << "the other side went on after the stop";
    }
}

TEST(RunOnTwoThreads, WhenBothFailThisThreadsErrorIsThrown) {
    std::atomic<int> failed{0};
    try {
        zip::RunOnTwoThreads<zip::PortableThread>(
            2, {1},
            [&](std::size_t, bool onSecond, const zip::StopSignal&) {
                ++failed;
                Await([&] { return failed == 2; });  // both fail, in either order
                throw std::runtime_error(onSecond ? "second" : "this");
            },
            [] {});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "this");
    }
}

// The window keeps answering: while the second thread still works, this thread is told
// that it waits, after its own failure as well as after its own work.
TEST(RunOnTwoThreads, WaitingIsToldWhileTheSecondThreadWorksAfterAFailureHereToo) {
    for (const bool ownFails : {false, true}) {
        SCOPED_TRACE(ownFails ? "after a failure here" : "after the work here");
        std::atomic<int> waits{0};
        std::atomic<bool> secondStarted{false};
        bool toldWhileWorking = false;
        try {
            zip::RunOnTwoThreads<zip::PortableThread>(
                2, {1},
                [&](std::size_t, bool onSecond, const zip::StopSignal&) {
                    if (onSecond) {
                        secondStarted = true;
                        toldWhileWorking = Await([&] { return waits >= 3; });
                    } else if (ownFails && Await([&] { return secondStarted.load(); })) {
                        throw std::runtime_error("this");
                    }
                },
                [&] { ++waits; });
            EXPECT_FALSE(ownFails) << "no error";
        } catch (const std::runtime_error&) {
            EXPECT_TRUE(ownFails);
        }
        EXPECT_TRUE(toldWhileWorking);
    }
}

}  // namespace

// The two-thread extraction plan: which entry gets the second thread, and that every entry
// is done once, on the thread it was given, with errors of either thread reported.
#include "updater/platform/zip/zip_parallel.h"

#include <gtest/gtest.h>

#include <atomic>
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

std::vector<zip::Entry> Entries() { return {Sized("a", 1), Sized("big", 64 * kMiB), Sized("c", 2), Sized("d", 3)}; }

TEST(ExtractOnTwoThreads, EveryEntryOnceTheChosenOneApartWithItsOwnBuffer) {
    const std::vector<zip::Entry> entries = Entries();
    const auto self = std::this_thread::get_id();
    std::mutex lock;
    std::map<std::string, std::thread::id> threadOf;
    std::map<std::string, const std::uint8_t*> bufferOf;
    std::vector<std::string> callerOrder;
    zip::ExtractOnTwoThreads(entries, 1, 4096, [&](const zip::Entry& e, std::vector<std::uint8_t>& buffer) {
        EXPECT_EQ(buffer.size(), 4096u);
        const std::lock_guard<std::mutex> hold(lock);
        EXPECT_TRUE(threadOf.emplace(e.name, std::this_thread::get_id()).second) << e.name << " twice";
        bufferOf[e.name] = buffer.data();
        if (std::this_thread::get_id() == self) callerOrder.push_back(e.name);
    });
    ASSERT_EQ(threadOf.size(), 4u);
    EXPECT_NE(threadOf["big"], self);
    EXPECT_EQ(callerOrder, (std::vector<std::string>{"a", "c", "d"})) << "archive order on the calling thread";
    EXPECT_NE(bufferOf["big"], bufferOf["a"]) << "the threads share a buffer";
}

TEST(ExtractOnTwoThreads, WithoutASecondEntryAllRunInOrderHere) {
    const auto self = std::this_thread::get_id();
    std::vector<std::string> order;
    zip::ExtractOnTwoThreads(Entries(), std::nullopt, 16, [&](const zip::Entry& e, std::vector<std::uint8_t>&) {
        EXPECT_EQ(std::this_thread::get_id(), self);
        order.push_back(e.name);
    });
    EXPECT_EQ(order, (std::vector<std::string>{"a", "big", "c", "d"}));
}

// Either thread's failure reaches the caller, and only after both have stopped.
TEST(ExtractOnTwoThreads, ErrorsOfEitherThreadAreThrownAfterBothFinish) {
    for (const std::string failing : {"big", "c"}) {
        std::atomic<int> done{0};
        try {
            zip::ExtractOnTwoThreads(Entries(), 1, 16, [&](const zip::Entry& e, std::vector<std::uint8_t>&) {
                if (e.name == failing) throw zip::Error("broken " + e.name);
                ++done;
            });
            ADD_FAILURE() << "no error for " << failing;
        } catch (const zip::Error& e) {
            EXPECT_EQ(std::string(e.what()), "broken " + failing);
        }
        // The calling thread stops at its first error; the other thread always completes.
        EXPECT_EQ(done.load(), failing == "big" ? 3 : 2) << failing;
    }
}

}  // namespace

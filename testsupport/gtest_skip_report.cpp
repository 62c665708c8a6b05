// Compiled into every test program: a skipped case is counted, never passed. googletest
// ends a run whose cases all skipped with 0, which ctest would call a pass, and prints a
// skip's reason among the case's output, where nobody reads it.
//  - Each skipped case prints one line, "SKIPPED: Suite.Case: reason", which
//    scripts/test.sh collects from every lane and lists at the end of a run.
//  - A program of which every case that ran was skipped, and none failed, exits with 77,
//    which ctest counts as skipped (SKIP_RETURN_CODE, set on every test directory's tests
//    by ardvane_count_skips in the top CMakeLists.txt).
// The exit code is set once main has returned (the result printer and the XML report end
// the run after this listener), by a handler registered as the program starts: the static
// objects made after it are still destroyed before it ends the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kSkippedExitCode = 77;
bool everyCaseSkipped = false;

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.empty() ? "no reason given" : text;
}

class SkipReport : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override {
        const testing::TestResult& result = *info.result();
        if (!result.Skipped()) return;
        std::string reason;
        for (int i = 0; i < result.total_part_count(); ++i)
            if (result.GetTestPartResult(i).skipped()) reason = result.GetTestPartResult(i).message();
        std::printf("SKIPPED: %s.%s: %s\n", info.test_suite_name(), info.name(), OneLine(reason).c_str());
        std::fflush(stdout);
    }
    void OnTestProgramEnd(const testing::UnitTest& unitTest) override {
        everyCaseSkipped =
            unitTest.test_to_run_count() > 0 && unitTest.skipped_test_count() == unitTest.test_to_run_count() && unitTest.Passed();
    }
};

void ExitAsSkipped() {
    if (!everyCaseSkipped) return;
    std::fflush(nullptr);
    std::_Exit(kSkippedExitCode);
}

[[maybe_unused]] const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SkipReport);
    std::atexit(ExitAsSkipped);
    return true;
}();

}  // namespace

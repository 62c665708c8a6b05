// Compiled into every test program: a run whose filter selects no test fails instead of
// passing with "0 tests", so a renamed or removed case cannot silently stop running.
// (googletest sets up no environment when nothing is selected, so this is a listener.)
#include <gtest/gtest.h>

namespace {

class RequiresTests : public testing::EmptyTestEventListener {
    void OnTestIterationStart(const testing::UnitTest& unitTest, int) override {
        if (unitTest.test_to_run_count() == 0) ADD_FAILURE() << "No test matched the filter; a run that tests nothing is a failure.";
    }
};

[[maybe_unused]] const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new RequiresTests);
    return true;
}();

}  // namespace

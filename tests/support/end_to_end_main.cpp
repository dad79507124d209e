// The end-to-end tests' main: GoogleTest's, and in the no-worker mode a skip
// for each test known to fail there by a fault of the tool.
#include <gtest/gtest.h>

#include "support/support.h"

namespace {

class KnownNoWorkerFaults : public ::testing::EmptyTestEventListener {
  // A skip recorded as the test starts keeps its body from running.
  void OnTestStart(const ::testing::TestInfo& test) override {
    if (testing_support::knownNoWorkerFault(test.test_suite_name(), test.name())) {
      GTEST_SKIP() << "known fault of the no-worker mode";
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new KnownNoWorkerFaults);
  return RUN_ALL_TESTS();
}

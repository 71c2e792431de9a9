// Every window test starts with the pointer parked where no window of a test
// reaches, whatever the test before it in the process left: a pointer left on
// a toast would hold the stack, one left on a control would hover it.
#include <gtest/gtest.h>

#include "tests/gui/window/DisplayConnection.h"
#include "tests/support/PrivateDisplay.h"

namespace {

class ParkPointerAtEachStart : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    if (varnel::test::usePrivateDisplay()) varnel::test::parkPointer();
  }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ParkPointerAtEachStart);
  return true;
}();

}  // namespace

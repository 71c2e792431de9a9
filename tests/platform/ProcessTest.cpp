/*
 * Runs small system programs through runProcess to check argument passing, exit codes and the
 * output limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Process.h"

namespace qz::varnelcore::tools::remote::platform {
namespace {

TEST(Process, ArgumentsReachTheProgramUninterpreted) {
  // printf reuses its format for each argument, so the bars show where one ends.
  const auto r = runProcess({"printf", "%s|", "a b", "$HOME", "; echo x", "*"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(r->output, "a b|$HOME|; echo x|*|");
}

TEST(Process, ExitCodeSignalAndMissingProgram) {
  EXPECT_EQ(runProcess({"false"})->exitCode, 1);
  // The shell kills itself with signal 9, reported as 128 + 9 = 137.
  EXPECT_EQ(runProcess({"sh", "-c", "kill -9 $$"})->exitCode, 128 + 9);
  EXPECT_FALSE(runProcess({"varnel-no-such-program"}).has_value());
  EXPECT_FALSE(runProcess({}).has_value());
}

TEST(Process, OutputIsCappedButDrained) {
  // 100000 bytes exceed the usual Linux pipe capacity of 65536, so head can finish only if reading
  // continues past the cap.
  const auto r = runProcess({"head", "-c", "100000", "/dev/zero"}, 10);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exitCode, 0);  // the child was not blocked on a full pipe
  EXPECT_EQ(r->output.size(), 10u);
}

}  // namespace
}  // namespace qz::varnelcore::tools::remote::platform

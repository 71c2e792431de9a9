// What the user must act on is said on standard error, once per setting and
// value, with the value as the user can read it back whatever bytes it holds.
#include <gtest/gtest.h>

#include <string>

#include "platform/UserNotice.h"

namespace qz::varnelcore::tools::remote::platform {
namespace {

TEST(UserNotice, ARefusedValueIsSaidOnceAndReadable) {
  testing::internal::CaptureStderr();
  for (int reads = 0; reads < 2; ++reads)
    tellRefusedSetting("VARNEL_NOTICE_TEST", "a\x1b[2J\"b\\", "is not a test value", "the default stands");
  tellRefusedSetting("VARNEL_NOTICE_TEST", "other", "is not a test value", "the default stands");
  tellUser("a key of its own", "a notice of its own");
  tellUser("a key of its own", "said under that key before");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "varnel: VARNEL_NOTICE_TEST=\"a\\x1b[2J\\x22b\\x5c\" is not a test value: the default stands.\n"
            "varnel: VARNEL_NOTICE_TEST=\"other\" is not a test value: the default stands.\n"
            "varnel: a notice of its own\n");
}

}  // namespace
}  // namespace qz::varnelcore::tools::remote::platform

// LP_NUM_THREADS as the program leaves it for Mesa: a thread count the user
// chose stands; unset, empty or anything Mesa would not read as the count it
// says becomes 0 (no rasterizer threads), and a replaced value is logged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/SoftwareRenderer.h"

namespace qz::varnelcore::tools::remote::platform {
namespace {

// Puts the caller's LP_NUM_THREADS back, whatever a case left.
class KeptVariable {
 public:
  KeptVariable() {
    if (const char* v = std::getenv(kName)) kept_ = v;
  }
  ~KeptVariable() {
    if (kept_) ::setenv(kName, kept_->c_str(), 1);
    else ::unsetenv(kName);
  }
  static constexpr const char* kName = "LP_NUM_THREADS";

 private:
  std::optional<std::string> kept_;
};

TEST(SoftwareRenderer, AThreadCountTheUserChoseStandsAnythingElseBecomesZero) {
  const struct {
    std::optional<std::string> value;  // none: unset
    std::string after;
    bool logged;
  } cases[] = {
      {std::nullopt, "0", false},
      {"", "0", true},       // Mesa: no digits, a thread per core
      {"abc", "0", true},    // the same
      {"-1", "0", true},     // Mesa: as many threads as it allows
      {"4x", "0", true},     // Mesa reads 4; not what was written
      {"0x2", "0", true},    // Mesa reads hex; not a plain count
      {"010", "0", true},    // Mesa reads octal 8
      {" 3", "0", true},
      {"0", "0", false},
      {"3", "3", false},
      {"16", "16", false},
  };
  const KeptVariable kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : std::string("unset"));
    if (c.value) ::setenv(KeptVariable::kName, c.value->c_str(), 1);
    else ::unsetenv(KeptVariable::kName);
    const bool chosen = c.value && c.after == *c.value && !c.logged;
    testing::internal::CaptureStderr();
    EXPECT_EQ(keepSoftwareRasterizerOnTheCallingThread(), !chosen);
    const std::string log = testing::internal::GetCapturedStderr();
    const char* now = std::getenv(KeptVariable::kName);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(std::string(now), c.after);
    if (c.logged) {
      EXPECT_NE(log.find("LP_NUM_THREADS=\"" + *c.value + "\""), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

}  // namespace
}  // namespace qz::varnelcore::tools::remote::platform

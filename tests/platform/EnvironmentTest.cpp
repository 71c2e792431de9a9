/*
 * Checks how the platform layer reads the working directory and the display scale. The scale tests
 * go from the two parsers, which take plain text, to displayDpiScale, which reads the process
 * environment and falls back to 1.0. That last test changes variables shared by the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Environment.h"

namespace qz::varnelcore::tools::remote::platform {
namespace {

TEST(Environment, CurrentWorkingDirectoryHasNoTrailingSeparator) {
  const std::string cwd = currentWorkingDirectory();
  EXPECT_EQ(std::filesystem::path(cwd), std::filesystem::current_path());
  // The root directory is the one path that is itself a separator.
  if (cwd != "/") {
    EXPECT_NE(cwd.back(), '/');
  }
}

TEST(Environment, DpiScaleOverrideParsing) {
  struct Case {
    const char* text;
    std::optional<float> scale;
  };
  // Both limits are accepted: 0.5 and 8 pass, 0.4 and 9 do not. Spaces around the number are
  // tolerated, other trailing text is not.
  const std::vector<Case> cases = {
      {"1.5", 1.5f}, {" 2 ", 2.0f}, {"0.5", 0.5f}, {"8", 8.0f},
      {"0.4", std::nullopt}, {"9", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt},
      {"1.5x", std::nullopt}, {"nan", std::nullopt}, {"-1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDpiScaleOverride(c.text), c.scale);
  }
}

TEST(Environment, XftDpiFromResourceDatabase) {
  // The scale is the dpi over 96, so 144 gives 1.5.
  EXPECT_EQ(xftDpiScaleFromResources("Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n"), 1.5f);
  EXPECT_EQ(xftDpiScaleFromResources("Xft.dpi: 96"), 1.0f);
  EXPECT_EQ(xftDpiScaleFromResources("Xcursor.size:\t24\n"), std::nullopt);
  // The key must match whole, not just as a prefix.
  EXPECT_EQ(xftDpiScaleFromResources("Xft.dpix:\t144\n"), std::nullopt);
  EXPECT_EQ(xftDpiScaleFromResources("Xft.dpi:\tbig\n"), std::nullopt);
  EXPECT_EQ(xftDpiScaleFromResources(""), std::nullopt);
}

TEST(Environment, DisplayDpiScaleOverrideAndDefault) {
  ::setenv("VARNEL_DPI_SCALE", "1.25", 1);
  EXPECT_EQ(displayDpiScale(), 1.25f);
  const char* display = std::getenv("DISPLAY");
  // Copied because changing the environment may invalidate the pointer from getenv; afterwards
  // that pointer serves only as a was-set flag.
  const std::string saved = display ? display : "";
  ::setenv("VARNEL_DPI_SCALE", "garbage", 1);
  ::unsetenv("DISPLAY");
  testing::internal::CaptureStderr();
  EXPECT_EQ(displayDpiScale(), 1.0f);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("VARNEL_DPI_SCALE=\"garbage\" is not a number from 0.5 to 8"),
            std::string::npos);
  ::unsetenv("VARNEL_DPI_SCALE");
  if (display) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace qz::varnelcore::tools::remote::platform

// Front-end rules that need no window: frame pacing, font size by DPI, the
// theme table, the test hooks read from the environment and the X server's
// event times on our clock.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "gui/frontend/FramePacing.h"
#include "gui/frontend/TestHooks.h"
#include "gui/frontend/Theme.h"
#include "gui/frontend/X11PressTimes.h"

namespace {

using namespace qz::varnelcore::tools::remote::gui;

TEST(FramePacing, FramesShorterThanEightMsSleepTheRest) {
  const struct {
    std::int64_t elapsedNs, sleepMs;
  } cases[] = {{0, 8}, {3'000'000, 5}, {7'999'999, 1}, {8'000'000, 0}, {9'000'000, 0}, {-5, 8}};
  for (const auto& c : cases) EXPECT_EQ(frameSleepMs(c.elapsedNs), c.sleepMs) << c.elapsedNs;
}

TEST(FramePacing, FontSizeIsTheNearestPixelOf14TimesTheScale) {
  EXPECT_EQ(guiFontPixels(1.0f), 14.0f);
  EXPECT_EQ(guiFontPixels(1.25f), 18.0f);  // 17.5 goes up
  EXPECT_EQ(guiFontPixels(1.5f), 21.0f);
  EXPECT_EQ(guiFontPixels(2.0f), 28.0f);
}

// Events read late (a slow frame) or at once, with the server's clock equal
// to ours in milliseconds (a local X server) or far off and wrapping past
// 2^32 between them: a press read 0.6 s after it was made is placed where
// it was made, off by no more than the quickest delivery seen (2 ms).
TEST(ServerTimeMap, PressesArePlacedWhenTheyWereMade) {
  const std::uint32_t offsets[] = {0u, 0xFFFFFF00u - 1000000u};
  for (const std::uint32_t offset : offsets) {
    SCOPED_TRACE(offset);
    const auto stamp = [offset](double seconds) { return std::uint32_t(std::uint32_t(seconds * 1000.0 + 0.5) + offset); };
    ServerTimeMap clock;
    // A lone event read late: as read, no earlier than that.
    clock.seen(stamp(1000.0), 1000.9);
    EXPECT_DOUBLE_EQ(clock.happenedAt(stamp(1000.0), 1000.9), 1000.9);
    clock.seen(stamp(1000.5), 1000.502);  // a motion read at once
    clock.seen(stamp(1000.3), 1000.9);    // the press, read with a slow frame's start
    EXPECT_NEAR(clock.happenedAt(stamp(1000.3), 1000.9), 1000.302, 1e-9);
    // Never after it was read.
    EXPECT_DOUBLE_EQ(clock.happenedAt(stamp(1001.0), 1000.95), 1000.95);
  }
}

TEST(Themes, TableHoldsLightAndDarkAndTheDefault) {
  ASSERT_EQ(themeNames(), (std::vector<std::string>{"light", "dark"}));
  const Theme* light = findTheme("light");
  const Theme* dark = findTheme("dark");
  ASSERT_TRUE(light && dark);
  EXPECT_EQ(light->background, 0xFFE0E0E0u);
  EXPECT_EQ(dark->background, 0x00000000u);
  EXPECT_EQ(dark->keyFrames, 0xFFFEDE06u);
  EXPECT_FLOAT_EQ(dark->heightColoring1, 0.6f);
  EXPECT_FLOAT_EQ(light->connectionWidth2, 5.0f);
  Theme expected = *light;
  expected.background = 0xFF7F7F7F;
  EXPECT_EQ(defaultTheme(), expected);
  EXPECT_EQ(findTheme("Dark"), nullptr);
}

TEST(Themes, ApplyingAThemeStampsTheOptionsAndUnknownNamesGiveDark) {
  RenderingOptions options;
  EXPECT_EQ(options.themeName, "dark");
  EXPECT_EQ(options.currentTheme, defaultTheme());
  const auto before = options.changeStamp;
  applyTheme(options, "light");
  EXPECT_EQ(options.selectedTheme, *findTheme("light"));
  EXPECT_EQ(options.themeName, "light");
  EXPECT_GT(options.changeStamp, before);
  applyTheme(options, "solarized");
  EXPECT_EQ(options.selectedTheme, *findTheme("dark"));
  EXPECT_EQ(options.themeName, "dark");
}

TEST(Themes, NamesHashWithFnv1a64) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(TestHooks, ReadFromTheEnvironmentWithDefaultsForBadValues) {
  std::map<std::string, std::string> env;
  auto lookup = [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  TestHooks none = TestHooks::from(lookup);
  EXPECT_TRUE(none.screenshotPath.empty());
  EXPECT_FALSE(none.exitAfterMs);

  env = {{"VARNEL_SCREENSHOT", "/tmp/s.png"}, {"VARNEL_SCREENSHOT_AFTER_MS", "2500"},
         {"VARNEL_EXIT_AFTER_MS", "4000"}};
  TestHooks all = TestHooks::from(lookup);
  EXPECT_EQ(all.screenshotPath, "/tmp/s.png");
  EXPECT_EQ(all.screenshotAfterMs, 2500);
  EXPECT_EQ(all.exitAfterMs, 4000);

  env = {{"VARNEL_SCREENSHOT_AFTER_MS", "soon"}, {"VARNEL_EXIT_AFTER_MS", "-3"}};
  testing::internal::CaptureStderr();
  TestHooks bad = TestHooks::from(lookup);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bad.screenshotAfterMs, 1000);
  EXPECT_FALSE(bad.exitAfterMs);
  // Each refused value is said, with what is done instead.
  EXPECT_NE(said.find("VARNEL_SCREENSHOT_AFTER_MS=\"soon\" is not a whole number of milliseconds: the screenshot is "
                      "taken 1000 ms after the start."),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("VARNEL_EXIT_AFTER_MS=\"-3\" is not a whole number of milliseconds: the program runs until its "
                      "window is closed."),
            std::string::npos)
      << said;
  EXPECT_FALSE(parseMilliseconds("12ms"));
  EXPECT_FALSE(parseMilliseconds(""));
}

}  // namespace

// The rendering options menu and the language menu as item lists: what is
// listed in the 2D and 3D display modes, what a click changes, which
// language item is marked, and the command answers that raise a toast.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/windows/CommandPopups.h"
#include "gui/windows/RenderingSettingPopups.h"
#include "i18n/Translator.h"
#include "remote/controller/AsyncCommand.h"
#include "remote/app/AppOptions.h"
#include "tests/support/TestPaths.h"

namespace {

namespace ui = norg::robot_platforms::tarnwell::gui::ui;
using Kind = ui::OptionsMenuItem::Kind;
using qz::varnelcore::tools::remote::AppOptions;
using qz::varnelcore::tools::remote::gui::RenderingOptions;

// Drops headings and separators so the expected lists hold only entries a user can pick, in menu
// order.
std::vector<std::string> clickable(const std::vector<ui::OptionsMenuItem>& items) {
  std::vector<std::string> keys;
  for (const auto& item : items)
    if (item.kind != Kind::Heading && item.kind != Kind::Separator) keys.push_back(item.key);
  return keys;
}

TEST(RenderingOptionsMenu, TwoDListsTheModesAndTheScanSwitchThreeDAlsoThemesAndNineSwitches) {
  RenderingOptions o;
  // Mode 1 is the 2D map and 0 the 3D map. Theme names are taken from themeNames(), so adding a
  // theme needs no change here, but adding or reordering a switch does.
  o.mapDisplayMode = 1;
  EXPECT_EQ(clickable(ui::renderingOptionItems(o)), (std::vector<std::string>{"3D Map", "2D Map", "Show LIDAR Scan"}));
  o.mapDisplayMode = 0;
  std::vector<std::string> expected = {"3D Map", "2D Map"};
  for (const std::string& theme : qz::varnelcore::tools::remote::gui::themeNames()) expected.push_back(theme);
  for (const char* s : {"Show Unmatched Keypoints", "Show Frame Connections", "Show Map Points", "Show Key Frames",
                        "Show LIDAR Scan", "Show CoMap", "Show Trajectory", "Show Inactive Map Points",
                        "Coloring Map Point by Height"})
    expected.push_back(s);
  EXPECT_EQ(clickable(ui::renderingOptionItems(o)), expected);
}

TEST(RenderingOptionsMenu, EveryClickChangesTheStampSwitchesToggleOnce) {
  RenderingOptions o;
  // The list is built once, before any click, so each mark shows the state at that time. That
  // holds for the whole loop only if a click changes no switch but its own. The default options
  // must be in 3D, since the 2D menu lists a single switch.
  for (const ui::OptionsMenuItem& item : ui::renderingOptionItems(o)) {
    if (item.kind != Kind::Switch) continue;
    // The item holds a pointer to the option's member. The dot binds tighter than the
    // pointer-to-member operator, so this reads item.toggle first and then that field of the
    // options.
    const std::uint8_t before = o.*item.toggle;
    EXPECT_EQ(item.marked, before != 0) << item.key;
    const auto stamp = o.changeStamp;
    ui::applyOptionsMenuItem(o, item);
    // A switch is a byte, not a bool: any nonzero value counts as on and turns to 0, and 0 turns
    // to exactly 1.
    EXPECT_EQ(o.*item.toggle, before ? 0 : 1) << item.key;
    EXPECT_NE(o.changeStamp, stamp) << item.key;
  }
  // "3D Map" while already in 3D still marks the options changed.
  const auto items = ui::renderingOptionItems(o);
  // Index 0 is not clickable, so the modes start at index 1. The assertion stops the test if the
  // layout shifts, before the indexed clicks below act on the wrong items.
  ASSERT_EQ(items[1].key, "3D Map");
  EXPECT_TRUE(items[1].marked);
  const auto stamp = o.changeStamp;
  ui::applyOptionsMenuItem(o, items[1]);
  EXPECT_NE(o.changeStamp, stamp);
  EXPECT_EQ(o.mapDisplayMode, 0u);
  // From here the options are in 2D while the list still dates from 3D. That is needed below,
  // because a list built now would contain no theme items.
  ui::applyOptionsMenuItem(o, items[2]);
  EXPECT_EQ(o.mapDisplayMode, 1u);
  // A theme item applies its theme.
  for (const auto& item : items)
    if (item.kind == Kind::Theme && item.key != o.themeName) {
      ui::applyOptionsMenuItem(o, item);
      EXPECT_EQ(o.themeName, item.key);
      break;
    }
}

class LanguageMenu : public ::testing::Test {
 protected:
  // Loads the real locale files and installs the translator globally, since the menu functions
  // take none as an argument. The detected locale is fixed to zh-CN so the results do not depend
  // on the machine's language. If loading fails, the fatal assertion skips the test body, but
  // TearDown still runs.
  void SetUp() override {
    i18n::TranslatorOptions options;
    options.localesDir = (varnel::test::sourceDir() / "media/locales").string() + "/";
    translator_ = std::make_shared<i18n::Translator>(options);
    ASSERT_TRUE(translator_->loadLocales());
    translator_->setDetectedLocale("zh-CN");
    i18n::setTranslator(translator_);
  }
  // Clears the global translator so later tests in the same process do not inherit this one.
  void TearDown() override { i18n::setTranslator(nullptr); }
  std::shared_ptr<i18n::Translator> translator_;
};

TEST_F(LanguageMenu, AutoDetectNamesTheDetectedLocaleEachLocaleItsOwnNameMarksFollowTheChoice) {
  AppOptions app;
  app.localeAutoDetect = true;
  auto items = ui::languageItems(app);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "Auto Detect (简体中文)") << "the detected locale in its own language";
  EXPECT_EQ(items[1].label, "English");
  EXPECT_EQ(items[2].label, "简体中文");
  // The marks are bools added as integers: exactly one item may be marked, although zh-CN is both
  // detected and listed as its own item.
  EXPECT_EQ(items[0].marked + items[1].marked + items[2].marked, 1);
  EXPECT_TRUE(items[0].marked);

  ui::applyLanguageItem(app, items[1]);
  EXPECT_FALSE(app.localeAutoDetect);
  EXPECT_EQ(app.locale, "en-US");
  // Marks are fixed when the list is built, so it has to be built again after each choice.
  items = ui::languageItems(app);
  EXPECT_FALSE(items[0].marked);
  EXPECT_TRUE(items[1].marked);
  EXPECT_FALSE(items[2].marked);
  EXPECT_EQ(items[2].label, "简体中文");  // own name whatever the current locale

  // Returning to auto detect must also switch the translator back from en-US to the detected
  // locale, not just set the flag.
  ui::applyLanguageItem(app, items[0]);
  EXPECT_TRUE(app.localeAutoDetect);
  EXPECT_EQ(translator_->currentLocale(), "zh-CN");
  items = ui::languageItems(app);
  EXPECT_TRUE(items[0].marked);
  EXPECT_FALSE(items[2].marked);  // auto detect on: the active locale is not marked
}

// The controller's own codes are said in words; a code the device answered
// with keeps its number, even one the controller also uses.
TEST_F(LanguageMenu, CommandAnswersThatRaiseAToast) {
  using qz::varnelcore::tools::remote::AsyncCommandResp;
  namespace result = qz::varnelcore::tools::remote::command_result;
  // The flag decides before the code does. Code 4 from the controller reads "not connected", but
  // from the device it reads "(code 4)". Zero is silent from either side, cancellation only from
  // the controller, and a controller code without wording of its own, such as 9, falls back to the
  // number.
  const struct {
    std::int32_t code;
    bool byDevice;
    const char* english;
    const char* chinese;
  } cases[] = {
      {0, true, "", ""},
      {0, false, "", ""},
      {result::kCancelled, false, "", ""},  // cancelled by the user's right-click or a disconnect
      {result::kNotConnected, false, "Pure Localization Mode failed: the device is not connected",
       "纯定位模式 失败：设备未连接"},
      {result::kNoReply, false,
       "Pure Localization Mode: the device did not answer within 5 s; it may still carry the command out",
       "纯定位模式：设备在 5 秒内没有应答；它可能仍会执行该命令"},
      {result::kNotConnected, true, "Pure Localization Mode failed (code 4)", "纯定位模式 失败（代码 4）"},
      {result::kCancelled, true, "Pure Localization Mode failed (code 6)", "纯定位模式 失败（代码 6）"},
      {result::kNoReply, true, "Pure Localization Mode failed (code 1)", "纯定位模式 失败（代码 1）"},
      {-3, true, "Pure Localization Mode failed (code -3)", "纯定位模式 失败（代码 -3）"},
      // An error reply is the device's answer, with no code of its own.
      {result::kErrorReply, false, "Pure Localization Mode failed: the device answered with an error",
       "纯定位模式 失败：设备返回了错误"},
      {result::kErrorReply, true, "Pure Localization Mode failed (code 7)", "纯定位模式 失败（代码 7）"},
      {9, false, "Pure Localization Mode failed (code 9)", "纯定位模式 失败（代码 9）"},
  };
  // Every expected text names Pure Localization Mode, so the test relies on that command being the
  // first entry.
  const ui::DeviceCommandEntry& entry = ui::deviceCommandEntries()[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.byDevice ? " from the device" : " from the controller"));
    AsyncCommandResp answer;
    answer.resultCode = c.code;
    answer.deviceAnswered = c.byDevice;
    // The same answer is worded twice with only the locale changed in between, so the text must be
    // looked up at each call and not kept from the first.
    ASSERT_TRUE(translator_->setLocale("en-US"));
    EXPECT_EQ(ui::commandFailureText(entry, answer), c.english);
    ASSERT_TRUE(translator_->setLocale("zh-CN"));
    EXPECT_EQ(ui::commandFailureText(entry, answer), c.chinese);
  }
}

}  // namespace

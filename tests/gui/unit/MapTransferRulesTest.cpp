/*
 * Checks how a map transfer's session kind and progress byte become one line of text. The kind
 * gives an operation key, and the progress text combines a template, that name and the byte scaled
 * to percent. A template is used as a number format only if it holds exactly one plain
 * floating-point conversion; otherwise it is shown literally with the number appended. The last
 * test runs the templates in the locale files through the same path, so a translation that breaks
 * the format fails here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui/windows/MapTransferRules.h"
#include "i18n/FloatFormat.h"
#include "tests/support/TestPaths.h"

namespace norg::robot_platforms::tarnwell::gui::ui {
namespace {

TEST(MapTransferRules, OperationNameOfEachSessionKind) {
  EXPECT_EQ(transferOperationKey(0), "Downloading");
  EXPECT_EQ(transferOperationKey(1), "Uploading");
  for (int kind : {-1, 2, 7, 255}) EXPECT_EQ(transferOperationKey(kind), "") << kind;
}

TEST(MapTransferRules, ProgressTextFromTheCatalogueTemplate) {
  struct Case {
    std::uint8_t progress;
    const char* name;
    const char* expected;
  } cases[] = {
      {0, "Downloading", "Downloading: 0.0%"},
      {128, "Uploading", "Uploading: 50.2%"},
      {255, "Downloading", "Downloading: 100.0%"},
      {255, "", ": 100.0%"},                   // unknown kind: empty name
      {64, "50%s %n", "50%s %n: 25.1%"},       // a name with '%' is never a format
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transferProgressText("{{ opname }}: %.1f%%", c.name, c.progress), c.expected) << int(c.progress);
  }
  EXPECT_EQ(transferProgressText("%5.2e {{ opname }}", "x", 255), "1.00e+02 x");
  EXPECT_EQ(transferProgressText("{{ opname }}进度：%.1f%%", "下载", 128), "下载进度：50.2%");
}

// In the fallback the name is still filled in, then a space and the number with one decimal
// follow. Percent signs stay as written, even a doubled one, because nothing is formatted. An
// empty template thus leaves just the space and the number.
TEST(MapTransferRules, UnsafeTemplatesAreShownAsPlainText) {
  struct Case {
    const char* templ;
    const char* expected;
  } cases[] = {
      {"{{ opname }} %s", "Up %s 50.2"},
      {"%n{{ opname }}", "%nUp 50.2"},
      {"%d done", "%d done 50.2"},
      {"%f of %f", "%f of %f 50.2"},
      {"%.1f%% %", "%.1f%% % 50.2"},          // trailing lone '%'
      {"%*f", "%*f 50.2"},                    // width from an argument
      {"%999999f", "%999999f 50.2"},          // huge width
      {"%Lf", "%Lf 50.2"},                    // long double argument
      {"no number", "no number 50.2"},
      {"", " 50.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(transferProgressText(c.templ, "Up", 128), c.expected) << c.templ;
}

// Every shipped catalogue's template is accepted as a number format.
TEST(MapTransferRules, ShippedTemplatesFormatTheNumber) {
  const std::filesystem::path locales = varnel::test::sourceDir() / "media/locales";
  int seen = 0;
  for (const auto& dir : std::filesystem::directory_iterator(locales)) {
    std::ifstream in(dir.path() / "mapmgr_win.json");
    // A locale folder without this file is skipped; the count at the end keeps the test from
    // passing when too few files were read.
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const auto key = s.find("\"progress.msg\": \"");
    ASSERT_NE(key, std::string::npos) << dir.path();
    // 17 is the length of the search text including the opening quote of the value. The plain
    // search needs exactly one space after the colon and a value with no escaped quote.
    const auto start = key + 17;
    const std::string templ = s.substr(start, s.find('"', start) - start);
    const std::string out = transferProgressText(templ, "OP", 255);
    // The fallback text would also contain the number and the name, so these two checks alone
    // cannot tell whether the template was used as a format.
    EXPECT_NE(out.find("100.0"), std::string::npos) << templ;
    EXPECT_NE(out.find("OP"), std::string::npos) << templ;
    EXPECT_TRUE(i18n::isSingleFloatFormat(templ)) << templ;  // not the plain-text fallback
    ++seen;
  }
  EXPECT_GE(seen, 2);
}

}  // namespace
}  // namespace norg::robot_platforms::tarnwell::gui::ui

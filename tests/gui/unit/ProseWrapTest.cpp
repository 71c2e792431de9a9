// Where prose breaks: at spaces, line feeds and beside CJK characters; a
// number, a date or a path piece stays whole on one line unless it alone is
// wider than the line.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gui/windows/ProseWrap.h"

namespace {

namespace ui = norg::robot_platforms::tarnwell::gui::ui;

// One unit per character, two for a CJK one (three UTF-8 bytes here).
float measure(std::string_view s) {
  float width = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xE0) width += 2, i += 2;
    else width += 1;
  }
  return width;
}

struct Case {
  const char* name;
  const char* text;
  float width;
  std::vector<std::string> lines;
};

TEST(ProseWrap, BreaksOnlyBetweenWordsAndBesideCjk) {
  const Case cases[] = {
      {"a number moves whole to the next line", "Recorded 12.5/2000 frames", 12, {"Recorded", "12.5/2000", "frames"}},
      {"a number in brackets", "frames (12.5/2000)", 11, {"frames", "(12.5/2000)"}},
      {"a date among CJK", "已记录20/00/2000帧数据", 12, {"已记录", "20/00/2000帧", "数据"}},
      {"CJK breaks between characters", "地图已经保存", 6, {"地图已", "经保存"}},
      {"closing punctuation stays with its character", "数据，完成", 4, {"数", "据，", "完成"}},
      {"a closing quote never starts a line", "点击刷新”。", 8, {"点击刷", "新”。"}},
      {"an opening quote never ends a line", "先点击“刷新", 8, {"先点击", "“刷新"}},
      {"an opening bracket never ends a line", "数据库（已", 8, {"数据库", "（已"}},
      {"a path wider than the line is cut where it must", "/tmp/abcdefghij", 6, {"/tmp/a", "bcdefg", "hij"}},
      {"spaces at a break go", "one  two", 3, {"one", "two"}},
      {"line feeds keep their lines", "a\n\nb c", 10, {"a", "", "b c"}},
      {"short text stays one line", "Map saved", 20, {"Map saved"}},
      {"empty text is one empty line", "", 5, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (std::string_view line : ui::proseLines(c.text, c.width, measure)) {
      got.emplace_back(line);
      EXPECT_LE(measure(line), c.width) << line;
    }
    EXPECT_EQ(got, c.lines);
  }
}

// Broken UTF-8 neither reads past the text nor loses a byte.
TEST(ProseWrap, BrokenUtf8IsKept) {
  const std::string text = "ab\xE5\x9C cd\xF0";
  std::string joined;
  for (std::string_view line : ui::proseLines(text, 3, measure)) joined += line;
  EXPECT_EQ(joined, "ab\xE5\x9C" "cd\xF0");
}

}  // namespace

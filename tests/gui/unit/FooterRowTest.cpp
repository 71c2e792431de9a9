// A footer's pieces on the lines that fit its width, as low as they can be:
// one line where all fit, a filling bar taking the rest of its line (up to
// its most), a piece wider than the line alone on it, and the lowest
// breaking where the first fit would not be.
#include <gtest/gtest.h>

#include "gui/windows/FooterRow.h"

namespace {

namespace ui = norg::robot_platforms::tarnwell::gui::ui;

// Cancel, the words and the bar of a transfer, at display scale 1.
const ui::FooterPiece kCancel{60, 20}, kWords{180, 20}, kBar{42, 6, true, 400};

TEST(FooterRow, PiecesStandOnTheLowestLinesThatFit) {
  struct Case {
    const char* name;
    std::vector<ui::FooterPiece> pieces;
    float width;
    int lines;
    float height;
    std::vector<ui::FooterPlace> places;
  };
  const Case cases[] = {
      {"all on one line, the bar centred and taking the rest",
       {kCancel, kWords, kBar}, 320, 1, 20, {{0, 0, 60, 20}, {68, 0, 180, 20}, {256, 7, 64, 6}}},
      {"the bar no wider than its most",
       {kCancel, kWords, kBar}, 800, 1, 20, {{0, 0, 60, 20}, {68, 0, 180, 20}, {256, 7, 400, 6}}},
      {"no room for the bar's least: it takes the next line whole",
       {kCancel, kWords, kBar}, 280, 2, 30, {{0, 0, 60, 20}, {68, 0, 180, 20}, {0, 24, 280, 6}}},
      {"the words too wide beside Cancel: below it, the bar beside them",
       {kCancel, kWords, kBar}, 240, 2, 44, {{0, 0, 60, 20}, {0, 24, 180, 20}, {188, 31, 52, 6}}},
      {"a piece wider than the line: alone on it",
       {kCancel, kWords, kBar}, 100, 3, 54, {{0, 0, 60, 20}, {0, 24, 180, 20}, {0, 48, 100, 6}}},
      {"the lowest, not the first that fits: a thin bar alone above two buttons",
       {{100, 6, true, 0}, {50, 40}, {50, 40}}, 160, 2, 50, {{0, 0, 160, 6}, {0, 10, 50, 40}, {58, 10, 50, 40}}},
      {"none", {}, 300, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::FooterRows rows = ui::layOutFooter(c.pieces, c.width, 8, 4);
    EXPECT_EQ(rows.lines, c.lines);
    EXPECT_EQ(rows.height, c.height);
    ASSERT_EQ(rows.places.size(), c.places.size());
    for (std::size_t i = 0; i < c.places.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rows.places[i].x, c.places[i].x);
      EXPECT_EQ(rows.places[i].y, c.places[i].y);
      EXPECT_EQ(rows.places[i].width, c.places[i].width);
      EXPECT_EQ(rows.places[i].height, c.places[i].height);
    }
  }
}

}  // namespace

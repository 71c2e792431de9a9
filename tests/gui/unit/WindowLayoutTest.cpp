// Where a window opens: inside the free area, moved the least, off the
// toasts' corner where there is room elsewhere and never over the exit
// button (cut short when there is no room); first places keep clear of a
// reserved rectangle that stands in a column's lower half.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "gui/windows/WindowLayout.h"

namespace {

namespace ui = norg::robot_platforms::tarnwell::gui::ui;

std::string describe(const ui::WindowRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

TEST(WindowLayout, OpeningRectMovesTheLeastAndNeverCoversTheExitButton) {
  const ui::WindowRect exit{0, 540, 60, 600};
  const ui::WindowRect toasts{600, 500, 990, 580};
  ui::WindowArea area;
  area.free = {0, 0, 1000, 600};
  area.avoid = {toasts};
  area.neverCover = {exit};
  struct Case {
    const char* name;
    ui::WindowRect wanted, opened;
  };
  const Case cases[] = {
      {"inside and clear: as wanted", {100, 100, 300, 300}, {100, 100, 300, 300}},
      {"past the right edge: moved in", {900, 100, 1100, 200}, {800, 100, 1000, 200}},
      {"over the toasts, room above: up", {700, 400, 900, 550}, {700, 350, 900, 500}},
      {"over the exit button: right, the shorter way", {40, 450, 240, 590}, {60, 450, 260, 590}},
      {"too large to move: stays over the toasts", {100, 0, 1000, 600}, {100, 0, 1000, 600}},
      {"larger than the free area: takes it, cut beside the exit button", {100, 100, 1300, 900}, {60, 0, 1000, 600}},
      {"higher than the free area, as wide: cut above the exit button, as it scrolls down anyway",
       {0, 100, 1000, 900}, {0, 0, 1000, 540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::WindowRect got = ui::openingRect(c.wanted, area);
    EXPECT_EQ(got, c.opened) << describe(got);
    EXPECT_TRUE(area.free.contains(got)) << describe(got);
    EXPECT_FALSE(got.overlaps(exit)) << describe(got);
  }
}

TEST(WindowLayout, GrownAfterAClickItKeepsTheClickedItemUnderThePointerWhereItScrollsAnyway) {
  constexpr float kToRightEdge = std::numeric_limits<float>::infinity();  // a header as wide as the window
  const ui::WindowRect exit{0, 540, 60, 600};
  ui::WindowArea area;
  area.free = {0, 0, 1000, 600};
  area.avoid = {{600, 500, 990, 580}};
  area.neverCover = {exit};
  struct Case {
    const char* name;
    ui::WindowRect wanted, clicked;
    float pointerX, pointerY;
    ui::WindowRect grown;
  };
  const Case cases[] = {
      {"fits: moved the least, the header widening under the pointer", {700, 100, 1100, 300},
       {710, 150, kToRightEdge, 170}, 900, 160, {600, 100, 1000, 300}},
      {"fits over the toasts' corner: stays there", {620, 100, 990, 560}, {630, 150, 700, 170}, 650, 160,
       {620, 100, 990, 560}},
      {"higher than the free area: keeps its top and scrolls", {300, 200, 700, 900}, {310, 250, kToRightEdge, 280},
       500, 260, {300, 200, 700, 600}},
      {"higher, and over the toasts' corner: still keeps its top", {640, 200, 1000, 900},
       {650, 250, kToRightEdge, 280}, 800, 260, {640, 200, 1000, 600}},
      {"higher, moved sideways off the clicked option anyway: takes the free area's height", {700, 200, 1100, 900},
       {710, 250, 800, 280}, 750, 260, {600, 0, 1000, 600}},
      {"higher, beside the exit button: cut above it rather than beside it", {20, 200, 420, 900},
       {30, 250, kToRightEdge, 280}, 200, 260, {20, 200, 420, 540}},
      {"higher, clicked near its bottom: keeps its top even so", {300, 500, 700, 1200},
       {310, 550, kToRightEdge, 580}, 500, 560, {300, 500, 700, 600}},
      {"no item clicked: moved the least", {100, 200, 500, 900}, {}, 300, 260, {100, 0, 500, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::WindowRect got = ui::grownRect(c.wanted, area, c.clicked, c.pointerX, c.pointerY);
    EXPECT_EQ(got, c.grown) << describe(got);
    EXPECT_TRUE(area.free.contains(got)) << describe(got);
    EXPECT_FALSE(got.overlaps(exit)) << describe(got);
  }
}

TEST(WindowLayout, FirstPlacesKeepClearOfACornerInTheColumnsLowerHalf) {
  ui::WindowArea area;
  area.free = {0, 0, 1000, 600};
  const ui::WindowRect open = ui::slotRect(ui::WindowSlot::MapExport, area);
  const ui::WindowRect imu = ui::slotRect(ui::WindowSlot::ImuPlot, area);
  area.reserved = {{600, 500, 990, 580}};  // above the bottom edge, as the toasts stand
  const ui::WindowRect kept = ui::slotRect(ui::WindowSlot::MapExport, area);
  EXPECT_LE(kept.bottom, 500) << describe(kept);
  EXPECT_LT(kept.bottom, open.bottom);
  EXPECT_LT(kept.top, kept.bottom);
  // The left column, clear of the corner, keeps its place.
  EXPECT_EQ(ui::slotRect(ui::WindowSlot::ImuPlot, area), imu);
}

}  // namespace

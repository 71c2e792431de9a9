// Where a window first stands: inside the free area, moved the least, never
// over the exit button or another rectangle no window covers (shown cut
// short when there is no room), off the windows already open where there is
// room, else over the fewest of their controls; the one clamp: its top-left
// corner kept, the window grown right and down and cut where the free area
// ends, moved in only as far as what always shows of it needs (its footer's
// room counted whether the footer shows or not), a drag stopping there; a
// drop: moved in the least to show
// whole; how the fit settles, takes its content's size whatever it showed
// and holds still while a button is down; first places keep clear of a
// reserved rectangle that stands in a column's lower half.
#include <cmath>
#include <optional>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "gui/windows/WindowFit.h"
#include "gui/windows/WindowLayout.h"

namespace {

namespace ui = norg::robot_platforms::tarnwell::gui::ui;

std::string describe(const ui::WindowRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// A free area with the exit button in its lower left corner and another
// rectangle no window covers in its lower right.
ui::WindowArea areaWith(const ui::WindowRect& free, const ui::WindowRect& exit, const ui::WindowRect& toasts) {
  ui::WindowArea area;
  area.free = free;
  area.neverCover = {exit, toasts};
  return area;
}

// How a window that wants `wanted` first shows: at its first place, through the clamp.
ui::WindowRect firstShown(const ui::WindowRect& wanted, const ui::WindowArea& area,
                          const std::vector<ui::WindowRect>& others = {},
                          const std::vector<ui::WindowRect>& controls = {}) {
  const ui::WindowRect place = ui::firstPlace(wanted, area, others, controls);
  return ui::standingRect(place, wanted.width(), wanted.height(), {wanted.width(), wanted.height()}, area);
}

TEST(WindowLayout, AFirstPlaceMovesTheLeastAndNeverCoversWhatItMustNot) {
  const ui::WindowRect exit{0, 540, 60, 600};
  const ui::WindowArea area = areaWith({0, 0, 1000, 600}, exit, {600, 500, 990, 580});
  struct Case {
    const char* name;
    ui::WindowRect wanted, opened;
  };
  const Case cases[] = {
      {"inside and clear: as wanted", {100, 100, 300, 300}, {100, 100, 300, 300}},
      {"past the right edge: moved in", {900, 100, 1100, 200}, {800, 100, 1000, 200}},
      {"over the toasts, room above: up", {700, 400, 900, 550}, {700, 350, 900, 500}},
      {"over the exit button: right, the shorter way", {40, 450, 240, 590}, {60, 450, 260, 590}},
      {"too large to move off the toasts: cut above them", {100, 0, 1000, 600}, {100, 0, 1000, 500}},
      {"larger than the free area: takes it, cut above the toasts and so clear of the exit button",
       {100, 100, 1300, 900}, {0, 0, 1000, 500}},
      {"higher than the free area, as wide: cut above the exit button and the toasts, as it scrolls down anyway",
       {0, 100, 1000, 900}, {0, 0, 1000, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::WindowRect got = firstShown(c.wanted, area);
    EXPECT_EQ(got, c.opened) << describe(got);
    EXPECT_TRUE(area.free.contains(got)) << describe(got);
    for (const ui::WindowRect& off : area.neverCover) EXPECT_FALSE(got.overlaps(off)) << describe(got);
  }
}

// An opening window moves the least off the windows already open, a gap
// apart, inside the free area and off the exit button; off the reserved
// rectangles too where it can. Where no place is clear of them, it takes the
// nearest place that covers the fewest of their controls.
TEST(WindowLayout, AFirstPlaceMovesTheLeastOffTheOpenWindowsOrCoversTheFewestControls) {
  ui::WindowArea area;
  area.free = {0, 0, 1000, 600};
  area.neverCover = {{0, 540, 60, 600}};
  area.reserved = {{0, 0, 200, 80}};
  struct Case {
    const char* name;
    ui::WindowRect wanted;
    std::vector<ui::WindowRect> open, controls;
    ui::WindowRect placed;
  };
  const std::vector<ui::WindowRect> right = {{600, 200, 1000, 500}};
  // A window over the upper part of the free area, its buttons on its left.
  const std::vector<ui::WindowRect> wide = {{0, 0, 1000, 500}};
  const std::vector<ui::WindowRect> buttons = {{100, 100, 300, 130}, {100, 200, 300, 230}};
  const Case cases[] = {
      {"over its upper part: above it, the shorter way", {700, 250, 900, 350}, right, {}, {700, 94, 900, 194}},
      {"over its lower part, no room below: left of it", {650, 450, 850, 590}, right, {}, {394, 450, 594, 590}},
      {"as high as the free area and over it: left of it", {500, 0, 700, 600}, right, {}, {394, 0, 594, 600}},
      {"as large as the free area: stays, no controls to spare", {0, 0, 1000, 600}, right, {}, {0, 0, 1000, 600}},
      {"no clear place: the nearest that covers none of the buttons", {100, 100, 400, 400}, wide, buttons,
       {100, 236, 400, 536}},
      {"no clear place, every place covers a button: the nearest covering one, clear of the logo",
       {0, 0, 1000, 300}, wide, {{100, 100, 300, 130}, {100, 400, 300, 430}}, {0, 80, 1000, 380}},
      {"no clear place: the nearest that hides no window wholly (a plot with no controls below a wide window)",
       {150, 360, 650, 600}, {{0, 0, 1000, 350}, {200, 360, 600, 590}}, {{0, 320, 1000, 345}}, {60, 360, 560, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::WindowRect got = ui::firstPlace(c.wanted, area, c.open, c.controls);
    EXPECT_EQ(got, c.placed) << describe(got);
    EXPECT_TRUE(area.free.contains(got)) << describe(got);
    const ui::WindowRect shown = firstShown(c.wanted, area, c.open, c.controls);
    EXPECT_FALSE(shown.overlaps(area.neverCover[0])) << describe(shown);
  }
}

// A window stands at its corner whatever its size: a choice that makes it
// larger grows it right and down, cut where the free area ends and above (or
// left of) what no window covers; a smaller free area cuts it too, and moves
// it in only as far as what always shows of it needs.
TEST(WindowLayout, AWindowKeepsItsCornerAndGrowsRightAndDownCutWhereTheFreeAreaEnds) {
  const ui::WindowRect exit{0, 540, 60, 600};
  const ui::WindowArea area = areaWith({0, 0, 1000, 600}, exit, {600, 500, 990, 580});
  struct Case {
    const char* name;
    ui::WindowRect place;  // its corner and the size it took it at
    float width, height;
    ui::WindowRect shown;
    ui::LeastShown least{40, 60};  // its title bar and a row
  };
  const Case cases[] = {
      {"grows down from where it stands", {300, 200, 700, 400}, 400, 300, {300, 200, 700, 500}},
      {"higher than the room below: keeps its top and scrolls", {200, 200, 500, 400}, 300, 700, {200, 200, 500, 600}},
      {"shrinks: keeps its top", {300, 200, 700, 500}, 400, 100, {300, 200, 700, 300}},
      {"widens to the right where there is room", {300, 200, 500, 300}, 400, 100, {300, 200, 700, 300}},
      {"no room on the right: keeps its corner, cut at the edge", {700, 200, 900, 300}, 400, 100,
       {700, 200, 1000, 300}},
      {"reaching down over the toasts' corner: keeps its corner, cut above it", {620, 100, 990, 400}, 370, 460,
       {620, 100, 990, 500}},
      {"widening into the toasts' corner below their top: cut left of them, what it showed stays", {300, 100, 500, 560},
       400, 460, {300, 100, 600, 560}},
      {"wider than the free area, reaching over the toasts' corner: keeps its corner, cut above it",
       {300, 100, 500, 400}, 1200, 460, {300, 100, 1000, 500}},
      {"reaching down to the exit button: cut above it", {20, 200, 420, 300}, 400, 700, {20, 200, 420, 540}},
      {"larger than the free area: keeps its corner, as large as the room, cut above the toasts",
       {100, 100, 300, 200}, 1300, 900, {100, 100, 1000, 500}},
      {"the free area shrank below its place: cut, not moved", {200, 450, 500, 650}, 300, 200,
       {200, 450, 500, 600}},
      {"the free area shrank below its title bar and a row: moved up as far as they need", {200, 560, 500, 760},
       300, 200, {200, 540, 500, 600}},
      {"its footer below its title bar and a row: moved up as far as all three need", {200, 450, 500, 650}, 300,
       200, {200, 400, 500, 600}, {40, 200}},
      {"the free area shrank left of its place: cut at the edge, not moved", {800, 100, 1100, 200}, 300, 100,
       {800, 100, 1000, 200}},
      {"its corner past the free area's right edge: moved in as far as the start of its title bar needs",
       {1050, 100, 1350, 200}, 300, 100, {960, 100, 1000, 200}},
      {"its corner on the exit button (the free area shrank): moved off it, the least", {30, 560, 230, 590}, 200, 30,
       {60, 560, 260, 590}, {40, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::WindowRect got = ui::standingRect(c.place, c.width, c.height, c.least, area);
    EXPECT_EQ(got, c.shown) << describe(got);
    EXPECT_TRUE(area.free.contains(got)) << describe(got);
    for (const ui::WindowRect& off : area.neverCover) EXPECT_FALSE(got.overlaps(off)) << describe(got);
  }
}

// Where the user lets a window go is where it stands: its corner clamped
// into the free area (let go past the far edge: moved in as far as its size
// needs), cut where the free area ends; over the exit button, moved off it
// where the whole window fits the free area, else cut above it.
TEST(WindowLayout, ADropKeepsTheCornerWhereTheWindowShows) {
  const ui::WindowRect exit{0, 540, 60, 600};
  const ui::WindowArea area = areaWith({0, 0, 1000, 600}, exit, {});
  struct Case {
    const char* name;
    ui::WindowRect dropped;
    bool fits;  // the whole window fits the free area
    ui::WindowRect shown;
  };
  const Case cases[] = {
      {"inside: where it was let go", {300, 200, 500, 400}, true, {300, 200, 500, 400}},
      {"its corner inside, the rest past the bottom: where it was let go, cut", {300, 550, 500, 700}, true,
       {300, 550, 500, 600}},
      {"its corner past the bottom: moved up as far as its size needs", {300, 650, 500, 800}, true,
       {300, 450, 500, 600}},
      {"past the left and the top: moved in", {-50, -20, 150, 80}, true, {0, 0, 200, 100}},
      {"over the exit button: moved off it the least", {20, 450, 220, 560}, true, {20, 430, 220, 540}},
      {"over the exit button, larger than the free area: cut above it", {20, 450, 220, 560}, false,
       {20, 450, 220, 540}},
      {"a title bar beside the exit button: where it was let go", {70, 560, 370, 590}, true, {70, 560, 370, 590}},
      {"larger than the free area: where it was let go, as large as the room", {100, 100, 1300, 900}, false,
       {100, 100, 1000, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::WindowRect got = ui::droppedRect(c.dropped, c.fits, area);
    EXPECT_EQ(got, c.shown) << describe(got);
  }
}

// A window's content as a frame lays it out: `text` pixels of text in lines
// `line` high, wrapped at the window-local x the frame gives, below a block
// of a fixed size; its height depends on where the text wraps.
struct Content {
  float text, line, blockWidth, blockHeight;
};
constexpr float kPadding = 8, kTitle = 20, kBar = 14;

void measure(const Content& c, float wrapAt, ui::WindowFitInput& in) {
  const float perLine = std::max(1.0f, wrapAt - kPadding);
  const float lines = std::ceil(c.text / perLine);
  in.neededWidth = std::max(c.blockWidth, std::min(c.text, perLine)) + 2 * kPadding;
  in.neededHeight = c.blockHeight + lines * c.line + 2 * kPadding + kTitle;
}

// Frame after frame as the window framework runs it: each frame places the
// window from what the last one measured, then lays out the content at the
// wrap it was given. Settled within a few frames, the place and the wrap
// stay, wherever the window stands; the scroll bars are those its size
// leaves the content short of; it keeps the corner of its place.
TEST(WindowFit, APlacementSettlesWithinAFewFramesAndStays) {
  const ui::WindowRect exit{0, 440, 50, 500};
  const ui::WindowArea area = areaWith({0, 0, 700, 500}, exit, {400, 420, 690, 490});
  struct Case {
    const char* name;
    bool opening;
    ui::WindowRect start;  // the first place, or where it stands when worked in
    Content content;
  };
  const Case cases[] = {
      {"opening: grows whole at its first place", true, {450, 20, 451, 21}, {900, 16, 200, 100}},
      {"opening, wrapped text higher than the free area: scrolls, wrap and bar settled", true, {300, 20, 301, 21},
       {40000, 16, 100, 50}},
      {"worked in near the bottom: keeps its corner, cut above what no window covers, scrolls", false,
       {300, 350, 500, 450}, {2000, 16, 150, 200}},
      {"worked in beside the exit button, a block wider than the free area", false, {10, 100, 300, 300},
       {1500, 16, 900, 100}},
      {"worked in, text as wide as the free area: keeps its corner, cut at the edge", false, {200, 50, 400, 100},
       {5000, 16, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::WindowFitInput in;
    in.current = c.start;
    in.scrollBar = kBar;
    in.scrollsSideways = true;
    in.paddingX = kPadding;
    measure(c.content, ui::textWrapAt(area.free.width(), kPadding, 0), in);
    // Opening, it takes its first place from what its first frame measured.
    const ui::WindowRect place =
        c.opening ? ui::firstPlace({c.start.left, c.start.top, c.start.left + in.neededWidth,
                                    c.start.top + in.neededHeight},
                                   area, {}, {})
                  : c.start;
    // Opening, it has no size yet; worked in, it took its place at the size
    // it stands at.
    in.place = c.opening ? ui::WindowRect{place.left, place.top, place.left, place.top} : c.start;
    ui::WindowFit fit;
    int settledAt = -1;
    for (int frame = 0; frame < 40; ++frame) {
      fit = ui::fitWindow(in, area);
      EXPECT_EQ(fit.bars.y, fit.rect.height() < in.neededHeight + (fit.bars.x ? kBar : 0) - 0.5f) << frame;
      EXPECT_EQ(fit.bars.x, fit.rect.width() < in.neededWidth + (fit.bars.y ? kBar : 0) - 0.5f) << frame;
      const bool same = fit.rect == in.current;
      if (same && settledAt < 0) settledAt = frame;
      if (!same && settledAt >= 0) ADD_FAILURE() << "moved again at frame " << frame << " to " << describe(fit.rect);
      in.current = fit.rect;
      EXPECT_EQ(fit.wrapAt, ui::textWrapAt(area.free.width(), kPadding, fit.bars.y ? kBar : 0)) << frame;
      measure(c.content, fit.wrapAt, in);
    }
    EXPECT_GE(settledAt, 0) << "never settled";
    EXPECT_LE(settledAt, 3) << "settled late";
    EXPECT_TRUE(area.free.contains(fit.rect)) << describe(fit.rect);
    EXPECT_FALSE(fit.rect.overlaps(exit)) << describe(fit.rect);
    EXPECT_EQ(fit.rect.top, place.top) << describe(fit.rect);
    EXPECT_EQ(fit.rect.left, place.left) << describe(fit.rect);
    // As wide as its content (and its scroll bar) where the room right of
    // its left edge allows it.
    const float bar = fit.rect.height() < in.neededHeight ? kBar : 0.0f;
    EXPECT_GE(fit.rect.width(), std::min(in.neededWidth + bar, area.free.right - fit.rect.left)) << describe(fit.rect);
  }
}

// While a mouse button is held nothing moves or resizes and the scroll bars
// stay, however the content changed; after the release the window keeps its
// corner, cut where the free area ends, and scrolls.
// A window standing at `current`, which it took as its place at that size,
// whose content needs width x height, in a free area of 700 x 500.
ui::WindowFitInput standingAt(const ui::WindowRect& current, float width, float height) {
  ui::WindowFitInput in;
  in.current = current;
  in.place = current;
  in.neededWidth = width;
  in.neededHeight = height;
  in.scrollBar = kBar;
  in.least = {40, 60};  // its title bar and a row
  return in;
}
const ui::WindowArea kPlainArea{{0, 0, 700, 500}, {}, 1.0f, {}};

TEST(WindowFit, NothingMovesWhileAButtonIsHeld) {
  const ui::WindowArea& area = kPlainArea;
  ui::WindowFitInput in = standingAt({400, 300, 600, 400}, 450, 400);
  in.held = true;
  const ui::WindowFit held = ui::fitWindow(in, area);
  EXPECT_EQ(held.rect, in.current) << describe(held.rect);
  EXPECT_EQ(held.bars, in.shown);
  in.held = false;
  const ui::WindowFit released = ui::fitWindow(in, area);
  EXPECT_EQ(released.rect, (ui::WindowRect{400, 300, 700, 500})) << describe(released.rect);
  EXPECT_TRUE(released.bars.y);
}

// A window sized to its content takes its content's size whatever size it
// showed before: the same content gives the same rectangle, larger or
// smaller than the last, and the room its content is laid out for is the
// one it is given, wherever it stands.
TEST(WindowFit, AWindowTakesItsContentsSizeWhateverItShowedBefore) {
  const ui::WindowArea& area = kPlainArea;
  for (const ui::WindowRect before : {ui::WindowRect{100, 100, 400, 300}, ui::WindowRect{100, 100, 150, 120}}) {
    ui::WindowFitInput in = standingAt(before, 200, 100);
    in.room = 320;
    const ui::WindowFit fit = ui::fitWindow(in, area);
    EXPECT_EQ(fit.rect, (ui::WindowRect{100, 100, 300, 200})) << describe(fit.rect);
    EXPECT_EQ(fit.wrapAt, ui::textWrapAt(320, 0, 0));
    in.current = in.place = {500, 400, 501, 401};
    EXPECT_EQ(ui::fitWindow(in, area).wrapAt, fit.wrapAt) << "its room follows where it stands";
  }
}

// A choice of the user that makes a window larger keeps its corner: it
// grows down and right into the room it has, and past the free area's edge
// it is cut and scrolls; smaller again, it stands as it stood.
TEST(WindowFit, AChoiceThatMakesAWindowLargerKeepsItsCorner) {
  const ui::WindowArea& area = kPlainArea;
  ui::WindowFitInput in = standingAt({400, 200, 600, 260}, 200, 60);
  const ui::WindowFit opened = ui::fitWindow(in, area);
  EXPECT_EQ(opened.rect, (ui::WindowRect{400, 200, 600, 260})) << describe(opened.rect);
  in.neededHeight = 300;
  const ui::WindowFit grown = ui::fitWindow(in, area);
  EXPECT_EQ(grown.rect, (ui::WindowRect{400, 200, 600, 500})) << describe(grown.rect);
  EXPECT_FALSE(grown.bars.y);
  in.neededWidth = 400;
  in.neededHeight = 450;
  const ui::WindowFit past = ui::fitWindow(in, area);
  EXPECT_EQ(past.rect, (ui::WindowRect{400, 200, 700, 500})) << describe(past.rect);
  EXPECT_TRUE(past.bars.y);
  in.neededWidth = 200;
  in.neededHeight = 60;
  EXPECT_EQ(ui::fitWindow(in, area).rect, opened.rect);
}

// The program's window shrinks and grows back: the window is cut while there
// is no room, moved in only as far as its title bar and a row need, and
// stands at its place, at its own size, once there is (a window the user
// sizes keeps its own size in its place).
TEST(WindowFit, AWindowStandsAtItsPlaceAgainWhenTheFreeAreaGrowsBack) {
  const ui::WindowArea wide{{0, 0, 1100, 700}, {}, 1.0f, {}}, narrow{{0, 0, 500, 300}, {}, 1.0f, {}};
  for (const bool userSized : {false, true}) {
    SCOPED_TRACE(userSized ? "sized by the user" : "sized to its content");
    ui::WindowFitInput in = standingAt({800, 400, 1000, 600}, 200, 200);
    in.userSized = userSized;
    const ui::WindowFit before = ui::fitWindow(in, wide);
    EXPECT_EQ(before.rect, in.current) << describe(before.rect);
    in.current = ui::fitWindow(in, narrow).rect;
    EXPECT_EQ(in.current, (ui::WindowRect{460, 240, 500, 300})) << describe(in.current);
    for (int frame = 0; frame < 3; ++frame) in.current = ui::fitWindow(in, narrow).rect;
    const ui::WindowRect tiny = in.current = ui::fitWindow(in, {{0, 0, 150, 120}, {}, 1.0f, {}}).rect;
    EXPECT_EQ(tiny, (ui::WindowRect{110, 60, 150, 120})) << describe(tiny);
    in.current = ui::fitWindow(in, wide).rect;
    EXPECT_EQ(in.current, before.rect) << "not back at its place: " << describe(in.current);
  }
}

// A footer's room is part of what always shows of a window, whether the
// footer shows or not: a window standing low shows moved up that far before
// any footer comes, and the footer coming or going moves nothing; one that
// comes and goes takes its room from the view (whose bar shows while it
// does), never from the frame.
TEST(WindowFit, AFootersComingOrGoingMovesNothing) {
  const ui::WindowArea& area = kPlainArea;
  constexpr float kTitleAndRow = 60, kFooter = 50;
  for (const float top : {100.0f, 400.0f, 480.0f}) {
    SCOPED_TRACE(top);
    ui::WindowFitInput in = standingAt({100, top, 400, top + 140}, 300, 140);
    in.keepsBarRoom = true;  // as a window sized to its content: a bar never narrows it
    in.least = ui::leastShown(40, kTitleAndRow, in.neededHeight, kFooter);
    EXPECT_EQ(in.least.height, kTitleAndRow + kFooter);
    const ui::WindowFit without = ui::fitWindow(in, area);
    EXPECT_EQ(without.rect.top, std::min(top, 500 - kTitleAndRow - kFooter)) << describe(without.rect);
    in.current = without.rect;
    in.footerOverView = kFooter;
    const ui::WindowFit with = ui::fitWindow(in, area);
    EXPECT_EQ(with.rect, without.rect) << describe(with.rect);
    EXPECT_TRUE(with.bars.y) << "the footer's rows are not in reach";
    in.footerOverView = 0;
    EXPECT_EQ(ui::fitWindow(in, area).rect, without.rect);
  }
  // Shorter than a title bar and a row: as tall as it is, and its footer.
  EXPECT_EQ(ui::leastShown(40, kTitleAndRow, 45, kFooter).height, 45 + kFooter);
}

// A window dragged toward an edge stops where what always shows of it would
// leave the free area, as at the screen's edge (collapsed: its title bar);
// another button held moves nothing.
TEST(WindowFit, ADragStopsWhereWhatAlwaysShowsWouldLeaveTheFreeArea) {
  const ui::WindowArea& area = kPlainArea;
  struct Case {
    const char* name;
    ui::WindowRect current;
    float collapsedHeight;
    bool dragged;
    ui::WindowRect shown;
  };
  const Case cases[] = {
      {"inside: where the pointer has it", {100, 300, 400, 500}, 0, true, {100, 300, 400, 500}},
      {"past the bottom: its title bar and a row show", {100, 470, 400, 670}, 0, true, {100, 440, 400, 640}},
      {"collapsed past the bottom: its title bar shows", {100, 490, 400, 690}, 20, true, {100, 480, 400, 680}},
      {"past the right edge: the start of its title bar shows", {690, 100, 990, 300}, 0, true, {660, 100, 960, 300}},
      {"above the top: at the top", {100, -30, 400, 170}, 0, true, {100, 0, 400, 200}},
      {"another button held: as it is", {100, 470, 400, 670}, 0, false, {100, 470, 400, 670}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::WindowFitInput in = standingAt({100, 100, 400, 300}, 300, 200);
    in.current = c.current;
    in.collapsedHeight = c.collapsedHeight;
    in.held = true;
    in.dragged = c.dragged;
    EXPECT_EQ(ui::fitWindow(in, area).rect, c.shown) << describe(ui::fitWindow(in, area).rect);
  }
}

// In another language a window laid out wider and higher keeps its corner,
// cut where the free area ends; back in the first language, it stands as it
// stood.
TEST(WindowFit, InAnotherLanguageAWindowKeepsItsCorner) {
  const ui::WindowArea& area = kPlainArea;
  ui::WindowFitInput in = standingAt({400, 300, 600, 400}, 450, 250);
  const ui::WindowFit wider = ui::fitWindow(in, area);
  EXPECT_EQ(wider.rect, (ui::WindowRect{400, 300, 700, 500})) << describe(wider.rect);
  EXPECT_TRUE(wider.bars.y);
  in.current = wider.rect;
  in.neededWidth = 200;
  in.neededHeight = 100;
  EXPECT_EQ(ui::fitWindow(in, area).rect, (ui::WindowRect{400, 300, 600, 400}));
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

// The icon toolbar's layout, hover and click handling, tooltip, and the
// buffering bar's geometry.
#include <gtest/gtest.h>

#include <string>

#include "gui/irr/Irrlicht.h"
#include "gui/toolbar/BufferBar.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/toolbar/ToolbarLayout.h"
#include "tests/gui/unit/HeadlessGui.h"

#include <imgui_internal.h>

using namespace norg::robot_platforms::tarnwell::gui;

TEST(ToolbarLayout, BottomAnchoredColumnEndsAtTheEdge) {
  const std::vector<bool> three(3, false);
  EXPECT_EQ(toolbarColumnExtent(three, 46), 144);
  ToolbarGeometry g{true, true, 46, 46, 0, 1200, 750};
  const auto p = toolbarButtonPositions(three, g);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], (ToolbarPoint{1149, 606}));
  EXPECT_EQ(p[1].y, 655);
  EXPECT_EQ(p[2].y, 704);
  EXPECT_EQ(p[2].y + 46, 750);
}

// The main view as the scene builds it: the 196 x 48 logo, the 46 px exit
// button, eight upper buttons in four groups and three lower ones.
CornerLayoutSpec mainViewSpec() {
  CornerLayoutSpec s;
  s.logoWidth = 196;
  s.logoHeight = 48;
  s.exitWidth = s.exitHeight = 46;
  s.buttonWidth = s.buttonHeight = 46;
  s.upper = {false, false, true, false, false, true, false, false, false, true, false};
  s.lower = {false, false, false};
  s.upperOffset = 50;
  return s;
}

// No two of the logo, the exit button and the toolbar buttons overlap, at the
// minimum size, in small windows the window manager let through and in large
// ones; all buttons stay inside the window down to 800 x 500.
TEST(CornerLayout, NothingOverlapsAtTheMinimumSizeAndBelowIt) {
  const CornerLayoutSpec spec = mainViewSpec();
  const WindowSize min1 = minimumWindowSize(spec, 1.0f), min2 = minimumWindowSize(spec, 2.0f);
  EXPECT_EQ(min1, (WindowSize{402, 669}));
  EXPECT_EQ(min2, (WindowSize{702, 669}));  // room for a toast twice as large
  const WindowSize sizes[] = {min1, min2, {800, 500}, {700, 510}, {1200, 750}, {1920, 1200}, {900, 640}};
  for (const WindowSize& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const std::vector<LayoutRect> rects = cornerRectangles(spec, size.width, size.height);
    ASSERT_EQ(rects.size(), 2u + 8u + 3u);
    for (std::size_t i = 0; i < rects.size(); ++i) {
      EXPECT_GE(rects[i].left, 0) << i;
      EXPECT_GE(rects[i].top, 0) << i;
      EXPECT_LE(rects[i].right, size.width) << i;
      EXPECT_LE(rects[i].bottom, size.height) << i;
      for (std::size_t j = i + 1; j < rects.size(); ++j) EXPECT_FALSE(rects[i].overlaps(rects[j])) << i << " " << j;
    }
  }
}

// At or above the minimum both columns stand on the right edge, the upper one
// below the logo; lower windows move the lower column one column inwards.
// Toasts end left of whichever columns are there.
TEST(CornerLayout, LowerColumnMovesInwardsOnlyBelowTheMinimumHeight) {
  const CornerLayoutSpec spec = mainViewSpec();
  const WindowSize min = minimumWindowSize(spec, 1.0f);
  struct Case {
    int height;
    int lowerSideOffset;
    int upperSeparatorGap;  // shrinks only where the upper column alone does not fit
  };
  for (const Case& c : {Case{min.height, 0, 20}, Case{min.height + 100, 0, 20}, Case{min.height - 1, 51, 20},
                        Case{505, 51, 20}, Case{500, 51, 18}, Case{300, 51, 3}}) {
    SCOPED_TRACE(c.height);
    const CornerPlacement p = placeCorners(spec, 1000, c.height);
    EXPECT_EQ(p.upperEdgeOffset, 5 + 48 + 3);  // below the logo, not at 50
    EXPECT_EQ(p.lowerSideOffset, c.lowerSideOffset);
    EXPECT_EQ(p.upperSeparatorGap, c.upperSeparatorGap);
    EXPECT_EQ(toolbarColumnsLeft(spec, 1000, c.height), 1000 - 51 - c.lowerSideOffset);
  }
  // Without a logo the wanted offset holds.
  CornerLayoutSpec bare = spec;
  bare.logoWidth = bare.logoHeight = 0;
  EXPECT_EQ(placeCorners(bare, 1000, 800).upperEdgeOffset, 50);
  EXPECT_EQ(toolbarColumnsLeft(CornerLayoutSpec{}, 1000, 800), 1000);  // no columns: the full width
}

TEST(ToolbarLayout, SeparatorAddsTwentyPixelsTopAnchoredAndLeftAnchored) {
  const std::vector<bool> withGap = {false, true, false};
  EXPECT_EQ(toolbarColumnExtent(withGap, 46), 46 + 20 + 49);
  ToolbarGeometry g{true, false, 46, 46, 50, 1200, 750};
  auto p = toolbarButtonPositions(withGap, g);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], (ToolbarPoint{1149, 50}));
  EXPECT_EQ(p[1], (ToolbarPoint{1149, 50 + 49 + 20}));
  g.anchorRight = false;
  EXPECT_EQ(toolbarButtonPositions(withGap, g)[0].x, 5);
  EXPECT_TRUE(toolbarButtonPositions({}, g).empty());
  // A leading separator counts before the first button's height.
  EXPECT_EQ(toolbarColumnExtent({true, false}, 46), 20 + 49);
}

class ToolbarOnNullDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = irr::createDevice(irr::video::EDT_NULL);
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override { device_->drop(); }
  irr::SEvent guiEvent(irr::gui::EGUI_EVENT_TYPE type, irr::gui::IGUIElement* caller) {
    irr::SEvent e{};
    e.EventType = irr::EET_GUI_EVENT;
    e.GUIEvent.EventType = type;
    e.GUIEvent.Caller = caller;
    e.GUIEvent.Element = nullptr;
    return e;
  }
  irr::IrrlichtDevice* device_ = nullptr;
};

TEST_F(ToolbarOnNullDevice, ButtonsAreLaidOutAndClicksRunTheirAction) {
  IrrToolBar bar(device_, 46, 46);
  bar.viewportWidth = 1200;
  bar.viewportHeight = 750;
  bar.anchorBottom = true;
  int clicks = 0;
  auto* a = bar.addButton("a", "media/img/btn/btn.locale.png", [&] { ++clicks; }, nullptr);
  bar.addSeparator();
  auto* b = bar.addButton("b", "no/such/image.png", [&] { clicks += 10; }, nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(bar.columnExtent(), 46 + 20 + 49);
  EXPECT_EQ(b->getRelativePosition().UpperLeftCorner, irr::core::position2di(1149, 750 - 46));
  EXPECT_EQ(a->getRelativePosition().UpperLeftCorner.Y, 750 - 115);
  EXPECT_EQ(bar.findButton("b"), b);

  EXPECT_TRUE(bar.onGUIEvent(guiEvent(irr::gui::EGET_ELEMENT_HOVERED, a)));
  EXPECT_EQ(bar.hoveredButton(), a);
  EXPECT_TRUE(bar.onGUIEvent(guiEvent(irr::gui::EGET_BUTTON_CLICKED, a)));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(bar.hoveredButton(), nullptr);  // the click hides the tooltip
  EXPECT_FALSE(bar.onGUIEvent(guiEvent(irr::gui::EGET_ELEMENT_LEFT, a)));

  // Events of elements that are not this toolbar's buttons are left alone.
  auto* stranger = device_->getGUIEnvironment()->addButton(irr::core::recti(0, 0, 10, 10));
  EXPECT_FALSE(bar.onGUIEvent(guiEvent(irr::gui::EGET_BUTTON_CLICKED, stranger)));
  EXPECT_FALSE(bar.onGUIEvent(guiEvent(irr::gui::EGET_ELEMENT_HOVERED, stranger)));
  EXPECT_EQ(clicks, 1);

  bar.onGUIEvent(guiEvent(irr::gui::EGET_ELEMENT_HOVERED, b));
  bar.clearButtons();
  EXPECT_EQ(bar.hoveredButton(), nullptr);
  EXPECT_EQ(bar.columnExtent(), 0);
  EXPECT_TRUE(bar.entries().empty());
}

TEST_F(ToolbarOnNullDevice, TooltipIsAskedEveryFrameAndShownLiterally) {
  HeadlessGui gui;
  IrrToolBar bar(device_, 46, 46);
  std::string text = "100% sure %s";
  int asked = 0;
  auto* a = bar.addButton("a", "", nullptr, [&] {
    ++asked;
    return text;
  });
  bar.onGUIEvent(guiEvent(irr::gui::EGET_ELEMENT_HOVERED, a));
  gui.frame([&] { bar.renderTooltip(); });
  EXPECT_NE(ImGui::FindWindowByName("##Tooltip_00"), nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(bar.entries()[0].tooltipText, "100% sure %s");
  text = "changed";
  gui.frame([&] { bar.renderTooltip(); });
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(bar.entries()[0].tooltipText, "changed");
}

TEST(BufferBar, DotsRunOncePerPeriodAcrossTheLastThirtyPercent) {
  EXPECT_FLOAT_EQ(bufferBarDotOffset(400, 3, 0.0, 0.0), 0.0f);
  EXPECT_FLOAT_EQ(bufferBarDotOffset(400, 3, 0.75, 0.0), (120 + 3) * 0.5f);
  EXPECT_NEAR(bufferBarDotOffset(400, 3, 1.5, 0.0), 0.0f, 1e-3);
  EXPECT_NEAR(bufferBarDotOffset(400, 3, 0.0, 0.4995), (120 + 3) * 0.333f, 1e-3);

  HeadlessGui gui;
  bool drawn = false;
  gui.frame([&] {
    ImGui::Begin("bar");
    drawn = bufferBar(0.5f, ImVec2(400, 6), IM_COL32(50, 50, 50, 255), IM_COL32(0, 200, 0, 255));
    ImGui::End();
  });
  EXPECT_TRUE(drawn);
}

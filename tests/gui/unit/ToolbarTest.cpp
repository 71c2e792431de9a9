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

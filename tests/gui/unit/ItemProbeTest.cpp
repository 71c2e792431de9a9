// The item probe that GUI tests use to find where a window drew its items:
// rectangles of the last completed frame, "##" suffixes dropped, nothing
// recorded without a probe.
#include <memory>

#include <gtest/gtest.h>

#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIContainer.h"
#include "gui/windows/UIWindow.h"
#include "tests/gui/unit/HeadlessGui.h"

namespace {

namespace ui = norg::robot_platforms::tarnwell::gui::ui;

// Two buttons, the second only while `second` is set.
struct ButtonsWindow : ui::UIWindow {
  void onRenderContent() override {
    ImGui::Button("Connect##7");
    ui::probeLastItem(id(), "Connect##7");
    if (second) {
      ImGui::Button("Cancel");
      ui::probeLastItem(id(), "Cancel");
    }
  }
  bool second = true;
};

TEST(ItemProbe, RecordsEachItemOfTheLastFrameInsideItsWindow) {
  HeadlessGui gui;
  ui::UIContainer container(nullptr, nullptr);
  auto window = std::make_shared<ButtonsWindow>();
  container.addWindow(window);
  window->setPosition(100, 50);
  window->setSize(300, 200);
  window->setVisible(true);

  ui::probeLastItem(window->id(), "nothing installed");  // no probe: a no-op
  ui::ScopedItemProbe probe;
  gui.frame([&] { container.renderAll(); });
  EXPECT_TRUE(probe->items().empty());  // the first frame is still running
  gui.frame([&] { container.renderAll(); });
  ASSERT_EQ(probe->items().size(), 2u);
  auto connect = probe->find("Connect", window->id());
  ASSERT_TRUE(connect);
  EXPECT_GE(connect->minX, 100.f);
  EXPECT_GE(connect->minY, 50.f);
  EXPECT_LT(connect->minX, connect->maxX);
  EXPECT_LT(connect->maxY, 250.f);
  auto cancel = probe->find("Cancel");
  ASSERT_TRUE(cancel);
  EXPECT_GT(cancel->minY, connect->minY);  // drawn below
  EXPECT_FALSE(probe->find("Connect", "another window"));

  window->second = false;
  gui.frame([&] { container.renderAll(); });
  gui.frame([&] { container.renderAll(); });
  EXPECT_FALSE(probe->find("Cancel"));
  EXPECT_EQ(probe->items().size(), 1u);
  EXPECT_EQ(probe->frames(), 4);
}

}  // namespace

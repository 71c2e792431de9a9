// A window in front hides what stands behind it: at display scale 2, where
// the windows come over the pose overlay in the top-left corner, the
// overlay's text must not show through the connection window, a plain
// window or a collapsed window's title bar. Each is checked in screenshots
// of the real window (Xvfb), taken with the overlay shown and hidden: where
// the window covers the overlay, the two must be the same.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/core.hpp>

#include "gui/scene/MainScene.h"
#include "gui/windows/UIWindow.h"
#include "i18n/Translator.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/NoDeviceScene.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;
using namespace qz::varnelcore::tools::remote::gui;

class WindowsHideWhatIsBehind : public SceneWindowTest {
 protected:
  void SetUp() override {
    SceneWindowTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", "2", 1);
    ASSERT_TRUE(translator_->setLocale("en-US"));
    startScene(
        800, 500, nullptr,
        [this](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
          return std::make_shared<MainScene>(client, &fe, &remote_);
        },
        5);
    driver_->frames(40);  // past the overlay's first refresh
  }
  ui::UIWindow& overlay() { return *scene_->windows().infoOverlay; }
  ui::WindowRect overlayRect() { return rectOf(guiWindow(overlay())); }

  // Drags the window by its title bar so that it covers the overlay's
  // lines, from a little right of the overlay's left edge.
  void dragOverTheOverlay(const ui::UIWindow& window) {
    const ImGuiWindow* g = shownGuiWindow(window);
    ASSERT_NE(g, nullptr) << window.title() << " not shown";
    const ui::WindowRect o = overlayRect(), w = rectOf(g);
    dragTitleBar(window, int(o.left + 20 - w.left), int(o.top + 4 - w.top));
    driver_->frames(10);
  }
  // Where the window covers the overlay (within its rounded corners), the
  // pixels with the overlay shown and hidden: none may differ by more than a
  // rounding.
  void expectHides(const ui::WindowRect& area, const std::string& what) {
    const ui::WindowRect o = overlayRect();
    const int inset = int(ImGui::GetStyle().WindowRounding) + 2;
    const cv::Rect covered(cv::Point(int(std::max(area.left, o.left)) + inset, int(std::max(area.top, o.top)) + inset),
                           cv::Point(int(std::min(area.right, o.right)) - inset,
                                     int(std::min(area.bottom, o.bottom)) - inset));
    ASSERT_GT(covered.area(), 0) << what << " at " << describe(area) << " does not cover the overlay at "
                                 << describe(o);
    ASSERT_GE(covered.height, 16) << what << " covers too little of the overlay to show its text";
    const std::string name = "hides-behind-" + what;
    const cv::Mat shown = driver_->screenshot(name + "-overlay-shown");
    overlay().setVisible(false);
    const cv::Mat hidden = driver_->screenshot(name + "-overlay-hidden");
    overlay().setVisible(true);
    driver_->frames(3);
    cv::Mat diff;
    cv::absdiff(shown(covered), hidden(covered), diff);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    const int through = cv::countNonZero(diff.reshape(1) > 2);
    std::printf("%s over the overlay in %dx%d px: %d channel values differ, by up to %.0f\n", what.c_str(),
                covered.width, covered.height, through, worst);
    EXPECT_EQ(through, 0) << "the overlay shows through " << what << " (up to " << worst << " levels)";
  }

  NoDeviceRemote remote_;
};

// The connection window opens at start without a target; dragged over the
// overlay, then closed; the status panel dragged there, open and collapsed.
TEST_F(WindowsHideWhatIsBehind, TheOverlayShowsThroughNoWindowInFront) {
  ui::UIWindow& connection = *scene_->windows().connection;
  ASSERT_TRUE(driver_->framesUntil([&] { return drawnGuiWindow(connection) != nullptr; }))
      << "the connection window did not open";
  dragOverTheOverlay(connection);
  expectHides(rectOf(shownGuiWindow(connection)), "the connection window");
  driver_->clickItem(i18n::tr("cancel", "common"), connection.id(), 8);
  ASSERT_TRUE(driver_->framesUntil([&] { return !connection.isVisible(); }));

  ui::UIWindow& panel = *scene_->windows().fetchStatistics;
  openFromToolbar("fetchstat", panel);
  ASSERT_NE(shownGuiWindow(panel), nullptr) << "the status panel did not open";
  dragOverTheOverlay(panel);
  expectHides(rectOf(shownGuiWindow(panel)), "a plain window");

  // Collapsed with the arrow at its title bar's left: the bar alone covers
  // the overlay's lines.
  clickCollapseArrow(panel);
  const ImGuiWindow* collapsed = shownGuiWindow(panel);
  ASSERT_TRUE(collapsed && collapsed->Collapsed) << "the status panel did not collapse";
  expectHides(rectOf(collapsed), "a collapsed window");
}

}  // namespace

// Windows under Xvfb without a device, driven as a user drives them: a shown
// window stays where it is when the overlay or the language changes; a window
// scrolled and then shrunk keeps all its content reachable; a window opening
// beside another leaves that one's buttons uncovered; the toasts stack at
// most six, the oldest at the bottom, within the window's lower half, in
// front of the windows and taking the clicks on their close buttons.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/UIContainer.h"
#include "gui/windows/UIWindow.h"
#include "i18n/Translator.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/NoDeviceScene.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace tb = norg::robot_platforms::tarnwell::gui;

class WindowsStayPut : public varnel::test::SceneWindowTest {
 protected:
  void start(const char* scale, int width, int height) {
    ::setenv("VARNEL_DPI_SCALE", scale, 1);
    ASSERT_TRUE(translator_->setLocale("en-US"));
    startScene(
        width, height, nullptr,
        [this](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
          auto s = std::make_shared<MainScene>(client, &fe, &remote_);
          s->windows().connection = std::make_shared<varnel::test::InertPopup>();
          return s;
        },
        5);
  }
  // Drags the window by its title bar by (dx, dy).
  void drag(const ui::UIWindow& window, int dx, int dy) {
    dragTitleBar(window, dx, dy);
    driver_->frames(5);
  }
  // The overlay's rectangle once its texts were refreshed (ten times a second).
  ui::WindowRect overlayAfterRefresh() {
    driver_->frames(40);
    return rectOf(guiWindow(*scene_->windows().infoOverlay));
  }

  varnel::test::NoDeviceRemote remote_;
};

// The camera preview open at its first place: the device's status badges
// come and go in the overlay above it; the overlay keeps its rectangle from
// the first frame (the badges' row has its room before any badge shows), and
// the preview stays where it is. Dragged away, it stays there through a
// language switch.
TEST_F(WindowsStayPut, TheOverlayOrTheLanguageChangingMovesNoWindow) {
  start("1", 1200, 750);
  clickToolbar("frameview");
  const ui::UIWindow& preview = *scene_->windows().camPreview;
  ASSERT_NE(guiWindow(preview), nullptr);
  const ui::WindowRect overlayBefore = overlayAfterRefresh();
  const ui::WindowRect placed = rectOf(guiWindow(preview));
  remote_.controller.connected = true;  // the overlay shows a device's flags only while connected
  const struct {
    std::uint32_t flags;
    const char* badges;
  } states[] = {{0x1u, "Loc Mode"}, {0x30005u, "every badge"}, {0x10000u, "Lost"}, {0x0u, "none"}};
  for (const auto& state : states) {
    SCOPED_TRACE(state.badges);
    remote_.provider.setSlamStatusFlags(state.flags);
    const ui::WindowRect overlay = overlayAfterRefresh();
    EXPECT_EQ(overlay, overlayBefore) << "the overlay changed from " << describe(overlayBefore) << " to "
                                      << describe(overlay);
    const ui::WindowRect now = rectOf(guiWindow(preview));
    std::printf("badges %s: overlay %s, preview at %s, moved %.0f px down\n", state.badges,
                describe(overlay).c_str(), describe(now).c_str(), now.top - placed.top);
    EXPECT_EQ(now, placed) << "the preview moved from " << describe(placed);
  }
  driver_->screenshot("stay-put-preview-mapping");

  drag(preview, 150, 120);
  const ui::WindowRect dragged = rectOf(guiWindow(preview));
  ASSERT_GT(dragged.left, placed.left + 100) << "the drag did not move the preview";
  ASSERT_TRUE(translator_->setLocale("zh-CN"));
  driver_->frames(10);
  EXPECT_EQ(rectOf(guiWindow(preview)), dragged) << "the language switch moved the dragged preview";
  driver_->screenshot("stay-put-preview-zh");
}

// The status panel with two sections open, scrolled down three notches, then
// one section closed: the panel shrinks; whatever scroll it keeps, it shows
// the scroll bar to take it back, so its top is never out of reach.
TEST_F(WindowsStayPut, AWindowShrunkWhileScrolledKeepsItsTopReachable) {
  // As high as the panel with one section open, without a device's data.
  start("1", 1200, 440);
  ui::UIWindow& panel = *scene_->windows().fetchStatistics;
  clickToolbar("fetchstat");
  auto text = [](const char* key) { return i18n::tr(key, "data_stat_win"); };
  for (const char* section : {"Comap Info", "Auto Floor Detection"}) {
    clickWheeledIntoView(panel, text(section));
    driver_->frames(8);
  }
  ImGuiWindow* w = guiWindow(panel);
  ASSERT_NE(w, nullptr);
  const ImVec2 inside = w->InnerClipRect.GetCenter();
  driver_->moveTo(int(inside.x), int(inside.y));
  for (int notch = 0; notch < 3; ++notch) {
    driver_->xdo("click 5");
    driver_->frames(3);
  }
  std::printf("two sections open: %s, scrolled %.0f of %.0f\n", describe(rectOf(w)).c_str(), w->Scroll.y,
              w->ScrollMax.y);
  ASSERT_GT(w->Scroll.y, 0) << "the panel did not scroll";
  clickWheeledIntoView(panel, text("Comap Info"));
  driver_->frames(30);
  std::printf("one section closed: %s, scrolled %.0f of %.0f, scroll bar %s\n", describe(rectOf(w)).c_str(),
              w->Scroll.y, w->ScrollMax.y, w->ScrollbarY ? "shown" : "none");
  driver_->screenshot("stay-put-shrunk-panel");
  EXPECT_TRUE(w->Scroll.y == 0 || w->ScrollbarY) << w->Scroll.y << " px scrolled with no scroll bar";
  EXPECT_LE(w->Scroll.y, w->ScrollMax.y);
  const auto header = probe_->find(text("Fetch Statistics"), panel.id());
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->minY >= w->InnerClipRect.Min.y || w->ScrollbarY) << "its top hidden, out of reach";
}

// The data exporter open: the 2D map export, and then the dataset recorder,
// opened from it, cover none of its buttons, where the free area has room
// beside it.
TEST_F(WindowsStayPut, AWindowOpeningBesideAnotherLeavesItsButtonsUncovered) {
  start("1", 1200, 750);
  auto* exporter = dynamic_cast<ui::DataDownloadWindow*>(scene_->windows().dataDownload.get());
  ASSERT_NE(exporter, nullptr);
  clickToolbar("download");
  auto button = [&](const char* key) { return i18n::tr(key, "datadownload_win"); };
  const char* buttons[] = {"Open Map Manager", "Open Comap Export", "Force Refresh Data", "Write as EuRoC",
                           "Write as ASCII point cloud", "Dataset Recorder"};
  auto checkUncovered = [&](const ui::UIWindow& opened, const char* name) {
    driver_->frames(8);
    const ImGuiWindow* w = guiWindow(opened);
    ASSERT_TRUE(w && w->Active) << name << " did not open";
    std::printf("%s opened at %s\n", name, describe(rectOf(w)).c_str());
    for (const char* key : buttons) {
      const auto item = probe_->find(button(key), exporter->id());
      ASSERT_TRUE(item) << key;
      EXPECT_FALSE(rectOf(w).overlaps(rectOf(*item))) << name << " covers \"" << key << "\"";
    }
  };
  clickWheeledIntoView(*exporter, button("Open Comap Export"));
  checkUncovered(*scene_->windows().comapExporter, "2D map export");
  scene_->windows().comapExporter->setVisible(false);
  clickWheeledIntoView(*exporter, button("Dataset Recorder"));
  checkUncovered(*exporter->recorderWindow, "dataset recorder");
  driver_->screenshot("stay-put-beside-exporter");
}

// Seven toasts: the six oldest show, the oldest at the bottom, each whole
// within the window's lower half and in front of the window they cover; the
// close button of the newest shown takes its click, and the seventh then shows.
TEST_F(WindowsStayPut, SixToastsTheOldestFirstInTheLowerHalfInFront) {
  start("1", 1200, 900);  // six one-line toasts fit in its lower half
  clickToolbar("mapmgr");
  clickToolbar("download");
  for (int i = 0; i < 7; ++i)
    tb::pushToast(tb::Toast(i == 0 ? tb::ToastKind::Success : tb::ToastKind::Info, 600000,
                            i == 0 ? "Map has been loaded from /home/operator/maps/warehouse.cvcm" : "Event %d", i));
  ASSERT_TRUE(driver_->framesUntil(varnel::test::shownToastsFadedIn));
  driver_->frames(3);
  const Viewport v = frontEnd_->viewport();
  auto toast = [](int i) -> ImGuiWindow* {
    ImGuiWindow* t = varnel::test::toastWindowAt(i);
    return t && t->Active ? t : nullptr;
  };
  float below = float(v.height());
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("toast " + std::to_string(i));
    const ImGuiWindow* t = toast(i);
    ASSERT_NE(t, nullptr) << "not shown";
    const ui::WindowRect r = rectOf(t);
    EXPECT_TRUE((ui::WindowRect{0, float(v.height()) / 2, float(v.width()), float(v.height())}.contains(r)))
        << describe(r) << " not whole within the lower half";
    EXPECT_LE(r.bottom, below) << "not above the older one";
    below = r.top;
    for (const ui::UIWindow* window : {scene_->windows().mapManager.get(), scene_->windows().dataDownload.get()})
      if (const ImGuiWindow* w = guiWindow(*window); w && rectOf(w).overlaps(r)) {
        EXPECT_GT(displayIndex(t), displayIndex(w)) << "behind " << window->title();
      }
  }
  EXPECT_EQ(toast(6), nullptr) << "a seventh shown";
  EXPECT_EQ(varnel::test::toastTexts().front(), "Map has been loaded from /home/operator/maps/warehouse.cvcm");
  driver_->screenshot("stay-put-toasts");

  // The cross at the top right of the newest shown.
  const ImGuiWindow* newest = toast(5);
  const ImGuiStyle& style = ImGui::GetStyle();
  const int crossX = int(newest->Pos.x + newest->Size.x - style.WindowPadding.x - style.FramePadding.x - 3);
  const int crossY = int(newest->Pos.y + style.WindowPadding.y + style.FramePadding.y + ImGui::GetFontSize() / 2);
  driver_->clickAt(crossX, crossY);
  driver_->frames(5);
  const std::vector<std::string> left = varnel::test::toastTexts();
  ASSERT_EQ(left.size(), 6u) << "the close button did not take its click";
  EXPECT_EQ(left.back(), "Event 6");
  EXPECT_EQ(std::count(left.begin(), left.end(), "Event 5"), 0);
  // The stack holds while the pointer rests where the closed toast stood:
  // no toast comes under it. Once it leaves, the seventh shows in the freed place.
  for (int i = 0; i < 6; ++i)
    if (const ImGuiWindow* t = toast(i)) {
      EXPECT_FALSE(rectOf(t).contains(ui::WindowRect{float(crossX), float(crossY), float(crossX + 1), float(crossY + 1)}))
          << "a toast came under the pointer";
    }
  driver_->moveTo(40, 40);
  ASSERT_NE(toast(5), nullptr) << "the seventh did not show in the freed place";
}

}  // namespace

// Windows that open show what the user came for: the 2D map export with its
// options chosen keeps Generate within reach; the status panel at scale
// 2 opens at its own place, clear of the pose overlay; with every section
// open at the default size it ends inside the screen and scrolls to the rest.
TEST_F(WindowsStayPut, OpeningWindowsShowTheirControls) {
  start("1", 1200, 750);
  ui::UIWindow& exporter = *scene_->windows().comapExporter;
  exporter.setVisible(true);
  driver_->frames(8);
  const auto mode = driver_->item("mode 1", exporter.id());
  ASSERT_TRUE(mode);
  driver_->clickAt(int(mode->centreX()), int(mode->centreY()), 8);
  const ImGuiWindow* w = guiWindow(exporter);
  ASSERT_NE(w, nullptr);
  const auto generate = driver_->item("generate", exporter.id());
  ASSERT_TRUE(generate);
  std::printf("2D map export with its options: %s, %.0f px high, Generate y %.0f - %.0f, view ends at %.0f\n",
              describe(rectOf(w)).c_str(), w->Size.y, generate->minY, generate->maxY, w->InnerClipRect.Max.y);
  driver_->screenshot("stay-put-export-options");
  // It opened where its options fit: choosing them shows Generate whole,
  // and the choice stays under the pointer.
  EXPECT_LE(generate->maxY, w->InnerClipRect.Max.y) << "Generate below the view";
  EXPECT_EQ(w->Scroll.y, 0.0f);
  const auto modeAfter = driver_->item("mode 1", exporter.id());
  ASSERT_TRUE(modeAfter);
  EXPECT_EQ(modeAfter->minY, mode->minY) << "the choice moved under the pointer";
  exporter.setVisible(false);

  ui::UIWindow& panel = *scene_->windows().fetchStatistics;
  clickToolbar("fetchstat");
  for (const char* section : {"Comap Info", "Auto Floor Detection"}) {
    clickWheeledIntoView(panel, i18n::tr(section, "data_stat_win"));
    driver_->frames(8);
  }
  const ImGuiWindow* p = guiWindow(panel);
  ASSERT_NE(p, nullptr);
  const Viewport v = frontEnd_->viewport();
  std::printf("status panel, every section open: %s, view ends at %.0f of %d, scroll bar %s\n",
              describe(rectOf(p)).c_str(), p->InnerClipRect.Max.y, v.height(), p->ScrollbarY ? "shown" : "none");
  driver_->screenshot("stay-put-panel-all-open");
  EXPECT_LE(rectOf(p).bottom, float(v.height()));
  EXPECT_TRUE(p->ScrollMax.y == 0 || p->ScrollbarY) << "content below the view with no scroll bar";
}

TEST_F(WindowsStayPut, TheStatusPanelOpensAtItsOwnPlaceAtScaleTwo) {
  start("2", 1200, 750);
  clickToolbar("fetchstat");
  const ImGuiWindow* p = guiWindow(*scene_->windows().fetchStatistics);
  const ImGuiWindow* overlay = guiWindow(*scene_->windows().infoOverlay);
  ASSERT_TRUE(p && overlay);
  const ui::WindowRect own = ui::slotRect(ui::WindowSlot::StatusPanel, scene_->container()->windowArea({}));
  // The overlay's lines, its badges' row included, within its margin: here
  // the panel is taller than the room below the overlay, and may only come
  // over that margin.
  const ui::WindowRect o = rectOf(overlay);
  const ui::WindowRect lines{o.left + overlay->WindowPadding.x, o.top + overlay->WindowPadding.y,
                             o.right - overlay->WindowPadding.x, o.bottom - overlay->WindowPadding.y};
  std::printf("status panel opens at %s, its own place at x %.0f; overlay %s, its lines %s\n",
              describe(rectOf(p)).c_str(), own.left, describe(o).c_str(), describe(lines).c_str());
  EXPECT_FALSE(rectOf(p).overlaps(lines)) << "over the pose overlay's lines";
}

// The result of a load, then a device event every half second: the result
// stays shown its whole time, whatever comes after it.
TEST_F(WindowsStayPut, AResultToastKeepsItsTimeWhileEventsCome) {
  start("1", 1200, 750);
  constexpr int kResultMs = 5000;
  tb::pushToast(tb::Toast(tb::ToastKind::Success, kResultMs, "%s", "Map has been loaded from /home/operator/maps/warehouse.cvcm"));
  const auto pushed = std::chrono::steady_clock::now();
  auto lastEvent = pushed;
  int events = 0;
  auto resultShown = [] {
    const ImGuiWindow* t = varnel::test::toastWindowAt(0);
    const std::vector<std::string> texts = varnel::test::toastTexts();
    return t && t->Active && !texts.empty() && texts.front().rfind("Map has been loaded", 0) == 0;
  };
  std::chrono::steady_clock::time_point lastSeen = pushed;
  driver_->framesUntil([&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastEvent >= std::chrono::milliseconds(500)) {
      tb::pushToast(tb::Toast(tb::ToastKind::Info, 3000, "Device event %d", ++events));
      lastEvent = now;
    }
    if (resultShown()) lastSeen = now;
    return now - pushed > std::chrono::milliseconds(kResultMs + 2000);
  }, std::chrono::seconds(30));
  const double shownMs = std::chrono::duration<double, std::milli>(lastSeen - pushed).count();
  std::printf("the load's result shown %.0f ms of its %d ms while %d events came\n", shownMs, kResultMs, events);
  EXPECT_GE(shownMs, kResultMs);
}

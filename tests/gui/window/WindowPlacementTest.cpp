// Every window the toolbar opens, opened as a user opens it (toolbar clicks,
// then the data exporter's buttons, scrolling to them only where the exporter
// is larger than the free area), at 1200 x 750 at display scale 1 and 2 and
// at 800 x 500, in English and in Chinese: each window lies inside the free
// area (the viewport minus the toolbar columns) and shows its whole content
// as it first opens (no scroll bar, unless its content is larger than the
// free area), never covering the exit button; a window opened from another
// is in front of it, and a click brings a window behind forward. After the
// main window shrinks, every window is inside the new free area.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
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
#include "gui/windows/WindowLayout.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/NoDeviceScene.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace tb = norg::robot_platforms::tarnwell::gui;

using varnel::test::InertPopup;
using varnel::test::NoDeviceRemote;

class WindowPlacement : public varnel::test::SceneWindowTest {
 protected:
  void start(int width, int height) {
    startScene(
        width, height, nullptr,
        [this](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
          auto s = std::make_shared<MainScene>(client, &fe, &remote_);
          s->windows().connection = std::make_shared<InertPopup>();
          return s;
        },
        5);
  }

  // The toolbar's windows, then the two the data exporter opens.
  struct Named {
    const char* name;
    std::shared_ptr<ui::UIWindow> window;
  };
  std::vector<Named> windows() {
    MainSceneWindows& w = scene_->windows();
    auto* exporter = dynamic_cast<ui::DataDownloadWindow*>(w.dataDownload.get());
    return {{"map manager", w.mapManager},          {"camera preview", w.camPreview},
            {"IMU plot", w.imuPreview},             {"status panel", w.fetchStatistics},
            {"data exporter", w.dataDownload},      {"dataset recorder", exporter->recorderWindow},
            {"2D map export", w.comapExporter}};
  }

  void clickToolbar(const char* name) {
    irr::gui::IGUIButton* b = scene_->upperToolbar()->findButton(name);
    ASSERT_NE(b, nullptr) << name;
    const ui::WindowRect r = rectOf(b);
    driver_->clickAt(int((r.left + r.right) / 2), int((r.top + r.bottom) / 2), 5);
  }

  // The item of a window with that caption once it shows whole; where the
  // window is smaller than its content, the wheel scrolls it into view first.
  std::optional<ui::ProbedItem> itemInView(const ui::UIWindow& window, const std::string& caption) {
    ImGuiWindow* w = guiWindow(window);
    EXPECT_NE(w, nullptr) << caption;
    if (!w) return std::nullopt;
    // Whole on the vertical, and its left part on the horizontal (a header
    // spans a window that scrolls sideways).
    auto visible = [&](const ui::ProbedItem& item) {
      const ImRect inner = shownArea(w, item);
      return item.minY >= inner.Min.y && item.maxY <= inner.Max.y && item.minX >= inner.Min.x &&
             std::min(item.maxX, item.minX + 100) <= inner.Max.x;
    };
    auto item = driver_->item(caption, window.id());
    EXPECT_TRUE(item) << caption;
    for (int wheel = 0; item && wheel < 10; ++wheel) {
      item = probe_->find(caption, window.id());
      EXPECT_TRUE(item) << caption;
      if (!item) break;
      if (visible(*item)) return item;
      const ImRect inner = viewOf(w)->InnerClipRect;
      const ImVec2 at = uncoveredPoint(w, inner).value_or(inner.GetCenter());
      driver_->moveTo(int(at.x), int(at.y));
      driver_->xdo(item->minY < inner.Min.y ? "click 4" : "click 5");
      driver_->frames(3);
    }
    driver_->screenshot("windows-no-" + caption);
    ADD_FAILURE() << "could not reach " << caption;
    return std::nullopt;
  }
  // Clicks the centre of that item where it shows; the point clicked, if it could.
  std::optional<ImVec2> clickInView(const ui::UIWindow& window, const std::string& caption) {
    const auto item = itemInView(window, caption);
    const ImGuiWindow* w = guiWindow(window);
    if (!item || !w) return std::nullopt;
    const float right = std::min(item->maxX, w->InnerClipRect.Max.x);
    const ImVec2 at(float(int((item->minX + right) / 2)), float(int(item->centreY())));
    driver_->clickAt(int(at.x), int(at.y), 5);
    return at;
  }
  // Opens the window with its toolbar button, frame by frame: from the first
  // frame it shows in, it stands at the same place and size, with no scroll
  // bar the user sees for nothing.
  void openSettled(const char* button, const ui::UIWindow& window) {
    irr::gui::IGUIButton* b = scene_->upperToolbar()->findButton(button);
    ASSERT_NE(b, nullptr) << button;
    const ui::WindowRect r = rectOf(b);
    driver_->moveTo(int((r.left + r.right) / 2), int((r.top + r.bottom) / 2));
    driver_->xdo("mousedown 1");
    driver_->frames(3);
    driver_->xdo("mouseup 1");
    std::optional<ui::WindowRect> first;
    int changes = 0, flashes = 0;
    for (int frame = 0; frame < 15; ++frame) {
      driver_->frames(1);
      const ImGuiWindow* w = window.isVisible() ? guiWindow(window) : nullptr;
      if (!w || !w->Active || w->Hidden) continue;
      if (!first) first = rectOf(w);
      changes += rectOf(w) != *first;
      flashes += needlessBars(w);
    }
    ASSERT_TRUE(first) << button << " did not open";
    EXPECT_EQ(changes, 0) << button << ": its window moved or resized after it first showed at " << describe(*first);
    EXPECT_EQ(flashes, 0) << button << ": scroll bars shown for nothing as it opened";
  }

  // Clicks a button of the data exporter, in front of the windows it opened.
  void clickExporterButton(const char* key) {
    if (ImGuiWindow* exporter = guiWindow(*scene_->windows().dataDownload))
      if (const auto p = uncoveredPoint(exporter)) driver_->clickAt(int(p->x), int(p->y), 5);
    ASSERT_TRUE(clickInView(*scene_->windows().dataDownload, i18n::tr(key, "datadownload_win")));
  }

  // Opens each window as a user does and notes how it first shows, before
  // anything is clicked in it. A window opened from the data exporter is in
  // front of it.
  void openEveryWindow() {
    firstRects_.clear();
    whole_.clear();
    for (const auto& [button, window] : toolbarWindows()) {
      openSettled(button, *window);
      noteFirstRects();
      std::printf("opened with %s\n", button);
    }
    clickExporterButton("Open Comap Export");
    noteFirstRects();
    checkInFrontOf(*scene_->windows().comapExporter, *scene_->windows().dataDownload, "2D map export");
    // The exporter clicked in front again, then the 2D map export opened
    // again from it while still open: in front once more, where it stands.
    const ImGuiWindow* mapExport = guiWindow(*scene_->windows().comapExporter);
    const ui::WindowRect before = mapExport ? rectOf(mapExport) : ui::WindowRect{};
    clickExporterButton("Open Comap Export");
    if (mapExport) {
      EXPECT_EQ(rectOf(mapExport), before) << "2D map export moved when opened again";
    }
    checkInFrontOf(*scene_->windows().comapExporter, *scene_->windows().dataDownload, "2D map export opened again");
    clickExporterButton("Dataset Recorder");
    noteFirstRects();
    checkInFrontOf(*windows()[5].window, *scene_->windows().dataDownload, "dataset recorder");
    ASSERT_EQ(firstRects_.size(), windows().size());
  }
  void noteFirstRects() {
    driver_->frames(8);  // sizes settled
    const ui::WindowRect free = freeArea();
    for (const Named& n : windows()) {
      ImGuiWindow* w = n.window->isVisible() ? guiWindow(*n.window) : nullptr;
      if (!w || !w->Active || firstRects_.count(n.name)) continue;
      firstRects_[n.name] = rectOf(w);
      // Whole: nothing to scroll to on an axis, unless the window takes the
      // free area's whole extent on it, or reaches down to what no window
      // covers (the toasts' corner) where it has no room elsewhere.
      const ImGuiWindow* view = viewOf(w);
      const bool wholeX = view->ScrollMax.x < 1 || w->Size.x >= free.width() - 1;
      const bool wholeY = view->ScrollMax.y < 1 || w->Size.y >= free.height() - 1 || reachesWhatNoWindowCovers(w);
      if (!wholeX || !wholeY)
        whole_[n.name] =
            "scrolls " + std::to_string(int(view->ScrollMax.x)) + " x " + std::to_string(int(view->ScrollMax.y));
    }
  }

  // Its bottom edge on the top of what no window covers (or the free area's
  // bottom), beside it: the window is as high as it can be where it stands.
  bool reachesWhatNoWindowCovers(const ImGuiWindow* w) {
    const ui::WindowRect r = rectOf(w);
    const ui::WindowArea area = windowArea();
    float bottom = area.free.bottom;
    for (const ui::WindowRect& off : area.neverCover)
      if (off.left < r.right && r.left < off.right && off.top >= r.top) bottom = std::min(bottom, off.top);
    return r.bottom >= bottom - 1;
  }

  void checkInFrontOf(const ui::UIWindow& front, const ui::UIWindow& back, const char* name) {
    driver_->frames(8);
    ImGuiWindow* f = guiWindow(front);
    ImGuiWindow* b = guiWindow(back);
    ASSERT_TRUE(f && b) << name;
    EXPECT_GT(displayIndex(f), displayIndex(b)) << name << " opened behind the data exporter";
  }

  // A point of the window's title (or of `within`) that no window in front
  // of it covers, if any.
  std::optional<ImVec2> uncoveredPoint(const ImGuiWindow* w, std::optional<ImRect> within = std::nullopt) {
    const ImRect title = w->TitleBarRect();
    const float button = title.GetHeight() * 1.5f;  // the collapse arrow and the close button stay untouched
    const ImRect area = within.value_or(ImRect(title.Min.x + button, title.GetCenter().y, title.Max.x - button,
                                               title.GetCenter().y + 1));
    for (float y = area.Min.y; y < area.Max.y; y += 8) {
      for (float x = area.Min.x; x < area.Max.x; x += 8) {
        const ImVec2 p(x, y);
        bool covered = false;
        for (const Named& n : windows()) {
          ImGuiWindow* o = n.window->isVisible() ? guiWindow(*n.window) : nullptr;
          if (o && o != w && o->Active && displayIndex(o) > displayIndex(w) && o->Rect().Contains(p)) covered = true;
        }
        if (!covered) return p;
      }
    }
    return std::nullopt;
  }

  // A click on a window behind another brings it in front of every window.
  void checkClickBringsForward() {
    for (const Named& n : windows()) {
      ImGuiWindow* w = guiWindow(*n.window);
      bool behind = false;
      for (const Named& o : windows())
        if (ImGuiWindow* ow = guiWindow(*o.window); ow != w && displayIndex(ow) > displayIndex(w) &&
                                                      rectOf(ow).overlaps(rectOf(w)))
          behind = true;
      if (!behind) continue;
      const auto p = uncoveredPoint(w);
      if (!p) continue;
      std::printf("clicking %s, behind another window\n", n.name);
      driver_->clickAt(int(p->x), int(p->y), 5);
      for (const Named& o : windows()) {
        ImGuiWindow* ow = guiWindow(*o.window);
        if (ow != w && rectOf(ow).overlaps(rectOf(w))) {
          EXPECT_GT(displayIndex(w), displayIndex(ow)) << n.name << " clicked stays behind " << o.name;
        }
      }
      return;
    }
  }

  // The viewport minus the toolbar columns.
  ui::WindowRect freeArea() {
    float left = float(frontEnd_->viewport().width());
    for (tb::IrrToolBar* bar : {scene_->upperToolbar(), scene_->lowerToolbar()})
      for (const auto& e : bar->entries())
        if (e.button) left = std::min(left, rectOf(e.button).left);
    return {0, 0, left, float(frontEnd_->viewport().height())};
  }

  // Every window open and inside the free area.
  void checkInside() {
    const ui::WindowRect free = freeArea();
    for (const Named& n : windows()) {
      ASSERT_TRUE(n.window->isVisible()) << n.name;
      ImGuiWindow* w = guiWindow(*n.window);
      ASSERT_NE(w, nullptr) << n.name;
      ASSERT_TRUE(w->Active) << n.name;
      const ui::WindowRect r = rectOf(w);
      EXPECT_TRUE(free.contains(r)) << n.name << " " << describe(r) << " outside " << describe(free);
    }
  }

  // As they first showed, every window showed its whole content and none
  // covered the exit button.
  void checkFirstOpen() {
    const ui::WindowRect exit = rectOf(frontEnd_->exitButton());
    for (const auto& [name, r] : firstRects_)
      EXPECT_FALSE(r.overlaps(exit)) << name << " " << describe(r) << " covers the exit button " << describe(exit);
    for (const auto& [name, why] : whole_) ADD_FAILURE() << name << " opens cut: " << why;
  }

  // The free area, the exit button and the rest as the windows are placed in them.
  ui::WindowArea windowArea() {
    const Viewport v = frontEnd_->viewport();
    return scene_->container()->windowArea({0, 0, float(v.width()), float(v.height())});
  }

  // The room right of a window's left edge: to the free area's right edge, or
  // to what no window covers (the toasts' corner) beside its rows.
  float roomRightOf(const ui::WindowRect& r) {
    const ui::WindowArea area = windowArea();
    float right = area.free.right;
    for (const ui::WindowRect& off : area.neverCover)
      if (off.left > r.left && off.top < r.bottom && r.top < off.bottom) right = std::min(right, off.left);
    return right - r.left;
  }

  // No sideways scroll bar where the room right of its left edge is wide
  // enough for the content (beside its vertical scroll bar).
  void checkNoSidewaysScroll(const ImGuiWindow* w, const std::string& name) {
    const ImGuiWindow* view = viewOf(w);
    const float bar = view->ScrollbarY ? ImGui::GetStyle().ScrollbarSize : 0.0f;
    const float content = view->ContentSize.x + 2 * view->WindowPadding.x + bar;
    const float room = roomRightOf(rectOf(w));
    EXPECT_TRUE(view->ScrollMax.x < 1 || content > room)
        << name << " " << describe(rectOf(w)) << " scrolls sideways by " << view->ScrollMax.x << " with its content "
        << content << " wide in a room " << room << " wide";
  }

  // Its content's width, or the widest it can be where it stands.
  void checkTakesItsContentsWidth(const ui::UIWindow& window, const std::string& name) {
    const ImGuiWindow* w = guiWindow(window);
    ASSERT_NE(w, nullptr) << name;
    const ui::WindowRect r = rectOf(w);
    const float room = roomRightOf(r);
    EXPECT_TRUE(viewOf(w)->ScrollMax.x < 1 || w->Size.x >= room - 1)
        << name << " " << describe(r) << " is " << w->Size.x << " wide, its content wider by "
        << viewOf(w)->ScrollMax.x << ", with room for " << room;
  }

  // A text that wraps ends left of the window's vertical scroll bar.
  void checkWrappedClearOfTheScrollBar(const ui::UIWindow& window, const char* text, const std::string& name) {
    const ImGuiWindow* w = guiWindow(window);
    ASSERT_NE(w, nullptr) << name;
    const auto item = probe_->find(text, window.id());
    ASSERT_TRUE(item) << name << ": " << text;
    EXPECT_LE(item->maxX, viewOf(w)->InnerRect.Max.x) << name << ": " << text << " runs under the scroll bar";
  }

  // Clicks the header or option with that caption, which opens a section of
  // the window: the grown window scrolls no further sideways than its content
  // needs, and a header clicked stays under the pointer.
  void openSection(const ui::UIWindow& window, const std::string& caption, bool header, const std::string& name) {
    const auto at = clickInView(window, caption);
    ASSERT_TRUE(at) << name;
    driver_->frames(8);  // grown
    const ImGuiWindow* w = guiWindow(window);
    ASSERT_NE(w, nullptr) << name;
    std::printf("%s opened: %s, scrolls %.0f x %.0f\n", name.c_str(), describe(rectOf(w)).c_str(),
                viewOf(w)->ScrollMax.x, viewOf(w)->ScrollMax.y);
    checkNoSidewaysScroll(w, name);
    if (!header) return;
    const auto item = probe_->find(caption, window.id());
    ASSERT_TRUE(item) << name;
    EXPECT_TRUE(item->minX <= at->x && at->x < item->maxX && item->minY <= at->y && at->y < item->maxY)
        << name << ": the header clicked at " << at->x << ", " << at->y << " moved to " << item->minX << ", "
        << item->minY << " - " << item->maxX << ", " << item->maxY;
    // Then a click on no item (its title bar, as to bring it forward) leaves
    // it where it stands: the next click must land where it was aimed.
    const ImRect title = w->TitleBarRect();
    const ImVec2 before = w->Pos;
    driver_->clickAt(int(title.Min.x + title.GetWidth() / 3), int((title.Min.y + title.Max.y) / 2), 5);
    driver_->frames(8);
    w = guiWindow(window);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_TRUE(w->Pos.x == before.x && w->Pos.y == before.y)
        << name << ": a click on its title moved it from " << before.x << ", " << before.y << " to " << w->Pos.x
        << ", " << w->Pos.y;
  }

  // Where on an item a click lands: a header's arrow (which opens it on the
  // press), its label (on the release), or an option's middle.
  enum class Spot { Arrow, Label, Middle };
  // A scroll bar the window shows although its size holds its whole content
  // on that axis beside the other bar: one the user sees for nothing (a
  // flash while it resizes).
  static int needlessBars(const ImGuiWindow* w) {
    const float bar = ImGui::GetStyle().ScrollbarSize;
    const ImVec2 content(w->ContentSize.x + 2 * w->WindowPadding.x + (w->ScrollbarY ? bar : 0.0f),
                         w->ContentSize.y + 2 * w->WindowPadding.y + w->TitleBarHeight() + w->MenuBarHeight() +
                             (w->ScrollbarX ? bar : 0.0f));
    return int(w->ScrollbarX && content.x <= w->Size.x) + int(w->ScrollbarY && content.y <= w->Size.y);
  }
  // The item's rows inside the window's view, not under a scroll bar.
  static bool inView(const ImGuiWindow* w, const ui::ProbedItem& item, const ImVec2& at) {
    const ImRect view = w->InnerClipRect;
    return item.minY >= view.Min.y && item.maxY <= view.Max.y && view.Contains(at);
  }
  // Presses the item there, holds the button a few frames and releases it:
  // nothing moves while the button is down and no scroll bar comes over the
  // item; afterwards the window's content grew (opens) or shrank, the item
  // pressed is where it was, on both axes, in view; no scroll bar shows for
  // nothing in any frame; and the window, once settled, stays put for 30
  // frames while the status panel's numbers change.
  void clickStill(const ui::UIWindow& window, const std::string& caption, Spot spot, bool opens,
                  const std::string& name) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(itemInView(window, caption));
    driver_->frames(8);  // settled after any scrolling
    const auto item = probe_->find(caption, window.id());
    ASSERT_TRUE(item);
    const ImGuiWindow* w = guiWindow(window);
    ASSERT_NE(w, nullptr);
    const float font = w->CalcFontSize(), pad = ImGui::GetStyle().FramePadding.x;
    const float x = spot == Spot::Arrow   ? item->minX + pad + font / 2
                    : spot == Spot::Label ? item->minX + 2 * pad + 2 * font
                                          : (item->minX + std::min(item->maxX, w->InnerClipRect.Max.x)) / 2;
    const ImVec2 at(float(int(x)), float(int(item->centreY())));
    const float contentBefore = viewOf(w)->ContentSize.y;
    driver_->moveTo(int(at.x), int(at.y));
    const ui::WindowRect before = rectOf(guiWindow(window));
    int flashes = 0;
    driver_->xdo("mousedown 1");
    for (int frame = 0; frame < 6; ++frame) {
      driver_->frames(1);
      w = guiWindow(window);
      const ui::WindowRect held = rectOf(w);
      EXPECT_EQ(held, before) << "moved while the button is down, from " << describe(before) << " to "
                              << describe(held);
      const auto now = probe_->find(caption, window.id());
      ASSERT_TRUE(now);
      EXPECT_TRUE(inView(viewOf(w), *now, at)) << "a scroll bar covers the item held at frame " << frame << ": "
                                       << now->minY << " - " << now->maxY << " beside the view "
                                       << viewOf(w)->InnerClipRect.Min.y << " - " << viewOf(w)->InnerClipRect.Max.y;
      flashes += needlessBars(viewOf(w));
    }
    driver_->xdo("mouseup 1");
    for (int frame = 0; frame < 8; ++frame) {
      driver_->frames(1);
      flashes += needlessBars(viewOf(guiWindow(window)));
    }
    w = guiWindow(window);
    const auto after = probe_->find(caption, window.id());
    ASSERT_TRUE(after);
    const float dx = after->minX - item->minX, dy = after->minY - item->minY;
    std::printf("%s: pressed at %.0f, %.0f on %.0f, %.0f - %.0f, %.0f; %s, content %.0f -> %.0f high; "
                "moved %.0f, %.0f px\n",
                name.c_str(), at.x, at.y, item->minX, item->minY, item->maxX, item->maxY, describe(rectOf(w)).c_str(),
                contentBefore, viewOf(w)->ContentSize.y, dx, dy);
    driver_->screenshot(name);
    if (opens) {
      EXPECT_GT(viewOf(w)->ContentSize.y, contentBefore) << "not open after one click";
    } else {
      EXPECT_LT(viewOf(w)->ContentSize.y, contentBefore) << "not closed after one click";
    }
    EXPECT_TRUE(dx == 0 && dy == 0) << "the item pressed moved by " << dx << ", " << dy << " from " << item->minX
                                    << ", " << item->minY;
    EXPECT_TRUE(inView(viewOf(w), *after, at)) << "the item pressed is out of view: " << after->minY << " - " << after->maxY
                                       << " beside the view " << viewOf(w)->InnerClipRect.Min.y << " - "
                                       << viewOf(w)->InnerClipRect.Max.y;
    const ui::WindowRect settled = rectOf(w);
    for (int frame = 0; frame < 30; ++frame) {
      for (int i = 0; i < 3 + 4 * (frame % 2); ++i) remote_.provider.getMapObjectStore()->countLidarFrameArrival();
      driver_->frames(1);
      flashes += needlessBars(viewOf(guiWindow(window)));
      const ui::WindowRect now = rectOf(guiWindow(window));
      ASSERT_EQ(now, settled) << "frame " << frame << " after settling: " << describe(settled) << " became "
                              << describe(now);
    }
    EXPECT_EQ(flashes, 0) << "scroll bars shown for nothing, in frames summed over both axes";
  }

  // Five seconds of IMU samples in the data provider, as the fetcher puts them.
  void feedImu() {
    for (int i = 0; i < 500; ++i) {
      qz::varnelcore::tools::remote::datatype::ImuHistoryRecord r{};
      r.header.timestamp = 1'000'000'000ull + std::uint64_t(i) * 10'000'000ull;
      r.body.gyro[0] = std::int32_t(65536 * 100 * std::sin(i * 0.05));
      r.body.acc[2] = 65536;
      remote_.provider.pushRawImu(r);
    }
  }

  std::map<std::string, ui::WindowRect> firstRects_;
  std::map<std::string, std::string> whole_;  // the windows that opened cut, and how
  NoDeviceRemote remote_;
};

TEST_F(WindowPlacement, EveryWindowOpensWholeInsideTheFreeAreaAndInFront) {
  struct Case {
    const char* scale;
    int width, height;
  };
  for (const Case c : {Case{"2", 1200, 750}, Case{"1", 1200, 750}, Case{"1", 800, 500}}) {
    const std::string name = "scale" + std::string(c.scale) + "-" + std::to_string(c.width) + "x" +
                             std::to_string(c.height);
    SCOPED_TRACE(name);
    ::setenv("VARNEL_DPI_SCALE", c.scale, 1);
    ASSERT_TRUE(translator_->setLocale("en-US"));
    start(c.width, c.height);
    openEveryWindow();
    if (HasFatalFailure()) return;
    checkInside();
    checkFirstOpen();
    driver_->screenshot("windows-" + name + "-en");
    checkClickBringsForward();

    // In the other language the same: the windows keep their places, and
    // opened again they take the same first places.
    ASSERT_TRUE(translator_->setLocale("zh-CN"));
    driver_->frames(10);
    checkInside();
    for (const Named& n : windows()) n.window->setVisible(false);
    driver_->frames(3);
    openEveryWindow();
    if (HasFatalFailure()) return;
    checkInside();
    checkFirstOpen();
    driver_->screenshot("windows-" + name + "-zh");

    // The main window shrinks: every window moves into the smaller free area.
    const int w = c.width * 3 / 4, h = c.height * 4 / 5;
    ASSERT_TRUE(driver_->resizeWindow(w, h));
    driver_->frames(10);
    checkInside();
    if (c.width == 800) driver_->screenshot("windows-" + name + "-shrunk");
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// After the first open, at display scale 2 at 1200 x 750 and 800 x 500 in
// both languages, and at scale 1 at 800 x 500 (where the toasts' corner is
// near): a section opened by a click grows its window into the free area with
// no sideways scroll bar where the free area is wide enough for the content,
// the clicked header staying under the pointer; wrapped texts end clear of
// the vertical scroll bar. The dataset recorder opened from the data exporter
// and the IMU plot take their content's width where the free area has it, the
// plot leaving each of its time labels room of its own.
TEST_F(WindowPlacement, AWindowStaysWholeWhenItsContentGrowsAfterItOpened) {
  struct Case {
    const char* scale;
    int width, height;
    const char* locale;
  };
  for (const Case c : {Case{"2", 1200, 750, "en-US"}, Case{"2", 800, 500, "en-US"}, Case{"2", 1200, 750, "zh-CN"},
                       Case{"2", 800, 500, "zh-CN"}, Case{"1", 800, 500, "en-US"}}) {
    const std::string name = "grown-scale" + std::string(c.scale) + "-" + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + "-" + c.locale;
    SCOPED_TRACE(name);
    ::setenv("VARNEL_DPI_SCALE", c.scale, 1);
    start(c.width, c.height);
    ASSERT_TRUE(translator_->setLocale(c.locale));
    feedImu();
    MainSceneWindows& w = scene_->windows();

    clickToolbar("mapmgr");
    openSection(*w.mapManager, "comap section", true, "map manager");
    checkWrappedClearOfTheScrollBar(*w.mapManager, "transfer note", "map manager");
    driver_->screenshot(name + "-map-manager");
    clickToolbar("mapmgr");

    clickToolbar("fetchstat");
    openSection(*w.fetchStatistics, i18n::tr("Auto Floor Detection", "data_stat_win"), true, "status panel");
    driver_->screenshot(name + "-status-panel");
    clickToolbar("fetchstat");

    clickToolbar("download");
    driver_->frames(8);
    checkNoSidewaysScroll(guiWindow(*w.dataDownload), "data exporter");
    for (const char* note : {"map manager note", "refresh note"})
      checkWrappedClearOfTheScrollBar(*w.dataDownload, note, "data exporter");
    clickExporterButton("Open Comap Export");
    openSection(*w.comapExporter, "mode 1", false, "2D map export");
    driver_->screenshot(name + "-map-export");
    w.comapExporter->setVisible(false);

    clickExporterButton("Dataset Recorder");
    driver_->frames(8);
    const ui::UIWindow& recorder = *windows()[5].window;
    checkTakesItsContentsWidth(recorder, "dataset recorder");
    driver_->screenshot(name + "-dataset-recorder");
    for (const char* button : {"download", "imuview"}) clickToolbar(button);
    driver_->frames(8);
    checkTakesItsContentsWidth(*w.imuPreview, "IMU plot");
    // Six time labels two seconds apart, beside the value labels.
    const auto plot = probe_->find("Gyro Plot", w.imuPreview->id());
    ASSERT_TRUE(plot);
    ImFont* font = ImGui::GetFont();
    auto width = [&](const char* text) { return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text).x; };
    const float apart = (plot->maxX - plot->minX - width("-400") - ImGui::GetStyle().ItemInnerSpacing.x) / 5;
    EXPECT_GE(apart, width("-10 s")) << "the IMU plot's time labels run together";
    driver_->screenshot(name + "-imu-plot");
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// A toast is never hidden: a window the user drags down to the toasts'
// place stays there, and a toast raised then is drawn in front of it, its
// icon visible in the screenshot.
TEST_F(WindowPlacement, AToastRaisedWhileAWindowIsOpenIsInFront) {
  ASSERT_TRUE(translator_->setLocale("en-US"));
  start(1200, 750);
  for (const char* button : {"mapmgr", "download"}) clickToolbar(button);
  clickExporterButton("Open Comap Export");
  driver_->frames(8);
  ImGuiWindow* mapExport = guiWindow(*scene_->windows().comapExporter);
  ASSERT_NE(mapExport, nullptr);

  auto toastWindow = [] { return varnel::test::toastWindowAt(0); };
  auto raise = [&](const char* text) {
    tb::pushToast(tb::Toast::text(tb::ToastKind::Success, 600000, text));
    ASSERT_TRUE(driver_->framesUntil(varnel::test::shownToastsFadedIn));
    driver_->frames(2);
    ASSERT_NE(toastWindow(), nullptr);
  };
  raise("Map has been saved to /a/folder/with/a/rather/long/name/map.cvcm");
  const ui::WindowRect toastPlace = rectOf(toastWindow());
  tb::clearToasts();
  driver_->frames(3);

  // The 2D map export dragged by its title down over the toast's place, its
  // left edge just left of the toast's icon.
  const ImRect title = mapExport->TitleBarRect();
  const int grabX = int(title.Min.x + 20), grabY = int((title.Min.y + title.Max.y) / 2);
  driver_->moveTo(grabX, grabY);
  driver_->xdo("mousedown 1");
  driver_->frames(3);
  driver_->moveTo(grabX + int(toastPlace.left - 10 - mapExport->Pos.x), 740);
  driver_->frames(3);
  driver_->xdo("mouseup 1");
  driver_->frames(5);
  raise("Map has been saved to /a/folder/with/a/rather/long/name/map.cvcm");
  ImGuiWindow* t = toastWindow();
  EXPECT_LT(mapExport->Pos.x, toastPlace.left) << "the drag did not bring the window beside the toast";
  EXPECT_GT(displayIndex(t), displayIndex(mapExport)) << "toast behind the window";
  const cv::Mat shot = driver_->screenshot("toast-over-window");
  ASSERT_FALSE(shot.empty());
  const cv::Rect area(int(t->Pos.x), int(t->Pos.y), int(t->Size.x), int(t->Size.y));
  auto successGreen = [](cv::Vec3b p) { return p[1] > 150 && p[0] < 90 && p[2] < 90; };
  EXPECT_GT(varnel::test::countPixels(shot, area, successGreen), 20) << "the toast's icon is hidden";
}

// A toolbar button whose window is open but behind another brings it to
// the front where it stands; a second click, the window now in front, closes
// it, and so does a click on a window nothing stands in front of.
TEST_F(WindowPlacement, AToolbarClickBringsABuriedWindowForwardAndClosesOneInFront) {
  start(1200, 750);
  ui::UIWindow& manager = *scene_->windows().mapManager;
  ui::UIWindow& preview = *scene_->windows().camPreview;
  openSettled("mapmgr", manager);
  openSettled("frameview", preview);
  // The camera preview dragged over the map manager's middle.
  const ImGuiWindow* m = drawnGuiWindow(manager);
  const ImGuiWindow* p = drawnGuiWindow(preview);
  ASSERT_TRUE(m && p);
  dragTitleBar(preview, int(m->Pos.x + m->Size.x / 3 - p->Pos.x), int(m->Pos.y + m->Size.y / 3 - p->Pos.y));
  driver_->frames(8);
  m = drawnGuiWindow(manager);
  p = drawnGuiWindow(preview);
  ASSERT_TRUE(m && p);
  ASSERT_TRUE(rectOf(p).overlaps(rectOf(m)) && displayIndex(p) > displayIndex(m)) << "the map manager is not buried";
  const ui::WindowRect stands = rectOf(m);
  driver_->screenshot("toolbar-buried");

  clickToolbar("mapmgr");
  driver_->frames(5);
  ASSERT_TRUE(manager.isVisible()) << "the click closed the buried map manager";
  m = drawnGuiWindow(manager);
  ASSERT_NE(m, nullptr);
  EXPECT_GT(displayIndex(m), displayIndex(drawnGuiWindow(preview))) << "the map manager stays behind";
  EXPECT_EQ(rectOf(m), stands) << "the map manager moved as it came to the front";
  driver_->screenshot("toolbar-brought-forward");

  clickToolbar("mapmgr");
  driver_->frames(5);
  EXPECT_FALSE(manager.isVisible()) << "a click on the map manager in front did not close it";
  clickToolbar("frameview");
  driver_->frames(5);
  EXPECT_FALSE(preview.isVisible()) << "a click on the camera preview in front did not close it";
}

// A click that opens a section, as a user makes it, at 1200 x 750 and
// 800 x 500, at display scales 1 and 2, in both languages: the press on a
// header's arrow (which opens it at once) and on its label (on the release),
// and on the option that shows the 2D map export's options. Nothing moves
// while the button is down and no scroll bar covers the item held; the click
// opened (or closed) the section; the item pressed stayed where it was, left
// and top, in view; no scroll bar flashed; the window then stays put.
struct Display {
  const char* scale;
  int width, height;
  const char* locale;
};
class ClickPlacement : public WindowPlacement, public ::testing::WithParamInterface<Display> {};

TEST_P(ClickPlacement, AClickOpensItsSectionAndNothingMovesUnderIt) {
  const Display c = GetParam();
  const std::string name = "still-scale" + std::string(c.scale) + "-" + std::to_string(c.width) + "x" +
                           std::to_string(c.height) + "-" + c.locale;
  ::setenv("VARNEL_DPI_SCALE", c.scale, 1);
  start(c.width, c.height);
  ASSERT_TRUE(translator_->setLocale(c.locale));
  MainSceneWindows& w = scene_->windows();

  struct Header {
    const char* toolbar;
    ui::UIWindow& window;
    std::string caption;
    const char* name;
  };
  for (const Header& h : {Header{"mapmgr", *w.mapManager, "comap section", "map-manager"},
                          Header{"fetchstat", *w.fetchStatistics, i18n::tr("Auto Floor Detection", "data_stat_win"),
                                 "status-panel"}}) {
    clickToolbar(h.toolbar);
    driver_->frames(8);
    clickStill(h.window, h.caption, Spot::Arrow, true, name + "-" + h.name + "-arrow");
    clickStill(h.window, h.caption, Spot::Label, false, name + "-" + h.name + "-label-closing");
    clickStill(h.window, h.caption, Spot::Label, true, name + "-" + h.name + "-label");
    clickToolbar(h.toolbar);
    if (HasFatalFailure()) return;
  }

  clickToolbar("download");
  clickExporterButton("Open Comap Export");
  w.dataDownload->setVisible(false);
  driver_->frames(8);
  clickStill(*w.comapExporter, "mode 1", Spot::Middle, true, name + "-map-export-options");
}

INSTANTIATE_TEST_SUITE_P(Displays, ClickPlacement,
                         ::testing::Values(Display{"1", 1200, 750, "en-US"}, Display{"1", 1200, 750, "zh-CN"},
                                           Display{"2", 1200, 750, "en-US"}, Display{"2", 1200, 750, "zh-CN"},
                                           Display{"1", 800, 500, "en-US"}, Display{"1", 800, 500, "zh-CN"},
                                           Display{"2", 800, 500, "en-US"}, Display{"2", 800, 500, "zh-CN"}),
                         [](const ::testing::TestParamInfo<Display>& p) {
                           std::string locale = p.param.locale;
                           locale.erase(locale.find('-'), 1);
                           return "Scale" + std::string(p.param.scale) + "_" + std::to_string(p.param.width) + "x" +
                                  std::to_string(p.param.height) + "_" + locale;
                         });

}  // namespace

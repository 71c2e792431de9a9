// A window's size follows the user's choices alone, in a real window under
// Xvfb in the four looks (1200 x 750 and 800 x 500, display scale 1 and 2):
// a language round trip, or the program's window shrunk and grown back,
// leaves every window at the size it had and every button where it stood;
// the status panel keeps its width while the device's numbers grow, across a
// disconnect and with "2D Map Info" open, from the frame it first shows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/FetchStatRows.h"
#include "gui/windows/UIContainer.h"
#include "gui/windows/UIWindow.h"
#include "i18n/Translator.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/NoDeviceScene.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
using namespace varnel::test;

struct Look {
  const char* scale;
  int width, height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height) + "-scale" + scale; }
};
constexpr Look kLooks[] = {{"1", 1200, 750}, {"2", 1200, 750}, {"1", 800, 500}, {"2", 800, 500}};

class WindowSizeChoices : public varnel::test::SceneWindowTest {
 protected:
  // The connection window, which opens at start, left out unless asked for.
  void start(const Look& look, bool connectionWindow = false, const char* locale = "en-US") {
    ::setenv("VARNEL_DPI_SCALE", look.scale, 1);
    // The program starts in the options' language.
    options_.locale = locale;
    startScene(
        look.width, look.height, nullptr,
        [this, connectionWindow](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
          auto s = std::make_shared<MainScene>(client, &fe, &remote_);
          if (!connectionWindow) s->windows().connection = std::make_shared<varnel::test::InertPopup>();
          return s;
        },
        5);
    ASSERT_EQ(translator_->currentLocale(), locale);
  }
  void resize(int width, int height) {
    driver_->xdo("windowsize --sync " + std::to_string(driver_->xWindow()) + " " + std::to_string(width) + " " +
                 std::to_string(height));
    driver_->framesUntil([&] { return frontEnd_->viewport() == Viewport{0, 0, width, height}; },
                         std::chrono::seconds(5));
    driver_->frames(10);
  }
  void setLocale(const char* locale) {
    ASSERT_TRUE(translator_->setLocale(locale));
    driver_->frames(10);
  }
  // The user works in each window: a click on its title, which moves nothing.
  // The drawn top-level window in front at `p`.
  static const ImGuiWindow* topWindowAt(const ImVec2& p) {
    const ImVector<ImGuiWindow*>& all = ImGui::GetCurrentContext()->Windows;
    for (int i = all.Size - 1; i >= 0; --i) {
      const ImGuiWindow* w = all[i];
      if (w->Active && !w->Hidden && !(w->Flags & ImGuiWindowFlags_ChildWindow) && w->Rect().Contains(p)) return w;
    }
    return nullptr;
  }
  void clickTitles(bool every = false) {
    for (const Watched& n : watched(every))
      if (const ImGuiWindow* w = drawnGuiWindow(*n.window)) {
        // Where the title shows: a point no window in front of it covers
        // (a click there on another window's button would act on it).
        // Off its collapse and close buttons, which stand at its ends.
        const ImRect title = w->TitleBarRect();
        const float button = ImGui::GetFrameHeight() + ImGui::GetStyle().FramePadding.x;
        std::optional<ImVec2> at;
        for (float share : {0.33f, 0.5f, 0.15f, 0.7f, 0.9f}) {
          const ImVec2 p(title.Min.x + title.GetWidth() * share, title.GetCenter().y);
          if (p.x > title.Min.x + button && p.x < title.Max.x - button && topWindowAt(p) == w) {
            at = p;
            break;
          }
        }
        if (!at) continue;
        driver_->clickAt(int(at->x), int(at->y), 5);
        // Apart enough that two clicks on one title are no double click.
        const auto clicked = std::chrono::steady_clock::now();
        driver_->framesUntil([&] { return std::chrono::steady_clock::now() - clicked > std::chrono::milliseconds(600); });
      }
  }

  // What a user sees of the windows: each one's rectangle, and the buttons
  // named (window, probe label) where they stand.
  struct Seen {
    std::map<std::string, ui::WindowRect> windows, items;
  };
  struct Watched {
    const char* name;
    const ui::UIWindow* window;
    std::vector<const char*> items;  // probe labels that do not change with the language
  };
  // With `every`, also the windows the user sizes: the camera preview and
  // the dataset recorder.
  std::vector<Watched> watched(bool every = false) {
    MainSceneWindows& w = scene_->windows();
    std::vector<Watched> out = {{"map manager", w.mapManager.get(), {"upload", "download", "comap section"}},
                                {"data exporter", w.dataDownload.get(), {}},
                                {"IMU plot", w.imuPreview.get(), {}},
                                {"status panel", w.fetchStatistics.get(), {}}};
    if (every) {
      out.push_back({"camera preview", w.camPreview.get(), {}});
      out.push_back({"dataset recorder", dynamic_cast<ui::DataDownloadWindow&>(*w.dataDownload).recorderWindow.get(), {}});
    }
    return out;
  }
  Seen seen(bool every = false) {
    Seen out;
    for (const Watched& n : watched(every)) {
      const ImGuiWindow* w = drawnGuiWindow(*n.window);
      if (!w) continue;
      out.windows[n.name] = rectOf(w);
      for (const char* label : n.items)
        if (const auto item = probe_->find(label, n.window->id()))
          out.items[std::string(n.name) + " \"" + label + "\""] = rectOf(*item);
    }
    return out;
  }
  void openWatched(bool every = false) {
    for (const Watched& n : watched(every)) const_cast<ui::UIWindow*>(n.window)->setVisible(true);
    driver_->frames(15);
  }
  // The watched window of that name is sized to its content.
  bool sizedToContent(const std::string& name) {
    for (const Watched& n : watched(true))
      if (n.name == name) return (n.window->flags() & ImGuiWindowFlags_AlwaysAutoResize) != 0;
    return false;
  }
  // Every window and button of `before` stands in `after` as it stood; with
  // `sizesOnly`, each window has its size, cut where the free area ends right
  // of and below its corner, or above the exit button (a window keeps its
  // corner; cut at the right, one sized to its content shows a sideways
  // scroll bar), and each button its place in its window, wherever the
  // window stands.
  void expectSame(const Seen& before, const Seen& after, const std::string& change, bool sizesOnly = false) {
    const ui::WindowArea area = scene_->container()->windowArea({});
    const ui::WindowRect& free = area.free;
    // As compared: from the corner of its window where only sizes count.
    auto seenAs = [sizesOnly](const Seen& s, const std::string& name, const ui::WindowRect& r) {
      if (!sizesOnly) return r;
      const auto window = s.windows.find(name.substr(0, name.find(" \"")));
      const float x = window->second.left, y = window->second.top;
      return ui::WindowRect{r.left - x, r.top - y, r.right - x, r.bottom - y};
    };
    for (const auto& kind : {&Seen::windows, &Seen::items})
      for (const auto& [name, r] : before.*kind) {
        const auto now = (after.*kind).find(name);
        if (now == (after.*kind).end()) {
          ADD_FAILURE() << name << " gone after " << change;
          continue;
        }
        ui::WindowRect was = seenAs(before, name, r), is = seenAs(after, name, now->second);
        if (sizesOnly && kind == &Seen::windows) {
          // Cut at the right; one sized to its content scrolls sideways: the
          // bar takes its room below (one the user sizes keeps its own size).
          if (was.right > free.right - now->second.left) {
            was.right = free.right - now->second.left;
            if (sizedToContent(name)) was.bottom += ImGui::GetStyle().ScrollbarSize;
          }
          // Cut at the free area's bottom, or above the exit button below it.
          float bottom = free.bottom;
          for (const ui::WindowRect& off : area.neverCover)
            if (off.top > now->second.top && off.left < now->second.left + was.right &&
                now->second.left < off.right)
              bottom = std::min(bottom, off.top);
          was.bottom = std::min(was.bottom, bottom - now->second.top);
        } else if (sizesOnly) {
          was.right = is.right;
          was.bottom = is.bottom;
        }
        std::printf("  %s: %s -> %s (%.0f x %.0f -> %.0f x %.0f)\n", name.c_str(), describe(was).c_str(),
                    describe(is).c_str(), r.width(), r.height(), now->second.width(), now->second.height());
        EXPECT_EQ(is, was) << name << " after " << change << ": " << describe(was) << " -> " << describe(is);
      }
  }

  varnel::test::NoDeviceRemote remote_;
};

// Started in Chinese, then English: every window, those the user sizes
// too, takes the size it has when the program starts in English where the
// free area has room for it right of and below its corner (else it is cut
// there: it keeps its corner), Upload and Download where they stand in it;
// back in Chinese, each window stands as it first did.
TEST_F(WindowSizeChoices, StartedInChineseEveryWindowTakesItsEnglishSizeAndComesBack) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name());
    std::printf("%s\n", look.name().c_str());
    start(look);
    if (HasFatalFailure()) return;
    openWatched(true);
    const Seen english = seen(true);
    ASSERT_EQ(english.windows.size(), watched(true).size()) << "not every window opened";
    shutdownScene();
    start(look, false, "zh-CN");
    if (HasFatalFailure()) return;
    openWatched(true);
    const Seen chinese = seen(true);
    driver_->screenshot("size-choices-" + look.name() + "-zh-start");
    setLocale("en-US");
    clickTitles(true);
    driver_->screenshot("size-choices-" + look.name() + "-zh-start-en");
    expectSame(english, seen(true), "a start in Chinese, then English", true);
    setLocale("zh-CN");
    clickTitles(true);
    expectSame(chinese, seen(true), "Chinese -> English -> Chinese");
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// English -> Chinese -> English, then the program's window shrunk to 400 x
// 300 and grown back, the user clicking each window's title after each
// step: the map manager, the data exporter, the IMU plot and the status
// panel stand as they stood, at their size, Upload and Download with them.
TEST_F(WindowSizeChoices, ALanguageRoundTripOrAShrinkAndRegrowLeavesEveryWindowAsItWas) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name());
    std::printf("%s\n", look.name().c_str());
    start(look);
    if (HasFatalFailure()) return;
    openWatched();
    const Seen before = seen();
    ASSERT_EQ(before.windows.size(), watched().size()) << "not every window opened";
    driver_->screenshot("size-choices-" + look.name() + "-before");
    setLocale("zh-CN");
    clickTitles();
    driver_->screenshot("size-choices-" + look.name() + "-zh");
    setLocale("en-US");
    clickTitles();
    driver_->screenshot("size-choices-" + look.name() + "-round-trip");
    expectSame(before, seen(), "English -> Chinese -> English");
    resize(400, 300);
    clickTitles();
    resize(look.width, look.height);
    clickTitles();
    driver_->screenshot("size-choices-" + look.name() + "-regrown");
    expectSame(before, seen(), "a shrink and regrow");
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// The connection window with an address typed into its field: the device
// shown connected leaves it at its size, Connect and Cancel where they
// stood (the status keeps the room of its widest state).
TEST_F(WindowSizeChoices, TheConnectionWindowKeepsItsSizeWhenConnected) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name());
    start(look, true);
    if (HasFatalFailure()) return;
    auto popup = [] {
      const ImVector<ImGuiPopupData>& open = ImGui::GetCurrentContext()->OpenPopupStack;
      return open.Size > 0 && open[0].Window && open[0].Window->Active ? open[0].Window : nullptr;
    };
    ASSERT_TRUE(driver_->framesUntil([&] { return popup() && probe_->find("manual_input"); }));
    driver_->frames(5);
    const ui::WindowRect before = rectOf(popup());
    const auto field = probe_->find("manual_input");
    ASSERT_TRUE(field);
    driver_->clickAt(int((field->minX + field->maxX) / 2), int((field->minY + field->maxY) / 2), 5);
    driver_->xdo("type --delay 20 '10.20.30.40:7447'");
    driver_->frames(10);
    ASSERT_NE(popup(), nullptr);
    const ui::WindowRect typed = rectOf(popup());
    remote_.controller.connected = true;
    driver_->frames(10);
    ASSERT_NE(popup(), nullptr);
    const ui::WindowRect connected = rectOf(popup());
    driver_->screenshot("size-choices-connection-" + look.name());
    std::printf("%s connection window: %s, typed %s, connected %s\n", look.name().c_str(), describe(before).c_str(),
                describe(typed).c_str(), describe(connected).c_str());
    EXPECT_EQ(connected, typed) << "the device connected changed the connection window";
    remote_.controller.connected = false;
    shutdownScene();
    if (HasFatalFailure()) return;
  }
}

// The status panel while the simulated device's map grows (counts with many
// digits that keep changing), with "2D Map Info" open, then across a
// disconnect: its close button, at its right edge, stays where it stood
// from the first frame the panel showed.
class StatusPanelWidth : public varnel::test::DeviceSceneTest, public ::testing::WithParamInterface<Look> {};

TEST_P(StatusPanelWidth, TheCloseButtonStaysWhileNumbersChangeAndAtADisconnect) {
  const Look look = GetParam();
  ::setenv("VARNEL_DPI_SCALE", look.scale, 1);
  varnel::test::sim::DeviceSimOptions o = prebuiltMapDevice(870, 8700);
  o.images = false;
  if (!setUpConnected(o, look.width, look.height)) return;
  ui::UIWindow& panel = *scene_->windows().fetchStatistics;
  panel.setVisible(true);
  ASSERT_TRUE(driver_->framesUntil([&] { return drawnGuiWindow(panel) != nullptr; }));
  float right = rectOf(drawnGuiWindow(panel)).right;
  std::printf("%s: first shown %s\n", look.name().c_str(), describe(rectOf(drawnGuiWindow(panel))).c_str());
  int moved = 0;
  auto watch = [&](std::chrono::milliseconds span, const char* stage) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < span) {
      driver_->frames(1);
      const ImGuiWindow* w = drawnGuiWindow(panel);
      ASSERT_NE(w, nullptr);
      const float now = w->Pos.x + w->Size.x;
      if (now != right && moved++ == 0) ADD_FAILURE() << stage << ": the close button moved " << right << " -> " << now;
      right = now;
    }
  };
  watch(std::chrono::milliseconds(3000), "the map growing after the first show");
  // Opening a section is the user's choice: the panel may change there.
  clickWheeledIntoView(panel, i18n::tr("Comap Info", ui::kFetchStatNamespace));
  driver_->frames(8);
  right = rectOf(drawnGuiWindow(panel)).right;
  std::printf("%s: \"2D Map Info\" open %s\n", look.name().c_str(), describe(rectOf(drawnGuiWindow(panel))).c_str());
  watch(std::chrono::milliseconds(4000), "the map growing with \"2D Map Info\" open");
  driver_->screenshot("size-choices-panel-" + look.name() + "-connected");
  client_->getClient()->getController()->disconnect();
  watch(std::chrono::milliseconds(2000), "a disconnect");
  driver_->screenshot("size-choices-panel-" + look.name() + "-disconnected");
  std::printf("%s: close button at %.0f, moved %d times\n", look.name().c_str(), right, moved);
  EXPECT_EQ(moved, 0);
}

INSTANTIATE_TEST_SUITE_P(Looks, StatusPanelWidth, ::testing::ValuesIn(kLooks),
                         [](const ::testing::TestParamInfo<Look>& p) {
                           std::string n = p.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace

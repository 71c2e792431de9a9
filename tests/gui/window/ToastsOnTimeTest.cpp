// Toasts under Xvfb, the main scene connected to the simulated device, driven
// as a user drives it:
// - at 800 x 500, scale 2, the device sending an event every 1.5 s and its
//   link reset once, a map saved from the map manager: the save's result
//   shows at the first frame after it is raised, above no event, and stays
//   its whole time; "Connection lost, reconnecting..." never first shows once
//   the link is back; the queue stays short;
// - the pointer resting on the newer of two toasts while the older one's
//   time runs out: nothing moves under it, and its close button closes it,
//   not the window behind;
// - results and events in both languages at both sizes and scales, for a
//   look at the screenshots.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/UIWindow.h"
#include "i18n/Translator.h"
#include "remote/controller/Controller.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/window/DrawnToasts.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool startsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

class ToastsOnTime : public DeviceSceneTest {
 protected:
  void start(const char* scale, int width, int height, const char* locale = "en-US") {
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", scale, 1);
    useFilesAndDialogs("toasts-on-time");
    sim::DeviceSimOptions o = prebuiltMapDevice(20, 200);
    o.images = false;
    o.loopClosures = false;  // the test sends the events
    startConnected(o, width, height);
    if (setUpStopped()) return;
    ASSERT_TRUE(translator_->setLocale(locale));
    driver_->frames(3);
  }
  void SetUp() override {}  // each test starts at its own size

  // Runs frames; every 1.5 s the device sends an event with a toast.
  bool framesWithEvents(const std::function<bool()>& done, std::chrono::seconds timeout) {
    return driver_->framesUntil([&] {
      if (msSince(lastEvent_) >= 1500) {
        device_->publishSystemEvent(events_++ % 2 ? 3 : 2);  // map optimisation, loop closure
        lastEvent_ = Clock::now();
      }
      return done();
    }, timeout);
  }
  bool connected() { return client_->getClient()->getController()->isConnected(); }
  // The toast's cross: the top right of its window.
  static std::pair<int, int> closeButtonOf(const ImGuiWindow* t) {
    const ImGuiStyle& style = ImGui::GetStyle();
    return {int(t->Pos.x + t->Size.x - style.WindowPadding.x - style.FramePadding.x - 3),
            int(t->Pos.y + style.WindowPadding.y + style.FramePadding.y + ImGui::GetFontSize() / 2)};
  }

  Clock::time_point lastEvent_ = Clock::now();
  int events_ = 0;
};

// The save's result while events come and after a link reset: at once, its
// whole time, no stale "Connection lost".
TEST_F(ToastsOnTime, ASavesResultShowsAtOnceWhileDeviceEventsCome) {
  start("2", 800, 500);
  if (setUpStopped()) return;
  clickToolbar("mapmgr");
  const ui::UIWindow& mapManager = *scene_->windows().mapManager;
  ASSERT_TRUE(mapManager.isVisible());
  const std::string lost = i18n::tr("Connection lost, reconnecting...", "mainscene");
  const std::string reconnected = i18n::tr("Reconnected", "mainscene");

  // Events for a while, the link reset in between.
  const auto began = Clock::now();
  framesWithEvents([&] { return msSince(began) > 6000; }, std::chrono::seconds(60));
  device_->dropSessions();
  ASSERT_TRUE(framesWithEvents([&] { return !connected(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(framesWithEvents([&] { return connected(); }, std::chrono::seconds(20)));
  // A loss still waiting when the reconnect came never shows after it.
  int staleLost = 0;
  std::size_t longestQueue = 0;
  std::optional<std::int64_t> backAt;
  auto watch = [&] {
    longestQueue = std::max(longestQueue, toast::toastCount());
    for (const toast::Toast& t : toast::toastSnapshot())
      if (t.content == reconnected && !backAt) backAt = t.createdAt;
    for (const DrawnToast& t : drawnToasts())
      if (t.text == lost && backAt && t.toast.firstShownAt > backAt) ++staleLost;
  };
  const auto reconnectedAt = Clock::now();
  framesWithEvents([&] { watch(); return msSince(reconnectedAt) > 4000; }, std::chrono::seconds(60));
  driver_->screenshot("toasts-on-time-events");

  // The save, clicked as the user does.
  const fs::path file = dir_ / "saved.cvcm";
  dialogs_->pushAnswer(dir_ / "saved");
  // The events' toasts stand over the map manager's buttons at this size:
  // the user waits for them to go before the click.
  ASSERT_TRUE(driver_->framesUntil([] { return drawnToasts().empty(); }, std::chrono::seconds(20)));
  clickWheeledIntoView(mapManager, "download");
  driver_->moveTo(40, 250);  // off the toasts: one resting on them holds the queue
  const std::string saved = "Map has been saved to " + file.string();
  std::optional<Clock::time_point> written, shown;
  int framesQueuedUnseen = 0;
  ASSERT_TRUE(framesWithEvents([&] {
    watch();
    if (!written && fs::exists(file)) written = Clock::now();
    const std::vector<std::string> queued = toastTexts();
    if (std::find(queued.begin(), queued.end(), saved) == queued.end()) return false;
    const std::vector<DrawnToast> drawn = drawnToasts();
    if (drawn.empty() || drawn.front().text != saved) return ++framesQueuedUnseen, false;
    shown = Clock::now();
    return true;
  }, std::chrono::seconds(60))) << "the save's result not shown at the bottom; queued " << framesQueuedUnseen
                                << " frames unseen behind " << toast::toastCount() - 1 << " toasts";
  ASSERT_TRUE(written) << "the result came before the file";
  std::printf("save: file written -> its toast shown %.0f ms; %d frames queued unseen; %d events so far\n",
              std::chrono::duration<double, std::milli>(*shown - *written).count(), framesQueuedUnseen, events_);
  driver_->screenshot("toasts-on-time-saved");
  EXPECT_LE(framesQueuedUnseen, 1) << "the result waited behind events";

  // It stays drawn, at the bottom, until its time is over.
  std::int64_t ageWhenGone = 0;
  int framesHidden = 0;
  framesWithEvents([&] {
    watch();
    for (const toast::Toast& t : toast::toastSnapshot())
      if (t.content == saved) {
        ageWhenGone = t.shownMs();
        const std::vector<DrawnToast> drawn = drawnToasts();
        if (drawn.empty() || drawn.front().text != saved) ++framesHidden;
        return false;
      }
    return true;
  }, std::chrono::seconds(60));
  std::printf("save's result: shown until age %lld ms of its 5000; longest queue %zu; stale \"Connection lost\" in %d "
              "frames\n", static_cast<long long>(ageWhenGone), longestQueue, staleLost);
  EXPECT_GE(ageWhenGone, 5000) << "gone before its time";
  EXPECT_EQ(framesHidden, 0) << "hidden during its time";
  EXPECT_EQ(staleLost, 0) << "\"Connection lost\" first shown after the reconnect";
  EXPECT_LE(longestQueue, 8u) << "the queue grows";
}

// Two toasts; the pointer comes to rest on the newer one's close button as
// the older one's time runs out: the newer stays where it is, the older
// stays too while the pointer rests, and the click closes the newer toast,
// not the map manager behind it. Once the pointer leaves, the older goes.
TEST_F(ToastsOnTime, TheToastUnderThePointerStaysAndTakesItsClick) {
  start("2", 800, 500);
  if (setUpStopped()) return;
  clickToolbar("mapmgr");
  const ui::UIWindow& mapManager = *scene_->windows().mapManager;
  ASSERT_TRUE(mapManager.isVisible());
  constexpr int kOlderMs = 4000;  // room for the pointer to get there on a crowded machine
  toast::pushToast(toast::Toast(toast::ToastKind::Success, kOlderMs, "%s", "Map has been saved to /home/operator/a.cvcm"));
  toast::pushToast(toast::Toast(toast::ToastKind::Info, 600000, "%s", "Recording to /home/operator/run_3"));
  const auto pushed = Clock::now();
  ASSERT_TRUE(driver_->framesUntil([] { return drawnToasts().size() == 2; }));
  const ImGuiWindow* newer = drawnToasts()[1].window;
  const ui::WindowRect placed = rectOf(newer);
  const auto [x, y] = closeButtonOf(newer);
  driver_->moveTo(x, y);
  ASSERT_EQ(drawnToasts().size(), 2u) << "the older toast went before the pointer came to rest";

  // Past the older one's time, with the pointer resting.
  int moved = 0;
  driver_->framesUntil([&] {
    const std::vector<DrawnToast> drawn = drawnToasts();
    const auto it = std::find_if(drawn.begin(), drawn.end(), [](const DrawnToast& t) { return startsWith(t.text, "Recording"); });
    if (it == drawn.end() || !(rectOf(it->window) == placed)) ++moved;
    return msSince(pushed) > kOlderMs + 2000;
  });
  const std::vector<DrawnToast> drawn = drawnToasts();
  std::printf("pointer on the newer toast's cross at (%d, %d); %zu toasts shown after %.0f ms; moved in %d frames\n", x,
              y, drawn.size(), msSince(pushed), moved);
  const cv::Mat shot = driver_->screenshot("toasts-on-time-pointer-rests");
  const ImGuiWindow* held = drawnToasts().back().window;
  const cv::Rect heldArea(int(held->Pos.x), int(held->Pos.y), int(held->Size.x), int(held->Size.y));
  auto infoBlue = [](cv::Vec3b p) { return p[0] > 200 && p[1] > 120 && p[1] < 190 && p[2] < 60; };
  EXPECT_GT(countPixels(shot, heldArea, infoBlue), 10) << "the toast under the pointer is faint";
  EXPECT_EQ(moved, 0) << "the toast under the pointer moved from " << describe(placed);
  EXPECT_EQ(drawn.size(), 2u) << "a toast expired while the pointer rested on one";

  driver_->clickAt(x, y);
  const std::vector<std::string> left = toastTexts();
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& t) { return startsWith(t, "Recording"); }), 0)
      << "the click did not close the toast under it";
  EXPECT_TRUE(mapManager.isVisible()) << "the click closed the map manager behind the toasts";

  // The pointer leaves: the older one's time runs on, and it goes.
  driver_->moveTo(40, 250);
  EXPECT_TRUE(driver_->framesUntil([] { return toast::toastCount() == 0; }, std::chrono::seconds(20)));
}

// Results and events in both languages, at 1200 x 750 and 800 x 500, scale 1
// and 2: every toast whole in the window, results at the bottom.
struct Look {
  const char* scale;
  int width, height;
  const char* locale;
};
class ToastsLook : public ToastsOnTime, public ::testing::WithParamInterface<Look> {};

TEST_P(ToastsLook, ResultsBelowEventsWholeInTheWindow) {
  const Look look = GetParam();
  start(look.scale, look.width, look.height, look.locale);
  if (setUpStopped()) return;
  driver_->moveOutside();  // where an earlier test left it, the pointer could rest on a toast and hold the stack
  for (std::uint32_t code : {2u, 3u}) {
    device_->publishSystemEvent(code);
    driver_->framesUntil([&] { return toast::toastCount() >= (code == 2 ? 1u : 2u); }, std::chrono::seconds(10));
  }
  const std::string saved =
      i18n::tr("Map has been saved to", "mapmgr_win", {{"path", "/home/operator/maps/warehouse-east/level-2.cvcm"}});
  const std::string nothing = i18n::tr("Nothing to export", "common", {{"filename", "/home/operator/exports/floor.bmp"}});
  toast::pushToast(toast::Toast::text(toast::ToastKind::Success, 600000, saved));
  toast::pushToast(toast::Toast::text(toast::ToastKind::Error, 600000, nothing));
  driver_->frames(5);
  const std::vector<DrawnToast> drawn = drawnToasts();
  const std::string name = std::string("toasts-look-") + std::to_string(look.width) + "x" + std::to_string(look.height) +
                           "-scale" + look.scale + "-" + look.locale;
  driver_->screenshot(name);
  ASSERT_GE(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].text, saved);
  EXPECT_EQ(drawn[1].text, nothing);
  const ui::WindowRect screen{0, 0, float(look.width), float(look.height)};
  float below = float(look.height);
  for (const DrawnToast& t : drawn) {
    const ui::WindowRect r = rectOf(t.window);
    std::printf("%s: %s\n", describe(r).c_str(), t.text.c_str());
    EXPECT_TRUE(screen.contains(r)) << t.text << " at " << describe(r);
    EXPECT_LE(r.bottom, below) << t.text << " overlaps the one below";
    below = r.top;
  }
}

INSTANTIATE_TEST_SUITE_P(SizesScalesLanguages, ToastsLook,
                         ::testing::Values(Look{"1", 1200, 750, "en-US"}, Look{"2", 1200, 750, "en-US"},
                                           Look{"1", 800, 500, "en-US"}, Look{"2", 800, 500, "en-US"},
                                           Look{"1", 1200, 750, "zh-CN"}, Look{"2", 1200, 750, "zh-CN"},
                                           Look{"1", 800, 500, "zh-CN"}, Look{"2", 800, 500, "zh-CN"}));

}  // namespace

// Every notice is seen and none is in the way, under Xvfb with the main scene
// connected to the simulated device, driven as a user drives it:
// - at 800 x 500, scale 2, in English and Chinese: a command the device
//   answers 8 s late, the device stopped 2 s after the click: both the
//   command's lost-link warning and "Connection lost, reconnecting..." show;
// - events 0, 4, 5 every 1.5 s at 800 x 500, scale 2: each shows; three
//   short ones stand at once;
// - at 1200 x 750, scale 1: a click on the exporter's "Dataset Recorder"
//   where a toast stands over it opens the recorder, and the toast is not
//   held by the pointer resting there;
// - two events that come between two frames, also with one time stamp, give
//   two toasts, in order.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toast/Toast.h"
#include "gui/windows/DataDownloadWindow.h"
#include "i18n/Translator.h"
#include "remote/client/VarnelRemoteClient.h"
#include "remote/provider/DataProvider.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/window/DrawnToasts.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/WindowGeometry.h"

namespace {

using namespace varnel::test;
using Clock = std::chrono::steady_clock;

struct Look {
  const char* scale;
  int width, height;
  const char* locale;
};

class ToastsSeen : public DeviceSceneTest {
 protected:
  void SetUp() override {}  // each test starts its own look
  bool start(const Look& look, sim::DeviceSimOptions o, const std::string& files = {}) {
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return false;
    ::setenv("VARNEL_DPI_SCALE", look.scale, 1);
    if (!files.empty()) useFilesAndDialogs(files);
    o.images = false;
    o.loopClosures = false;  // the test sends the events
    startConnected(o, look.width, look.height);
    if (setUpStopped()) return false;
    EXPECT_TRUE(translator_->setLocale(look.locale));
    driver_->moveOutside();  // off the toasts, where it would hold them
    driver_->frames(3);
    return !HasFatalFailure();
  }
  // Drawn and faded in.
  static bool inView(const DrawnToast& t) {
    return t.toast.firstShownAt && toast::toastNow() - *t.toast.firstShownAt > toast::Toast::kFadeMs * 10000;
  }
  // Runs frames until done, noting each toast text in view.
  bool watchUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    return driver_->framesUntil([&] {
      for (const DrawnToast& t : drawnToasts())
        if (inView(t)) seen_.insert(t.text);
      return done();
    }, timeout);
  }
  bool seen(const std::string& text) const { return seen_.count(text) > 0; }
  static std::string mainscene(const char* key) { return i18n::tr(key, "mainscene"); }

  std::set<std::string> seen_;
};

const Look kSmall{"2", 800, 500, "en-US"};

class ToastsSeenInLanguage : public ToastsSeen, public ::testing::WithParamInterface<Look> {};

// The device answers commands 8 s late; Mapping Mode clicked, the device
// stopped 2 s later: the command's warning and the loss both show.
TEST_P(ToastsSeenInLanguage, ConnectionLostShowsBesideACommandsLostLinkWarning) {
  sim::DeviceSimOptions o = prebuiltMapDevice(5, 50);
  o.commandReplyDelay = std::chrono::milliseconds(8000);
  if (!start(GetParam(), o)) return;
  ASSERT_TRUE(openMenu(toolbarMenus()[0]));
  const std::string mapping = i18n::tr("Mapping Mode", "command_popups");
  const auto item = driver_->item(mapping, toolbarMenus()[0].window->id());
  ASSERT_TRUE(item) << "no " << mapping;
  driver_->clickAt(int(item->centreX()), int(item->centreY()));
  const auto clicked = Clock::now();
  driver_->moveOutside();
  driver_->framesUntil([&] { return Clock::now() - clicked >= std::chrono::seconds(2); });
  device_->dropSessions(false);  // killed: the link breaks with the command unanswered
  device_->stop();
  const std::string warning = i18n::tr("command connection lost", "command_popups", {{"command", mapping}});
  const std::string lost = mainscene("Connection lost, reconnecting...");
  watchUntil([&] { return seen(warning) && seen(lost); }, std::chrono::seconds(20));
  driver_->screenshot(std::string("toasts-seen-command-and-loss-") + GetParam().locale);
  EXPECT_TRUE(seen(warning)) << "the command's warning never shown";
  EXPECT_TRUE(seen(lost)) << "\"" << lost << "\" never shown";
}

INSTANTIATE_TEST_SUITE_P(Languages, ToastsSeenInLanguage,
                         ::testing::Values(kSmall, Look{"2", 800, 500, "zh-CN"}),
                         [](const auto& info) { return std::string(info.param.locale) == "en-US" ? "en" : "zh"; });

// Initialised, tracking lost, recovered, every 1.5 s twice over: each shows,
// though each comes while the one before still stands.
TEST_F(ToastsSeen, EventsEveryOneAndAHalfSecondsEachShow) {
  if (!start(kSmall, prebuiltMapDevice(5, 50))) return;
  const std::map<std::uint32_t, std::string> texts = {
      {4, mainscene("Tracking Lost")}, {5, mainscene("Tracking Recovered")}, {0, mainscene("Initialize Success")}};
  const std::uint32_t codes[] = {0, 4, 5, 0, 4, 5};
  for (const std::uint32_t code : codes) {
    const auto sent = Clock::now();
    device_->publishSystemEvent(code);
    watchUntil([&] { return Clock::now() - sent >= std::chrono::milliseconds(1500); }, std::chrono::seconds(10));
  }
  watchUntil([] { return toast::toastCount() == 0; }, std::chrono::seconds(30));
  for (const auto& [code, text] : texts) EXPECT_TRUE(seen(text)) << "event " << code << ": \"" << text << "\" never shown";
  // Three short notices stand at once at this size.
  for (const std::uint32_t code : {2u, 3u, 9u}) device_->publishSystemEvent(code);
  EXPECT_TRUE(driver_->framesUntil([] { return drawnToasts().size() == 3; }, std::chrono::seconds(10)))
      << "three short toasts do not stand at once";
}

// The exporter at its first place: "Write as ASCII point cloud" raises a
// toast over the "Dataset Recorder" button; a click there opens the recorder.
TEST_F(ToastsSeen, ADatasetRecorderClickUnderAToastOpensTheRecorder) {
  if (!start(Look{"1", 1200, 750, "en-US"}, prebuiltMapDevice(20, 200), "toasts-seen-recorder")) return;
  device_->publishSystemEvent(3);  // a short notice stands below the result
  clickToolbar("download");
  auto exporter = std::dynamic_pointer_cast<ui::DataDownloadWindow>(scene_->windows().dataDownload);
  ASSERT_TRUE(exporter && exporter->isVisible());
  // Two results: the trajectory's below, the map points' over the button.
  dialogs_->pushAnswer(dir_ / "trajectory");
  dialogs_->pushAnswer(dir_ / "points");
  clickWheeledIntoView(*exporter, i18n::tr("Write as EuRoC", "datadownload_win"));
  clickWheeledIntoView(*exporter, i18n::tr("Write as ASCII point cloud", "datadownload_win"));
  driver_->moveOutside();
  const std::string recorderLabel = i18n::tr("Dataset Recorder", "datadownload_win");
  // A point of the button a toast stands over.
  std::optional<ImVec2> under;
  std::optional<toast::Toast> over;
  driver_->framesUntil([&] {
    const auto item = driver_->item(recorderLabel, exporter->id());
    if (!item) return false;
    for (const float fx : {0.5f, 0.7f, 0.9f, 0.3f})
      for (const DrawnToast& t : drawnToasts()) {
        const ImVec2 p(std::floor(item->minX + fx * (item->maxX - item->minX)), std::floor(item->centreY()));
        if (!under && t.window->Rect().Contains(p) && inView(t)) under = p, over = t.toast;
      }
    return under.has_value();
  }, std::chrono::seconds(20));
  driver_->screenshot("toasts-seen-over-the-recorder-button");
  ASSERT_TRUE(under) << "no toast over \"" << recorderLabel << "\"";
  std::printf("\"%s\" over the button\n", over->content);
  driver_->clickAt(int(under->x), int(under->y));
  EXPECT_TRUE(driver_->framesUntil([&] { return exporter->recorderWindow->isVisible(); }, std::chrono::seconds(5)))
      << "the click on the button under the toast opened nothing";
  // The pointer rests on the button: the toast over it goes at its time.
  std::int64_t held = 0;
  const bool gone = driver_->framesUntil([&] {
    for (const toast::Toast& t : toast::toastSnapshot())
      if (t.createdAt == over->createdAt) return held = std::max(held, t.heldTicks), false;
    return true;
  }, std::chrono::seconds(20));
  EXPECT_TRUE(gone);
  EXPECT_EQ(held, 0) << "the pointer on the button held the toast over it";
}

// "Map cleared" and then code 3, both before the next frame, a moment apart
// or raised in one step with one time stamp: two toasts, in that order.
TEST_F(ToastsSeen, TwoEventsBetweenTwoFramesGiveTwoToasts) {
  if (!start(kSmall, prebuiltMapDevice(5, 50))) return;
  qz::varnelcore::tools::remote::DataProvider* provider = client_->getClient()->getDataProvider();
  ASSERT_NE(provider, nullptr);
  const struct {
    const char* name;
    std::function<void()> send;
  } cases[] = {
      {"a moment apart",
       [&] {
         device_->publishSystemEvent(7);
         std::this_thread::sleep_for(std::chrono::microseconds(100));
         device_->publishSystemEvent(3);
       }},
      {"with one time stamp", [&] { device_->publishSystemEventsAtOnce({7, 3}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen_.clear();
    const std::uint64_t before = provider->getSystemEventsSince(~std::uint64_t{0}, nullptr);
    c.send();
    // No frame runs until both have come.
    const auto sent = Clock::now();
    while (provider->getSystemEventsSince(before, nullptr) < before + 2 && Clock::now() - sent < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<qz::varnelcore::tools::remote::datatype::SystemEventRecord> events;
    provider->getSystemEventsSince(before, &events);
    ASSERT_EQ(events.size(), 2u) << "the device's events did not come";
    std::printf("%s: stamps %llu, %llu\n", c.name, static_cast<unsigned long long>(events[0].timestamp),
                static_cast<unsigned long long>(events[1].timestamp));
    driver_->frames(1);
    EXPECT_EQ(toastTexts(), (std::vector<std::string>{mainscene("Map Cleared"), mainscene("Map Optimization Completed")}));
    watchUntil([] { return toast::toastCount() == 0; }, std::chrono::seconds(20));
    EXPECT_TRUE(seen(mainscene("Map Cleared")));
    EXPECT_TRUE(seen(mainscene("Map Optimization Completed")));
  }
}

}  // namespace

// Under Xvfb: the main scene connected to the simulated device, which is
// killed and started again on the same port:
// - the pointer away from the toasts or resting on the warning: while the
//   device is gone the warning for the loss shows; in the frame the note
//   that the link is back comes, it stands in the warning's place and the
//   warning is gone, held or not;
// - while a file dialog stands open ("Upload from file"), the program
//   reconnecting before it closes: once closed, no frame shows the warning
//   while connected; the events the device raised once back show, and one
//   of the lost link not shown before the loss never does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/core.hpp>

#include "gui/toast/Toast.h"
#include "i18n/Translator.h"
#include "platform/ScriptedFileDialogs.h"
#include "remote/controller/Controller.h"
#include "remote/provider/DataProvider.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/window/DrawnToasts.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/ScreenshotPixels.h"

namespace {

using namespace varnel::test;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;

// The toasts' icon colours (BGR): yellow warning, blue info.
bool warningYellow(cv::Vec3b p) { return p[2] > 200 && p[1] > 200 && p[0] < 60; }
bool infoBlue(cv::Vec3b p) { return p[0] > 200 && p[1] > 120 && p[1] < 190 && p[2] < 60; }

struct Pointer {
  const char* name;
  bool restsOnTheWarning;
};

void PrintTo(const Pointer& p, std::ostream* os) { *os << p.name; }

class ReconnectToastScene : public DeviceSceneTest {
 protected:
  void SetUp() override {
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return;
    ASSERT_TRUE(translator_->setLocale("en-US"));
    startConnected(deviceOptions(0), kWidth, kHeight);
  }
  static sim::DeviceSimOptions deviceOptions(uint16_t port) {
    sim::DeviceSimOptions o;
    o.port = port;
    o.images = false;
    return o;
  }
  // The device again on its port, which may linger for a moment.
  void restartDevice(uint16_t port) {
    std::string error;
    for (int i = 0; i < 100 && !device_; ++i) {
      device_ = sim::DeviceSim::start(deviceOptions(port), &error);
      if (!device_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(device_) << error;
  }
  static std::optional<DrawnToast> drawn(const std::string& text) {
    for (const DrawnToast& t : drawnToasts())
      if (t.text == text) return t;
    return std::nullopt;
  }
  bool connected() { return client_->getClient()->getController()->isConnected(); }
  // The map manager open, its "upload" answered by scripted file dialogs; its id.
  std::string mapManagerWithScriptedDialogs() {
    dialogs_ = std::make_shared<platform::ScriptedFileDialogs>();
    platform::setFileDialogs(dialogs_);
    clickToolbar("mapmgr");
    return scene_->windows().mapManager->id();
  }
  // The UI thread stands in the dialog meanwhile: no frame runs.
  static bool waitUntil(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }
  // While a dialog stands open: the device killed and started again, and the
  // program back on it.
  void restartAndReconnect() {
    qz::varnelcore::tools::remote::Controller* controller = client_->getClient()->getController();
    const uint16_t port = device_->port();
    device_->stop();
    device_.reset();
    ASSERT_TRUE(waitUntil([&] { return controller->linkEvents().lost == 1; })) << "the loss never noticed";
    restartDevice(port);
    ASSERT_TRUE(waitUntil([&] { return controller->linkEvents().restored == 1 && connected(); }))
        << "not back on the device before the dialog closed";
  }
};

class ReconnectToastWindow : public ReconnectToastScene, public ::testing::WithParamInterface<Pointer> {};

TEST_P(ReconnectToastWindow, LossAndReconnectToastsAppearAroundADeviceRestart) {
  const std::string lost = i18n::tr("Connection lost, reconnecting...", "mainscene");
  const std::string back = i18n::tr("Reconnected", "mainscene");
  driver_->frames(30);
  const uint16_t port = device_->port();
  device_->stop();
  device_.reset();
  ASSERT_TRUE(driver_->framesUntil([&] { return drawn(lost).has_value(); }, std::chrono::seconds(20)))
      << "the loss never shown";
  EXPECT_EQ(toastTexts(), (std::vector<std::string>{lost}));
  driver_->framesUntil(shownToastsFadedIn, std::chrono::seconds(2));
  const ImGuiWindow* warning = drawn(lost)->window;
  const ImVec2 corner(warning->Pos.x + warning->Size.x, warning->Pos.y + warning->Size.y);
  EXPECT_EQ(toast::toastSnapshot().at(0).heldTicks, 0) << "held before the pointer came to rest on the stack";
  if (GetParam().restsOnTheWarning) {
    const ImVec2 on = warning->Rect().GetCenter();
    driver_->moveTo(int(on.x), int(on.y));
    ASSERT_TRUE(driver_->framesUntil([&] { return toast::toastSnapshot().at(0).heldTicks > 0; },
                                     std::chrono::seconds(5)))
        << "the pointer on the warning does not hold it";
  }
  const cv::Rect stack(kWidth / 2, kHeight - 250, kWidth / 2 - 60, 250);
  const cv::Mat lostShot = driver_->screenshot(std::string("reconnect-toast-lost-") + GetParam().name);
  EXPECT_GT(countPixels(lostShot, stack, warningYellow), 10) << "connection lost toast";

  // Each frame from the restart: what is queued, and what is drawn.
  std::optional<std::vector<std::string>> drawnWhenItCame;
  std::optional<ImVec2> itsCorner;
  int framesWarningAfter = 0;
  driver_->afterEachFrame([&] {
    const std::vector<std::string> queued = toastTexts();
    if (std::find(queued.begin(), queued.end(), back) == queued.end()) return;
    std::vector<std::string> texts;
    for (const DrawnToast& t : drawnToasts()) texts.push_back(t.text);
    if (!drawnWhenItCame) {
      drawnWhenItCame = texts;
      if (const auto t = drawn(back)) itsCorner = ImVec2(t->window->Pos.x + t->window->Size.x,
                                                        t->window->Pos.y + t->window->Size.y);
    }
    framesWarningAfter += std::find(texts.begin(), texts.end(), lost) != texts.end();
  });
  restartDevice(port);
  const auto restarted = Clock::now();
  EXPECT_TRUE(driver_->framesUntil([&] { return connected() && drawnWhenItCame; }, std::chrono::seconds(20)));
  std::printf("[%s] \"%s\" drawn %.0f ms after the restart\n", GetParam().name, back.c_str(),
              std::chrono::duration<double, std::milli>(Clock::now() - restarted).count());
  driver_->frames(2);
  driver_->afterEachFrame({});
  ASSERT_TRUE(drawnWhenItCame) << "\"" << back << "\" never queued";
  EXPECT_EQ(*drawnWhenItCame, (std::vector<std::string>{back})) << "drawn in the frame \"" << back << "\" came";
  EXPECT_EQ(framesWarningAfter, 0) << "frames with the warning drawn beside \"" << back << "\"";
  EXPECT_EQ(toastTexts(), (std::vector<std::string>{back}));
  ASSERT_TRUE(itsCorner);
  EXPECT_EQ(itsCorner->x, corner.x) << "not in the warning's place";
  EXPECT_EQ(itsCorner->y, corner.y) << "not in the warning's place";
  driver_->framesUntil(shownToastsFadedIn, std::chrono::seconds(2));
  const cv::Mat img = driver_->screenshot(std::string("reconnect-toasts-") + GetParam().name);
  EXPECT_EQ(countPixels(img, stack, warningYellow), 0) << "connection lost toast once reconnected";
  EXPECT_GT(countPixels(img, stack, infoBlue), 10) << "reconnected toast";
}

// Mend: the device killed and started again while "Upload from file"'s
// dialog stood open, the program back on it before the dialog closed: once
// closed, "Connection lost, reconnecting..." stood 2-3 s and "Reconnected"
// never showed. Now the frame the dialog closes in shows "Reconnected", and
// no frame after it shows the warning while the link is up.
TEST_F(ReconnectToastScene, ADeviceRestartedDuringAFileDialogShowsNoLossOnceItCloses) {
  const std::string lost = i18n::tr("Connection lost, reconnecting...", "mainscene");
  const std::string back = i18n::tr("Reconnected", "mainscene");
  const std::string id = mapManagerWithScriptedDialogs();
  bool closed = false;
  dialogs_->whileNextIsOpen([&] {
    restartAndReconnect();
    closed = !HasFatalFailure();
  });
  // From the frame the dialog closed in: what each frame drew.
  std::optional<std::vector<std::string>> drawnAsItClosed;
  int framesWarningWhileConnected = 0;
  bool backDrawn = false;
  driver_->afterEachFrame([&] {
    if (!closed) return;
    std::vector<std::string> texts;
    for (const DrawnToast& t : drawnToasts()) texts.push_back(t.text);
    if (!drawnAsItClosed) drawnAsItClosed = texts;
    backDrawn = backDrawn || std::find(texts.begin(), texts.end(), back) != texts.end();
    framesWarningWhileConnected += connected() && std::find(texts.begin(), texts.end(), lost) != texts.end();
  });
  driver_->clickItem("upload", id);
  ASSERT_TRUE(closed) << "the dialog did not open, or the device did not come back while it stood open";
  ASSERT_EQ(dialogs_->calls().size(), 1u);
  EXPECT_EQ(dialogs_->calls().front().title, "Load map from file");
  driver_->framesUntil(shownToastsFadedIn, std::chrono::seconds(2));
  const cv::Mat shot = driver_->screenshot("reconnect-toast-after-file-dialog");
  // Until the news has had its time and gone: a loss shown late would show meanwhile.
  EXPECT_TRUE(driver_->framesUntil([&] {
    const std::vector<std::string> queued = toastTexts();
    return std::find(queued.begin(), queued.end(), back) == queued.end();
  }, std::chrono::seconds(20)));
  driver_->afterEachFrame({});
  ASSERT_TRUE(drawnAsItClosed);
  const auto drawnThen = [&](const std::string& text) {
    return std::find(drawnAsItClosed->begin(), drawnAsItClosed->end(), text) != drawnAsItClosed->end();
  };
  EXPECT_TRUE(drawnThen(back) && !drawnThen(lost)) << "not \"" << back << "\" alone drawn as the dialog closed";
  EXPECT_TRUE(backDrawn) << "\"" << back << "\" never shown";
  EXPECT_EQ(framesWarningWhileConnected, 0) << "frames showing \"" << lost << "\" while connected";
  EXPECT_TRUE(connected());
  const cv::Rect stack(kWidth / 2, kHeight - 250, kWidth / 2 - 60, 250);
  EXPECT_EQ(countPixels(shot, stack, warningYellow), 0) << "connection lost toast after the dialog";
  EXPECT_GT(countPixels(shot, stack, infoBlue), 10) << "reconnected toast after the dialog";
}

// Mend: the device killed and started again while a file dialog stood open,
// raising "Initialize Success" and "Map Loading Started" once the program was
// back on it: the frame the dialog closed in read them with the loss, which
// dropped them all as events of the lost link. Now they show; "Tracking
// Lost", received from the old device while the dialog stood open, is of the
// lost link and never shows.
TEST_F(ReconnectToastScene, EventsOfTheRestartedDeviceDuringAFileDialogShowOnceItCloses) {
  const std::string lost = i18n::tr("Connection lost, reconnecting...", "mainscene");
  const std::string oldEvent = i18n::tr("Tracking Lost", "mainscene");
  const std::vector<std::string> newEvents = {i18n::tr("Initialize Success", "mainscene"),
                                              i18n::tr("Map Loading Started", "mainscene")};
  const std::string id = mapManagerWithScriptedDialogs();
  qz::varnelcore::tools::remote::DataProvider* provider = client_->getClient()->getDataProvider();
  const auto received = [provider] { return provider->getSystemEventsSince(0, nullptr); };
  bool closed = false;
  dialogs_->whileNextIsOpen([&] {
    const std::uint64_t before = received();
    device_->publishSystemEvent(4);
    ASSERT_TRUE(waitUntil([&] { return received() > before; })) << "the old device's event never received";
    restartAndReconnect();
    if (HasFatalFailure()) return;
    const std::uint64_t back = received();
    device_->publishSystemEvent(0);
    device_->publishSystemEvent(9);
    ASSERT_TRUE(waitUntil([&] { return received() >= back + 2; })) << "the new device's events never received";
    closed = true;
  });
  // Every text drawn from the frame the dialog closed in.
  std::vector<std::string> seen;
  int framesWarningWhileConnected = 0;
  driver_->afterEachFrame([&] {
    if (!closed) return;
    for (const DrawnToast& t : drawnToasts()) {
      if (std::find(seen.begin(), seen.end(), t.text) == seen.end()) seen.push_back(t.text);
      framesWarningWhileConnected += connected() && t.text == lost;
    }
  });
  const auto wasSeen = [&](const std::string& text) { return std::find(seen.begin(), seen.end(), text) != seen.end(); };
  driver_->clickItem("upload", id);
  ASSERT_TRUE(closed) << "the dialog did not open, or the device did not come back with its events while it stood open";
  const bool bothDrawn = driver_->framesUntil([&] { return drawn(newEvents[0]) && drawn(newEvents[1]); },
                                              std::chrono::seconds(10));
  if (bothDrawn) {
    driver_->framesUntil(shownToastsFadedIn, std::chrono::seconds(2));
    driver_->screenshot("reconnect-toast-events-after-file-dialog");
  }
  // Until every toast has had its time: the old link's event would show meanwhile.
  EXPECT_TRUE(driver_->framesUntil([] { return toast::toastCount() == 0; }, std::chrono::seconds(30)));
  driver_->afterEachFrame({});
  for (const std::string& text : newEvents) EXPECT_TRUE(wasSeen(text)) << "\"" << text << "\" never shown";
  EXPECT_FALSE(wasSeen(oldEvent)) << "the lost link's \"" << oldEvent << "\" shown after the reconnect";
  EXPECT_EQ(framesWarningWhileConnected, 0) << "frames showing \"" << lost << "\" while connected";
  EXPECT_TRUE(connected());
}

INSTANTIATE_TEST_SUITE_P(Pointer, ReconnectToastWindow,
                         ::testing::Values(Pointer{"away", false}, Pointer{"on_the_warning", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

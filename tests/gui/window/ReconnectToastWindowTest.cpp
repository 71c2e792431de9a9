// Under Xvfb: the main scene connected to the simulated device, which is
// killed and started again on the same port. While it is gone, the warning
// for the loss shows; once the connection is back, the note that it is back
// shows, and the warning goes once it has shown its whole time.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "i18n/Translator.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "tests/gui/ToastTexts.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/gui/window/StartUpConnect.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/gui/window/Screenshots.h"
#include "tools/devicesim/DeviceSim.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace varnel::test;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace sim = qz::varnelcore::tools::devicesim;
namespace toast = norg::robot_platforms::tarnwell::gui;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;

// The toasts' icon colours (BGR): yellow warning, blue info.
bool warningYellow(cv::Vec3b p) { return p[2] > 200 && p[1] > 200 && p[0] < 60; }
bool infoBlue(cv::Vec3b p) { return p[0] > 200 && p[1] > 120 && p[1] < 190 && p[2] < 60; }

std::unique_ptr<sim::DeviceSim> startDevice(uint16_t port) {
  sim::DeviceSimOptions o;
  o.port = port;
  o.images = false;
  std::string error;
  std::unique_ptr<sim::DeviceSim> device;
  for (int i = 0; i < 100 && !device; ++i) {  // the port may linger for a moment
    device = sim::DeviceSim::start(o, &error);
    if (!device) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(device) << error;
  return device;
}

TEST(ReconnectToastWindow, LossAndReconnectToastsAppearAroundADeviceRestart) {
  if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
  ASSERT_TRUE(holdDisplayConnection());
  ::setenv("VARNEL_SCOUTING", "off", 1);
  std::filesystem::current_path(varnel::test::sourceDir());  // media/ is read below the working directory
  toast::clearToasts();
  auto translator = std::make_shared<i18n::Translator>(i18n::TranslatorOptions{});
  translator->loadLocales();
  i18n::setTranslator(translator);
  auto device = startDevice(0);
  ASSERT_TRUE(device);
  const uint16_t port = device->port();

  AppOptions options;
  options.localeAutoDetect = false;
  options.targetAddress = "127.0.0.1";
  options.port = port;
  VarnelRemoteClientImpl remote;  // map fetch stays off: no yellow key frames in view
  IrrVisualFrontEndImpl frontEnd(&options);
  frontEnd.setTestHooks(TestHooks{});  // the screenshot is taken below, once the connection is back
  ASSERT_TRUE(frontEnd.init(kWidth, kHeight, false));
  frontEnd.setSceneFactory([&](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
    return std::make_shared<MainScene>(client, &fe, &remote);
  });
  frontEnd.attachClient(nullptr);  // the scene starts the connect; the frames go on meanwhile
  Controller& controller = *remote.getController();
  ASSERT_TRUE(varnel::test::framesUntilConnected(frontEnd, controller));

  auto framesFor = [&](std::chrono::milliseconds span, const std::function<bool()>& until) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end && !(until && until())) {
      if (!frontEnd.runFrame()) return false;
    }
    return true;
  };
  framesFor(std::chrono::milliseconds(500), {});
  device->stop();
  device.reset();
  framesFor(std::chrono::seconds(5), [&] { return !controller.isConnected(); });
  EXPECT_FALSE(controller.isConnected());
  framesFor(std::chrono::milliseconds(400), {});  // faded in
  const cv::Rect toasts(kWidth / 2, kHeight - 250, kWidth / 2 - 60, 250);
  {
    std::vector<std::string> texts;
    for (const toast::Toast& t : toast::toastSnapshot()) texts.emplace_back(t.content);
    EXPECT_EQ(texts, (std::vector<std::string>{"Connection lost, reconnecting..."}));
    const cv::Mat lost = frontEndScreenshot(frontEnd, "reconnect-toast-lost");
    EXPECT_GT(countPixels(lost, toasts, warningYellow), 10) << "connection lost toast";
  }
  device = startDevice(port);
  ASSERT_TRUE(device);
  EXPECT_TRUE(framesFor(std::chrono::seconds(10), [&] { return controller.isConnected(); }));
  EXPECT_TRUE(controller.isConnected());
  // The warning keeps its time from when it showed; "Reconnected", shown
  // after it, outlasts it. The display's pointer rests where the server put
  // it, which may hold the stack up to its longest hold.
  std::vector<std::string> texts;
  const auto queued = [&] {
    texts.clear();
    for (const toast::Toast& t : toast::toastSnapshot()) texts.emplace_back(t.content);
    return texts;
  };
  framesFor(std::chrono::seconds(20), [&] { return queued() == std::vector<std::string>{"Reconnected"}; });
  EXPECT_EQ(texts, (std::vector<std::string>{"Reconnected"}));
  framesFor(std::chrono::seconds(2), [] { return varnel::test::shownToastsFadedIn(); });
  const cv::Mat img = frontEndScreenshot(frontEnd, "reconnect-toasts");
  frontEnd.shutdown();
  ASSERT_EQ(img.cols, kWidth);
  EXPECT_EQ(countPixels(img, toasts, warningYellow), 0) << "connection lost toast once reconnected";
  EXPECT_GT(countPixels(img, toasts, infoBlue), 10) << "reconnected toast";

  device.reset();
  toast::clearToasts();
  i18n::setTranslator(nullptr);
}

}  // namespace

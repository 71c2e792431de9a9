// End to end under Xvfb: the visualizer's main scene connected to the
// simulated device over loopback, as the program does with a device address
// on its command line. After a few seconds the screenshot shows the device
// pose, key frames, map points in height colours, the LIDAR fan, an event
// toast and the toolbars; in follow mode the device stays in the middle of
// the view while it walks.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/objects/Axis3DObjects.h"
#include "gui/objects/KeyFrameObject.h"
#include "gui/objects/MapPointListObject.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "i18n/Translator.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/gui/window/Screenshots.h"
#include "tests/gui/window/FullGlyphs.h"
#include "tools/devicesim/DeviceSim.h"

namespace {

using namespace varnel::test;

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
namespace sim = qz::varnelcore::tools::devicesim;
namespace toast = norg::robot_platforms::tarnwell::gui;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;



class MainSceneDevice : public varnel::test::GuiWindowTest {
 protected:
  MainSceneDevice() : GuiWindowTest({.xdotool = false}) {}
  void SetUp() override {
    GuiWindowTest::SetUp();
    if (setUpStopped()) return;
    sim::DeviceSimOptions o;
    o.port = 0;  // any free loopback port
    o.prebuiltMaps = 1;
    o.prebuiltKeyFrames = 80;
    o.prebuiltMapPoints = 4000;
    std::string error;
    device_ = sim::DeviceSim::start(o, &error);
    ASSERT_TRUE(device_) << error;
  }
  void TearDown() override {
    device_.reset();
    GuiWindowTest::TearDown();
  }

  // The visualizer as the program runs it: the command line names the
  // device, the scene connects at init; the screenshot comes after afterMs.
  // mode: 0 free, 1 follow, 2 heading locked.
  cv::Mat run(const std::string& name, int mode, std::int64_t afterMs,
              const std::function<void(MainScene&)>& check) {
    const auto shot = screenshotPath("device-" + name);
    AppOptions options;
    options.localeAutoDetect = false;
    options.targetAddress = "127.0.0.1";
    options.port = device_->port();
    options.autofollow = mode >= 1;
    options.headingLocked = mode == 2;
    VarnelRemoteClientImpl remote;
    remote.getController()->enableMapFetch();
    remote.getController()->setLidarFrameFetchEnabled(true);

    IrrVisualFrontEndImpl frontEnd(&options);
    frontEnd.setTestHooks(TestHooks{});
    EXPECT_TRUE(frontEnd.init(kWidth, kHeight, false));
    const auto initAt = std::chrono::steady_clock::now();  // the front end's test clock starts here
    // Before the timed part.
    EXPECT_TRUE(varnel::test::framesUntilFullGlyphs(frontEnd));
    MainScene* scene = nullptr;
    frontEnd.setSceneFactory([&](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
      auto s = std::make_shared<MainScene>(client, &fe, &remote);
      scene = s.get();
      return s;
    });
    frontEnd.attachClient(nullptr);  // the scene starts the connect; the frames go on meanwhile
    EXPECT_TRUE(varnel::test::framesUntilConnected(frontEnd, *remote.getController()));
    // The screenshot comes afterMs after the connect: on a loaded machine the
    // connect alone can take seconds.
    const auto connectedAt = std::chrono::steady_clock::now();
    TestHooks hooks;
    hooks.screenshotPath = shot.string();
    hooks.screenshotAfterMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(connectedAt - initAt).count() + afterMs;
    frontEnd.setTestHooks(hooks);
    if (scene) scene->axis()->setVisible(false);  // only the pose pyramid is pure red
    std::optional<std::chrono::steady_clock::time_point> eventSentAt;
    const auto start = std::chrono::steady_clock::now();
    while (!frontEnd.screenshotWritten() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      if (!frontEnd.runFrame()) break;
      // The event comes 1.5 s before the screenshot, so its toast (3 s) shows.
      // A live device drops samples to a client that falls behind, so on a
      // loaded machine the event is sent again until the scene has seen it.
      const auto now = std::chrono::steady_clock::now();
      const bool due = eventSentAt ? (now - *eventSentAt > std::chrono::milliseconds(300) && scene &&
                                      scene->systemEvents().lastEventTime() == 0)
                                   : now - connectedAt > std::chrono::milliseconds(afterMs - 1500);
      if (due) {
        device_->publishSystemEvent(2);  // a loop closure
        eventSentAt = now;
      }
    }
    if (scene && check) check(*scene);
    const std::optional<bool> written = frontEnd.screenshotWritten();
    frontEnd.shutdown();
    return readScreenshot(shot, written);
  }

  std::unique_ptr<sim::DeviceSim> device_;
};

TEST_F(MainSceneDevice, LiveViewShowsTheDeviceItsMapTheScanAToastAndTheToolbars) {
  // Follow mode keeps the walking device (and the map around it) in view.
  const cv::Mat img = run("live", 1, 4000, [](MainScene& s) {
    EXPECT_GT(s.keyFrames()->node()->frames().size(), 40u);
    EXPECT_GT(s.mapPoints()->node()->vertices().size(), 1000u);
    EXPECT_NE(s.systemEvents().lastEventTime(), 0u);
    EXPECT_FALSE(s.imuSeries().empty());
    // The device reports g; the plot shows m/s²: gravity on the vertical axis.
    const auto& accelZ = s.imuSeries().accelZ;
    double meanZ = 0;
    for (double a : accelZ) meanZ += a / static_cast<double>(accelZ.size());
    EXPECT_NEAR(meanZ, 9.81, 0.5);
    EXPECT_GT(s.fetchStatistics().keyFramesHeld, 40u);
  });
  ASSERT_EQ(img.cols, kWidth);
  const cv::Rect view(50, 0, kWidth - 110, kHeight);
  EXPECT_GT(countPixels(img, view, pyramidRed), 5) << "device pose pyramid";
  EXPECT_GT(countPixels(img, view, frustumYellow), 50) << "key frame frusta";
  EXPECT_GT(countPixels(img, view, heightColoured), 200) << "map points in height colours";
  EXPECT_GT(countPixels(img, view, lidarMagenta), 200) << "LIDAR fan";
  auto notBackground = [](cv::Vec3b p) { return p[0] + p[1] + p[2] > 120; };
  EXPECT_GT(countPixels(img, {kWidth - 51, 50, 46, 46}, notBackground), 200) << "upper toolbar";
  EXPECT_GT(countPixels(img, {kWidth - 51, kHeight - 46, 46, 46}, notBackground), 200) << "lower toolbar";
  auto toastGreen = [](cv::Vec3b p) { return p[1] > 150 && p[2] < 90 && p[0] < 90; };
  EXPECT_GT(countPixels(img, {kWidth / 2, kHeight - 200, kWidth / 2 - 60, 200}, toastGreen), 10) << "event toast";
}

TEST_F(MainSceneDevice, FollowModesKeepTheWalkingDeviceInTheMiddle) {
  // Two moments of the walk, seconds apart: the device has moved, the view
  // with it.
  const cv::Mat early = run("follow-early", 1, 2500, [](MainScene& s) { EXPECT_EQ(s.trackingMode(), 1); });
  const cv::Mat late = run("follow-late", 1, 5000, {});
  auto nearCentre = [](const cv::Mat& img) {
    return countPixels(img, {kWidth / 2 - 60, kHeight / 2 - 60, 120, 120}, pyramidRed);
  };
  EXPECT_GT(nearCentre(early), 5);
  EXPECT_GT(nearCentre(late), 5);
  EXPECT_GT(cv::norm(early, late, cv::NORM_L1), 1e5);

  // Heading locked: from behind the device at its height, in a wide view
  // that turns with the device.
  const cv::Mat locked = run("headinglocked", 2, 3000, [](MainScene& s) { EXPECT_EQ(s.trackingMode(), 2); });
  EXPECT_GT(nearCentre(locked), 3);
  EXPECT_GT(cv::norm(early, locked, cv::NORM_L1), 1e5);
}

}  // namespace

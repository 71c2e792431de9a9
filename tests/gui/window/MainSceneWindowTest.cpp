// The main scene in a real window (run under Xvfb), fed from an in-process
// data provider: the screenshot shows the device pose pyramid, key frames
// with their lines, map points in height colours, the LIDAR fan, the event
// toast and both toolbars; the follow modes move the camera with the device.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/objects/Axis3DObjects.h"
#include "gui/objects/KeyFrameObject.h"
#include "gui/objects/LaserFrame3DObject.h"
#include "gui/objects/MapPointListObject.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/UIWindow.h"
#include "i18n/Translator.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "tests/gui/unit/SceneDataFill.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/ScreenshotPixels.h"

namespace {

using namespace varnel::test;

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
using namespace varnel::scenetest;
namespace toast = norg::robot_platforms::tarnwell::gui;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;


// Centre of the pixels of the 3D view that match (the corner widgets and the
// toolbar column left out), or (-1, -1).
template <typename Pred>
cv::Point2d centroid(const cv::Mat& img, Pred pred) {
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < img.rows; ++y)
    for (int x = 50; x < img.cols - 60; ++x)
      if (pred(at(img, x, y))) sx += x, sy += y, ++n;
  return n ? cv::Point2d(sx / n, sy / n) : cv::Point2d(-1, -1);
}


class MainSceneWindow : public varnel::test::GuiWindowTest {
 protected:
  MainSceneWindow() : GuiWindowTest({.xdotool = false}) {}
  void SetUp() override {
    GuiWindowTest::SetUp();
    if (setUpStopped()) return;
    options_.localeAutoDetect = false;
  }

  // A provider with a ring of 60 key frames (radius 3 m) and 3000 map points,
  // the device on the ring at angle `deviceAngle`, a scan and an event.
  void fill(DataProviderInner& p, float deviceAngle) {
    auto& store = *p.getMapObjectStore();
    addMap(store, 1);
    setActiveMap(store, 1, {1});
    // Key frame 0 is the first one's parent but is never held: no root frame.
    fillRing(store, 1, 60, 3000, 3.0f, onlyPyramidRed_ ? 0 : wire::kNoKeyFrameId);
    const float x = 3.0f * std::cos(deviceAngle), y = 3.0f * std::sin(deviceAngle);
    setDevicePose(p, 1'000'000'000, x, y, 0, deviceAngle + 1.5708f);
    setDevicePose(p, 1'100'000'000, x, y, 0, deviceAngle + 1.5708f);
    p.pushLidarScan(makeScan(1'050'000'000, 360, 2.0f));
    p.setSystemEvent(77, 2);  // "Loop Clossure Detected"
  }

  // Runs a fresh front end with the main scene until the screenshot is written.
  // prepare runs right after the scene is made, check before the front end ends.
  cv::Mat shoot(const std::string& name, int trackingMode, float deviceAngle,
                const std::function<void(MainScene&)>& check = {},
                const std::function<void(MainScene&)>& prepare = {}) {
    options_.autofollow = trackingMode >= 1;
    options_.headingLocked = trackingMode == 2;
    VarnelRemoteClientImpl remote;
    auto* inner = dynamic_cast<DataProviderInner*>(remote.getDataProvider());
    EXPECT_NE(inner, nullptr);
    if (!inner) return {};
    fill(*inner, deviceAngle);

    IrrVisualFrontEndImpl frontEnd(&options_);
    frontEnd.setTestHooks(TestHooks{});
    EXPECT_TRUE(frontEnd.init(kWidth, kHeight, false));
    MainScene* scene = nullptr;
    frontEnd.setSceneFactory([&](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
      auto s = std::make_shared<MainScene>(client, &fe, &remote);
      // No modal connection window over the scene.
      s->windows().connection = std::make_shared<norg::robot_platforms::tarnwell::gui::ui::UIPopupWindow>();
      scene = s.get();
      return s;
    });
    frontEnd.attachClient(nullptr);
    EXPECT_NE(scene, nullptr);
    if (scene && prepare) prepare(*scene);
    // Pose smoothing and the orbit camera settle in frames: the picture is
    // taken after a count of them, the same on a slow machine. The toasts age
    // by the same count (8 ms a frame), so the event toast is still shown.
    std::atomic<std::int64_t> toastTicks{toast::toastNow()};
    toast::setToastClock([&toastTicks] { return toastTicks.load(); });
    struct ClockBack {
      ~ClockBack() { toast::setToastClock({}); }  // also when the screenshot stops the test
    } clockBack;
    auto frame = [&] {
      toastTicks += 8 * 10000;
      return frontEnd.runFrame();
    };
    for (int i = 0; i < 120; ++i)  // the slowest, the zoom from 70 m, is within 1 mm by then
      if (!frame()) break;
    const cv::Mat img = frontEndScreenshot(frontEnd, "mainscene-" + name, frame);
    if (scene && check) check(*scene);
    frontEnd.shutdown();
    return img;
  }

  AppOptions options_;
  bool onlyPyramidRed_ = false;
};

TEST_F(MainSceneWindow, ScreenshotShowsPoseKeyFramesMapPointsLidarToastAndToolbars) {
  const cv::Mat img = shoot("free", 0, 0.0f, [](MainScene& s) {
    EXPECT_EQ(s.trackingMode(), 0);
    EXPECT_EQ(s.keyFrames()->node()->frames().size(), 60u);
    EXPECT_EQ(s.mapPoints()->node()->vertices().size(), 3000u);
    EXPECT_EQ(s.upperToolbar()->entries().size(), 11u);  // 8 buttons, 3 separators
    EXPECT_EQ(s.lowerToolbar()->entries().size(), 3u);
    EXPECT_EQ(s.hitList().size(), 11u);
    EXPECT_EQ(s.systemEvents().lastEventTime(), 77u);
  });
  ASSERT_EQ(img.cols, kWidth);
  ASSERT_EQ(img.rows, kHeight);
  const cv::Rect view(0, 0, kWidth - 60, kHeight);  // left of the toolbars
  EXPECT_GT(countPixels(img, view, pyramidRed), 10) << "device pose pyramid";
  EXPECT_GT(countPixels(img, view, frustumYellow), 100) << "key frame frusta";
  EXPECT_GT(countPixels(img, view, heightColoured), 300) << "map points in height colours";
  EXPECT_GT(countPixels(img, view, lidarMagenta), 500) << "LIDAR fan";
  // Toolbars: button images in the right-hand column, top and bottom.
  auto notBackground = [](cv::Vec3b p) { return p[0] + p[1] + p[2] > 120; };
  EXPECT_GT(countPixels(img, {kWidth - 51, 50, 46, 46}, notBackground), 200) << "upper toolbar";
  EXPECT_GT(countPixels(img, {kWidth - 51, kHeight - 46, 46, 46}, notBackground), 200) << "lower toolbar";
  // The loop-closure toast (success: a green check) in the bottom right corner.
  auto toastGreen = [](cv::Vec3b p) { return p[1] > 150 && p[2] < 90 && p[0] < 90; };
  EXPECT_GT(countPixels(img, {kWidth / 2, kHeight - 200, kWidth / 2 - 60, 200}, toastGreen), 10) << "event toast";
}

TEST_F(MainSceneWindow, FollowModesKeepTheDeviceInViewAsItMoves) {
  // Only the pose pyramid is pure red: no axis gizmo, no root key frame.
  onlyPyramidRed_ = true;
  auto hideAxis = [](MainScene& s) { s.axis()->setVisible(false); };
  // Free mode: the pyramid's place on screen follows the device.
  const cv::Mat freeA = shoot("free-a", 0, 0.0f, {}, hideAxis);
  const cv::Mat freeB = shoot("free-b", 0, 3.1416f, {}, hideAxis);
  const cv::Point2d fa = centroid(freeA, pyramidRed), fb = centroid(freeB, pyramidRed);
  ASSERT_GE(fa.x, 0);
  ASSERT_GE(fb.x, 0);
  EXPECT_GT(cv::norm(fa - fb), 100.0) << "free camera stays put";

  // Follow mode: the camera moves with the device, which stays near the centre.
  const cv::Mat followA = shoot("follow-a", 1, 0.0f, [](MainScene& s) { EXPECT_EQ(s.trackingMode(), 1); }, hideAxis);
  const cv::Mat followB = shoot("follow-b", 1, 3.1416f, {}, hideAxis);
  const cv::Point2d ca = centroid(followA, pyramidRed), cb = centroid(followB, pyramidRed);
  ASSERT_GE(ca.x, 0);
  ASSERT_GE(cb.x, 0);
  const cv::Point2d centre(kWidth / 2.0, kHeight / 2.0);
  EXPECT_LT(cv::norm(ca - centre), 80.0);
  EXPECT_LT(cv::norm(cb - centre), 80.0);
  // The surroundings differ: the device looks at another part of the ring.
  EXPECT_GT(cv::norm(followA, followB, cv::NORM_L1), 1e5);

  // Heading locked: a wide view from behind the device at its height.
  const cv::Mat locked =
      shoot("headinglocked", 2, 0.0f, [](MainScene& s) { EXPECT_EQ(s.trackingMode(), 2); }, hideAxis);
  // From behind the device: the pyramid in the middle of the view.
  EXPECT_GT(countPixels(locked, {kWidth / 2 - 40, kHeight / 2 - 40, 80, 80}, pyramidRed), 5);
  EXPECT_GT(cv::norm(followA, locked, cv::NORM_L1), 1e5);
}

}  // namespace

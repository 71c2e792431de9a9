// End to end under Xvfb: the 2D map tiles of the main scene, fed by the GUI
// client's running map preview while it is connected to the simulated device
// over loopback. The view looks straight down on the whole building.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "gui/animator/IrrSceneNodeAnimatorForCamera.h"
#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/objects/Axis3DObjects.h"
#include "gui/objects/BitmapPanelSceneNode.h"
#include "gui/objects/BitmapPannel3DObject.h"
#include "gui/objects/SLAMMap3DObject.h"
#include "gui/scene/MainScene.h"
#include "mapping/comap/LIDAR2DComapManager.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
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

constexpr int kWidth = 900;
constexpr int kHeight = 700;

bool grey(cv::Vec3b p) { return std::abs(p[0] - p[1]) < 12 && std::abs(p[1] - p[2]) < 12; }
bool dark(cv::Vec3b p) { return grey(p) && p[1] < 50; }
bool light(cv::Vec3b p) { return grey(p) && p[1] > 200; }
bool background2D(cv::Vec3b p) { return p[0] == 0x7F && p[1] == 0x7F && p[2] == 0x7F; }

class MapTilesDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
    ASSERT_TRUE(holdDisplayConnection());
    ::setenv("VARNEL_SCOUTING", "off", 1);
    std::filesystem::current_path(varnel::test::sourceDir());  // media/ is read below the working directory
    sim::DeviceSimOptions o;
    o.port = 0;
    o.prebuiltMaps = 1;
    o.prebuiltKeyFrames = 80;
    o.prebuiltMapPoints = 2000;
    o.precomputeScans = true;
    o.images = false;
    std::string error;
    device_ = sim::DeviceSim::start(o, &error);
    ASSERT_TRUE(device_) << error;
  }
  void TearDown() override { device_.reset(); }

  // The program's GUI client (its preview started) and scene, connected to
  // the device; the camera follows the device from 25 m straight above.
  // `drive` runs once per frame until it returns false or 30 s pass; the
  // screenshot is taken kSettle after the device's whole map has been
  // fetched, the scene has map tiles and the camera looks straight down,
  // however long that took.
  cv::Mat run(const std::string& name, std::uint32_t displayMode,
              const std::function<bool(MainScene&, LIDAR2DComapManager&)>& drive) {
    const auto shot = screenshotPath("tiles-" + name);
    AppOptions options;
    options.localeAutoDetect = false;
    options.targetAddress = "127.0.0.1";
    options.port = device_->port();
    options.autofollow = true;
    std::shared_ptr<RemoteClient> client = RemoteClient::create();
    EXPECT_TRUE(client);
    if (!client) return {};
    IrrVisualFrontEndImpl frontEnd(&options);
    TestHooks hooks;
    frontEnd.setTestHooks(hooks);  // no screenshot until the map is in
    EXPECT_TRUE(frontEnd.init(kWidth, kHeight, false));
    MainScene* scene = nullptr;
    frontEnd.setSceneFactory([&](const std::shared_ptr<RemoteClient>& c, IrrVisualFrontEndImpl& fe) {
      auto s = std::make_shared<MainScene>(c, &fe);
      scene = s.get();
      return s;
    });
    frontEnd.attachClient(client);
    EXPECT_TRUE(varnel::test::framesUntilConnected(frontEnd, *client->getClient()->getController()));
    if (!scene) return {};
    scene->axis()->setVisible(false);
    // The first frame applies the options of the start (3D); the display
    // mode is switched after it, as a user would.
    frontEnd.runFrame();
    scene->options().mapDisplayMode = displayMode;
    RenderingOptions::markChanged(scene->options());
    frontEnd.animator()->targetAngles.Y = 90.0f;
    frontEnd.animator()->setDistance(25.0f, false);
    LIDAR2DComapManager& comap = *client->getClient()->getDataProvider()->getComapManager();
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> mapIn;
    bool more = true;
    while ((more || !frontEnd.screenshotWritten()) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      if (!frontEnd.runFrame()) break;
      if (more) more = drive(*scene, comap);
      const auto now = std::chrono::steady_clock::now();
      if (!mapIn && scene->slamMap()->tileCount() > 0 && wholeMapFetched(*client) && cameraSettled(*frontEnd.animator()))
        mapIn = now;
      if (mapIn && now - *mapIn >= kSettle && hooks.screenshotPath.empty()) {
        hooks.screenshotPath = shot.string();
        hooks.screenshotAfterMs = 0;  // the next frame
        frontEnd.setTestHooks(hooks);
      }
    }
    EXPECT_FALSE(more) << "the checks did not finish in time";
    const std::optional<bool> written = frontEnd.screenshotWritten();
    frontEnd.shutdown();
    client->releaseClient();
    return readScreenshot(shot, written);
  }

  // Time for the preview's pass over the last scans to reach the tiles.
  static constexpr std::chrono::milliseconds kSettle{1500};

  // The camera eases towards its angles and distance a step per frame: a
  // slow machine takes longer to look straight down.
  static bool cameraSettled(const norg::gui::detail::irrhelper::IrrSceneNodeAnimatorForCamera& a) {
    return std::abs(a.smoothedAngles.Y - a.targetAngles.Y) < 0.5f && std::abs(a.currentDistance - a.targetDistance) < 0.25f;
  }
  static bool wholeMapFetched(RemoteClient& client) {
    const auto s = client.getClient()->getDataProvider()->getMapObjectStore()->getStatistics();
    return s.totalKeyFrames > 0 && s.keyFramesHeld >= s.totalKeyFrames && s.pendingLidarFrames == 0;
  }

  std::unique_ptr<sim::DeviceSim> device_;
};

TEST_F(MapTilesDevice, TwoDModeShowsObservedCellsOnlyOverTheGreyBackground) {
  const cv::Mat img = run("2d", 1, [&](MainScene& s, LIDAR2DComapManager&) {
    // Until the map has tiles.
    return s.slamMap()->tileCount() == 0;
  });
  ASSERT_EQ(img.cols, kWidth);
  const cv::Rect view(60, 40, kWidth - 130, kHeight - 80);
  const int occupied = countPixels(img, view, dark), freeCells = countPixels(img, view, light);
  std::printf("dark (occupied) pixels: %d, light (free) pixels: %d\n", occupied, freeCells);
  EXPECT_GT(occupied, 60) << "walls (about a pixel wide, partly under the scan fan)";
  EXPECT_GT(freeCells, 5000) << "observed floor";
  // The view spans about 37 x 29 m around the device, the building 20 x 12 m
  // around a walk 10 m across: the top and bottom rims of the view lie
  // outside it and show the bare background.
  // (The logo and the buttons stay out of the rims, the info overlay in the
  // top-left corner, with the room of its badges' row, out of the top rim.)
  const int rim = countPixels(img, {460, 60, 220, 30}, background2D) +
                  countPixels(img, {60, kHeight - 75, 620, 40}, background2D);
  EXPECT_EQ(rim, 220 * 30 + 620 * 40);
  EXPECT_GT(countPixels(img, view, background2D), view.area() / 4);
}

TEST_F(MapTilesDevice, ThreeDModeShowsWallsWhiteAndFollowsShowComapAndResolution) {
  enum Step { WaitTiles, Hidden, Shown, Restarted, Done };
  Step step = WaitTiles;
  int framesInStep = 0;
  const auto shot = screenshotPath("tiles-3d");
  const cv::Mat img = run("3d", 0, [&](MainScene& s, LIDAR2DComapManager& comap) {
    auto& map = *s.slamMap();
    ++framesInStep;
    switch (step) {
      case WaitTiles:
        if (s.options().showLidarScan) {
          // Only the map: in 3D the live scan's fill lies above it and covers
          // the room the device walks through, and the points, key frames and
          // path cover walls too, so what shows would depend on where the
          // device is at the screenshot.
          s.options().showLidarScan = 0;
          s.options().showMapPoints = 0;
          s.options().showKeyFrames = 0;
          s.options().showTrajectory = 0;
          RenderingOptions::markChanged(s.options());
        }
        // Wait past the screenshot with the map shown.
        if (map.tileCount() > 0 && std::filesystem::exists(shot)) {
          EXPECT_FLOAT_EQ(map.tileWidth, 6.4f);
          s.options().showComap = 0;
          RenderingOptions::markChanged(s.options());
          step = Hidden;
          framesInStep = 0;
        }
        return true;
      case Hidden:
        EXPECT_EQ(map.tileCount(), 0u) << "the frame after Show CoMap went off";
        if (framesInStep < 5) return true;
        s.options().showComap = 1;
        RenderingOptions::markChanged(s.options());
        step = Shown;
        framesInStep = 0;
        return true;
      case Shown: {
        EXPECT_GT(map.tileCount(), 0u) << "the frame after Show CoMap came back";
        LIDAR2DComapGeneratingOptions o;
        comap.getPreviewOptions(o);
        o.resolution = 0.1f;
        comap.stopPreview();
        EXPECT_TRUE(comap.startPreview(o));
        step = Restarted;
        framesInStep = 0;
        return true;
      }
      case Restarted: {
        if (map.tileCount() == 0 || map.tileWidth != 12.8f) return true;
        for (const auto& child : map.children()) {
          auto* tile = static_cast<norg::robot_platforms::tarnwell::gui::obj::BitmapPannel3DObject*>(child.get());
          EXPECT_FLOAT_EQ(tile->panel()->getRect().width, 12.8f);
        }
        EXPECT_FLOAT_EQ(map.cellWidth, 0.1f);
        step = Done;
        return false;
      }
      case Done: return false;
    }
    return false;
  });
  EXPECT_EQ(step, Done);
  ASSERT_EQ(img.cols, kWidth);
  const cv::Rect view(60, 40, kWidth - 130, kHeight - 80);
  auto white = [](cv::Vec3b p) { return grey(p) && p[1] > 220; };
  const int whitePixels = countPixels(img, view, white);
  std::printf("white (occupied) pixels: %d\n", whitePixels);
  // The walls of the device's floor around it: about 1300 pixels.
  EXPECT_GT(whitePixels, 600) << "occupied cells";
  EXPECT_GT(countPixels(img, view, [](cv::Vec3b p) { return p[0] + p[1] + p[2] == 0; }), view.area() / 4)
      << "dark background";
}

}  // namespace

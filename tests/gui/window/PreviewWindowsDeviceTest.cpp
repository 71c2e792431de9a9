// The live previews in a real window (Xvfb) against the simulated device over
// loopback: the camera preview with the simulated camera images and their
// feature points, the IMU plots and the info overlay, opened from the toolbar
// as a user does and checked on screenshots.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <opencv2/imgcodecs.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/image/IrrImageBufferTexture.h"
#include "gui/irr/Irrlicht.h"
#include "gui/plot/Plot.h"
#include "gui/scene/MainScene.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/CamPreviewWindow.h"
#include "gui/windows/InfoOverlayWindow.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIWindow.h"
#include "i18n/Translator.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/provider/DataProvider.h"
#include "remote/provider/ProviderRecords.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tests/gui/window/WindowGeometry.h"
#include "tools/devicesim/DeviceSim.h"

namespace {

using namespace varnel::test;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
using varnel::test::countPixels;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
namespace tb = norg::robot_platforms::tarnwell::gui;
namespace sim = qz::varnelcore::tools::devicesim;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1000;
constexpr int kHeight = 700;

// Never drawn: the scene opens its connection window at start when it has no
// target; these tests connect themselves.
struct InertPopup : ui::UIPopupWindow {
  void render() override {}
};

// Within tolerance of an RGB colour (screenshot pixels are BGR).
auto near(std::uint32_t rgb, int tolerance = 30) {
  return [rgb, tolerance](cv::Vec3b p) {
    return std::abs(p[2] - int((rgb >> 16) & 0xff)) <= tolerance && std::abs(p[1] - int((rgb >> 8) & 0xff)) <= tolerance &&
           std::abs(p[0] - int(rgb & 0xff)) <= tolerance;
  };
}
std::uint32_t rgbOf(ImU32 c) {
  return ((c >> IM_COL32_R_SHIFT) & 0xff) << 16 | ((c >> IM_COL32_G_SHIFT) & 0xff) << 8 | ((c >> IM_COL32_B_SHIFT) & 0xff);
}
bool circleRed(cv::Vec3b p) { return p[2] > 200 && p[1] < 60 && p[0] < 60; }
bool circleGreen(cv::Vec3b p) { return p[1] > 200 && p[2] < 60 && p[0] < 60; }
bool orange(cv::Vec3b p) { return near(0xFF7F27, 40)(p); }

class PreviewWindowsDevice : public varnel::test::SceneWindowTest {
 protected:
  PreviewWindowsDevice() : SceneWindowTest({.xdotool = false}) {}
  void SetUp() override {
    SceneWindowTest::SetUp();
    if (setUpStopped()) return;
    deviceOptions_.port = 0;  // any free loopback port; camera images are on
    std::string error;
    device_ = sim::DeviceSim::start(deviceOptions_, &error);
    ASSERT_TRUE(device_) << error;
  }
  void TearDown() override {
    shutdownScene();
    remote_.reset();
    device_.reset();
    SceneWindowTest::TearDown();
  }

  // The visualizer without a target on its command line; connect() then
  // connects the controller as a connect from the window does.
  void start() {
    remote_ = std::make_unique<VarnelRemoteClientImpl>();
    startScene(
        kWidth, kHeight, nullptr,
        [this](const std::shared_ptr<RemoteClient>& client, IrrVisualFrontEndImpl& fe) {
          auto s = std::make_shared<MainScene>(client, &fe, remote_.get());
          s->windows().connection = std::make_shared<InertPopup>();
          return s;
        },
        3);
  }
  void connect() {
    ASSERT_TRUE(remote_->getController()->connect({{"tcp", "127.0.0.1", static_cast<std::uint16_t>(device_->port())}}));
  }
  void frames(int n) { driver_->frames(n); }
  bool framesUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return driver_->framesUntil(done, limit);
  }
  void framesFor(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) ASSERT_TRUE(frontEnd_->runFrame());
  }
  void press(const char* button) {
    irr::SEvent e{};
    e.EventType = irr::EET_GUI_EVENT;
    e.GUIEvent.Caller = scene_->upperToolbar()->findButton(button);
    e.GUIEvent.EventType = irr::gui::EGET_BUTTON_CLICKED;
    scene_->onGUIEvent(e);
    frames(2);
  }
  void xdo(const std::string& commands) { driver_->xdo(commands); }
  void moveMouse(int x, int y) { driver_->moveTo(x, y, 3); }
  cv::Mat screenshot(const std::string& name) { return driver_->screenshot("previews-" + name); }
  static bool drawnLastFrame(const ui::UIWindow& w) {
    const ImGuiWindow* g = guiWindow(w);
    return g && g->WasActive;
  }
  std::optional<ui::ProbedItem> probed(const ui::UIWindow& w, const std::string& label) const {
    return probe_->find(label, w.id());
  }

  sim::DeviceSimOptions deviceOptions_;
  std::unique_ptr<sim::DeviceSim> device_;
  std::unique_ptr<VarnelRemoteClientImpl> remote_;
};

TEST_F(PreviewWindowsDevice, CameraPreviewShowsBothImagesWithTheirFeaturePoints) {
  start();
  auto& camera = dynamic_cast<ui::CamPreviewWindow&>(*scene_->windows().camPreview);
  EXPECT_FALSE(camera.isVisible());
  press("frameview");
  ASSERT_TRUE(camera.isVisible());
  // Before the first frame: the waiting text, no picture (the textures hold
  // no image yet; drawn they showed squares of arbitrary colour).
  ASSERT_TRUE(framesUntil([&] { return probed(camera, "Waiting for camera frames").has_value(); }));
  EXPECT_FALSE(probed(camera, "left image"));
  EXPECT_FALSE(probed(camera, "right image"));
  screenshot("camera-waiting");
  connect();
  // A frame with images and feature points of every kind, unmatched ones too.
  auto hasTagZero = [&] {
    const auto& f = camera.frame();
    if (!f || camera.leftTexture()->getWidth() <= 1) return false;
    for (const auto& p : f->keyPoints[0])
      if (p.flags == 0) return true;
    return false;
  };
  ASSERT_TRUE(framesUntil(hasTagZero)) << "no tracked frame with images and unmatched points";
  ASSERT_TRUE(framesUntil([&] { return probed(camera, "left image") && probed(camera, "right image"); }));
  EXPECT_FALSE(probed(camera, "Waiting for camera frames"));

  const ImGuiWindow* g = guiWindow(camera);
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(camera.place());
  EXPECT_TRUE(g->Pos.x == camera.place()->left && g->Pos.y == camera.place()->top) << "at its place";

  const cv::Mat img = screenshot("camera");
  for (const char* side : {"left image", "right image"}) {
    SCOPED_TRACE(side);
    const ui::ProbedItem cell = *probed(camera, side);
    // Each image shows whole in the window, keeping the camera's aspect.
    EXPECT_GT(cell.maxX - cell.minX, 100.f);
    EXPECT_LE(cell.maxY, g->Pos.y + g->Size.y);
    EXPECT_NEAR((cell.maxY - cell.minY) / (cell.maxX - cell.minX), 240.f / 320.f, 0.02);
    std::set<int> greys;
    countPixels(img, pixelRectOf(cell), [&](cv::Vec3b p) {
      if (p[0] == p[1] && p[1] == p[2]) greys.insert(p[0]);
      return false;
    });
    // How many levels show depends on where the device looks; a picture that
    // did not arrive is one or two.
    EXPECT_GT(greys.size(), 10u) << "the simulated walls in many grey levels";
    EXPECT_GT(countPixels(img, pixelRectOf(cell), circleRed) + countPixels(img, pixelRectOf(cell), circleGreen), 100)
        << "feature point circles";
  }

  // Unmatched points: no half-opaque grey circles until the switch is on.
  auto greyCircleVertices = [&] {
    int n = 0;
    for (const ImDrawVert& v : guiWindow(camera)->DrawList->VtxBuffer) n += v.col == IM_COL32(200, 200, 200, 128);
    return n;
  };
  frames(1);
  EXPECT_EQ(greyCircleVertices(), 0);
  scene_->options().showUnmatchedKeypoints = 1;
  RenderingOptions::markChanged(scene_->options());
  ASSERT_TRUE(framesUntil(hasTagZero));
  frames(1);
  EXPECT_GT(greyCircleVertices(), 0);

  press("frameview");
  EXPECT_FALSE(camera.isVisible());
  EXPECT_FALSE(drawnLastFrame(camera));
}

// A device that sends key points off its 320 x 240 images, and some on their edges.
class PreviewWindowsDeviceOffImagePoints : public PreviewWindowsDevice {
 protected:
  PreviewWindowsDeviceOffImagePoints() {
    deviceOptions_.extraKeyPoints = {{-6, 120},  {326, 60},  {160, -6}, {160, 246}, {330, 120},
                                     {122, 300}, {319.5f, 200}, {0.2f, 30}, {200, 239.5f}};
  }
};

TEST_F(PreviewWindowsDeviceOffImagePoints, CameraPreviewDrawsNoMarkOutsideItsImages) {
  start();
  auto& camera = dynamic_cast<ui::CamPreviewWindow&>(*scene_->windows().camPreview);
  press("frameview");
  connect();
  auto offImagePointArrived = [&] {
    const auto& f = camera.frame();
    if (!f || camera.leftTexture()->getWidth() != 320) return false;
    for (const auto& p : f->keyPoints[1])
      if (p.flags == 2 && p.y == 326.f) return true;
    return false;
  };
  ASSERT_TRUE(framesUntil(offImagePointArrived)) << "no tracked frame with the device's off-image points";
  ASSERT_TRUE(framesUntil([&] { return probed(camera, "left image") && probed(camera, "right image"); }));
  frames(2);
  const ImGuiWindow* g = guiWindow(camera);
  ASSERT_NE(g, nullptr);
  const cv::Rect window(int(g->Pos.x), int(g->Pos.y), int(g->Size.x), int(g->Size.y));
  // Every pixel an image covers in part.
  auto covering = [](const ui::ProbedItem& item) {
    return cv::Rect(cv::Point(int(std::floor(item.minX)), int(std::floor(item.minY))),
                    cv::Point(int(std::ceil(item.maxX)), int(std::ceil(item.maxY))));
  };
  const cv::Rect images[2] = {covering(*probed(camera, "left image")), covering(*probed(camera, "right image"))};

  const cv::Mat img = screenshot("camera-off-image-points");
  auto mark = [](cv::Vec3b p) { return circleRed(p) || circleGreen(p); };
  int inside = 0;
  for (const cv::Rect& r : images) inside += countPixels(img, r, mark);
  EXPECT_GT(inside, 100) << "the marks on the images";
  // Everywhere else in the window: the headings, the gap between the images,
  // the padding and the border.
  int outside = 0;
  for (int y = window.y; y < window.y + window.height; ++y)
    for (int x = window.x; x < window.x + window.width; ++x) {
      const cv::Point at(x, y);
      if (images[0].contains(at) || images[1].contains(at)) continue;
      outside += countPixels(img, cv::Rect(x, y, 1, 1), mark);
    }
  EXPECT_EQ(outside, 0) << "mark pixels outside the images";
}

TEST_F(PreviewWindowsDevice, CameraPreviewShownAgainAfterADragStandsWhereItWasDragged) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
  start();
  auto& camera = *scene_->windows().camPreview;
  press("frameview");
  frames(3);
  ASSERT_NE(guiWindow(camera), nullptr);
  const ImVec2 placed = guiWindow(camera)->Pos, size = guiWindow(camera)->Size;
  // Drag the window by its title bar.
  const int x = int(placed.x) + 100, y = int(placed.y) + 8;
  moveMouse(x, y);
  xdo("mousedown 1");
  frames(3);
  moveMouse(x + 60, y + 50);
  moveMouse(x + 120, y + 140);
  xdo("mouseup 1");
  frames(3);
  EXPECT_GT(guiWindow(camera)->Pos.x, placed.x + 50.f) << "the drag moved the window";
  EXPECT_GT(guiWindow(camera)->Pos.y, placed.y + 50.f);
  const ImVec2 dragged = guiWindow(camera)->Pos;

  // The drag set its place: closed and shown again, it stands there.
  press("frameview");
  press("frameview");
  frames(2);
  const ImGuiWindow* g = guiWindow(camera);
  EXPECT_EQ(g->Pos.x, dragged.x);
  EXPECT_EQ(g->Pos.y, dragged.y);
  EXPECT_EQ(g->Size.x, size.x);
  EXPECT_EQ(g->Size.y, size.y);
}

TEST_F(PreviewWindowsDevice, ImuPreviewWaitsThenPlotsTheLastTenSecondsAndKeepsFillingWhileHidden) {
  start();
  auto& imu = *scene_->windows().imuPreview;
  press("imuview");
  ASSERT_TRUE(imu.isVisible());
  ASSERT_TRUE(framesUntil([&] { return probed(imu, "Waiting for IMU data").has_value(); }));
  EXPECT_FALSE(probed(imu, "Gyro Plot"));

  connect();
  const ImuPlotSeries& series = scene_->imuSeries();
  ASSERT_TRUE(framesUntil([&] { return !series.empty() && series.sampleTime.back() - series.sampleTime.front() > 2.0; }));
  ASSERT_TRUE(framesUntil([&] { return probed(imu, "Gyro Plot") && probed(imu, "Accel Plot"); }));
  EXPECT_FALSE(probed(imu, "Waiting for IMU data"));
  const cv::Mat img = screenshot("imu");
  // Where the oldest sample sits on the ten-second axis.
  const double span = series.sampleTime.back() - series.sampleTime.front();
  const double oldestFraction = 1.0 - span / 10.0;
  const int titleHeight = int(ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
  for (const char* plot : {"Gyro Plot", "Accel Plot"}) {
    SCOPED_TRACE(plot);
    // The part of the plot inside the window (the second plot runs past its bottom).
    const ImRect clip = guiWindow(imu)->InnerClipRect;
    const cv::Rect r = pixelRectOf(*probed(imu, plot)) &
                       cv::Rect(cv::Point(int(clip.Min.x), int(clip.Min.y)), cv::Point(int(clip.Max.x), int(clip.Max.y)));
    ASSERT_GT(r.height, 3 * titleHeight);
    // Every series colour shows in the plot (legend swatches, lines).
    for (int s = 0; s < 3; ++s)
      EXPECT_GT(countPixels(img, r, near(rgbOf(tb::plot::Plot::seriesColour(s)), 25)), 10) << "series " << s;
    // Inside the frame, right of the legend: the lines cover the axis from the
    // oldest sample to its right end, and the older part stays empty.
    const cv::Rect frame(r.x + r.width / 3, r.y + titleHeight + 3, r.width * 2 / 3 - 3, r.height - 2 * titleHeight - 6);
    const cv::Vec3b background = varnel::test::at(img, frame.x + 2, frame.y + 2);
    auto line = [&](cv::Vec3b p) {
      return std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) + std::abs(p[2] - background[2]) > 80;
    };
    const int dataStart = r.x + int(r.width * oldestFraction);
    const cv::Rect older(frame.x, frame.y, dataStart - 10 - frame.x, frame.height);
    const cv::Rect newer(dataStart + 10, frame.y, frame.x + frame.width - dataStart - 10, frame.height);
    // A few grid crossings may stand out; a series line would cross most of the width.
    EXPECT_LT(countPixels(img, older, line), older.width / 10);
    EXPECT_GT(countPixels(img, newer, line), newer.width / 2);
  }

  press("imuview");
  EXPECT_FALSE(imu.isVisible());
  const double newest = series.sampleTime.back();
  ASSERT_TRUE(framesUntil([&] { return series.sampleTime.back() > newest + 0.5; }));
  EXPECT_FALSE(drawnLastFrame(imu));
}

TEST_F(PreviewWindowsDevice, InfoOverlayFollowsConnectionViewModeStatusFlagsAndSubscription) {
  start();
  const Theme dark = scene_->options().selectedTheme;
  const Theme light = scene_->options().currentTheme;
  const cv::Rect statusLine(0, 0, 300, 24), poseLines(0, 26, 400, 44);
  frames(3);
  cv::Mat img = screenshot("overlay-disconnected");
  EXPECT_GT(countPixels(img, statusLine, near(dark.overlayDisconnected & 0xFFFFFF)), 30) << "Not Connected";
  EXPECT_EQ(countPixels(img, statusLine, near(dark.overlayConnected & 0xFFFFFF)), 0);

  connect();
  Controller& controller = *remote_->getController();
  DataProvider& provider = *remote_->getDataProvider();
  ASSERT_TRUE(framesUntil([&] { return provider.getTrackingFrame() != nullptr; }));
  framesFor(std::chrono::milliseconds(300));  // past the overlay's refresh interval
  img = screenshot("overlay-connected");
  EXPECT_GT(countPixels(img, statusLine, near(dark.overlayConnected & 0xFFFFFF)), 12) << "127.0.0.1";
  EXPECT_EQ(countPixels(img, statusLine, near(dark.overlayDisconnected & 0xFFFFFF)), 0);
  EXPECT_GT(countPixels(img, poseLines, near(dark.overlayText & 0xFFFFFF, 20)), 60) << "two pose lines";
  EXPECT_EQ(countPixels(img, statusLine, orange), 0);

  // The 2D display mode: the marker and the 2D theme's colours.
  scene_->options().mapDisplayMode = 1;
  RenderingOptions::markChanged(scene_->options());
  frames(3);
  img = screenshot("overlay-2d");
  EXPECT_GT(countPixels(img, statusLine, orange), 20) << "[2D]";
  EXPECT_GT(countPixels(img, statusLine, near(light.overlayConnected & 0xFFFFFF)), 12);
  EXPECT_EQ(countPixels(img, statusLine, near(dark.overlayConnected & 0xFFFFFF)), 0);
  scene_->options().mapDisplayMode = 0;
  RenderingOptions::markChanged(scene_->options());

  // Status badges follow the device's flags in the frame that reads them.
  const ui::UIWindow& overlay = *scene_->windows().infoOverlay;
  const std::string lost = i18n::tr("Lost", "info_overlay"), locMode = i18n::tr("Loc Mode", "info_overlay");
  EXPECT_FALSE(probed(overlay, lost));
  device_->setTrackingLost(true);
  ASSERT_TRUE(framesUntil([&] { return (provider.getSlamStatusFlags() & (1u << 16)) != 0; }));
  frames(2);
  EXPECT_TRUE(probed(overlay, lost));
  auto reply = controller.postAsyncCommand(0x1001, nullptr);
  ASSERT_TRUE(framesUntil([&] { return (provider.getSlamStatusFlags() & 1u) != 0; }));
  frames(2);
  const auto loc = probed(overlay, locMode), lostBadge = probed(overlay, lost);
  ASSERT_TRUE(loc && lostBadge);
  EXPECT_LT(loc->maxX, lostBadge->minX);  // side by side, "Loc Mode" first
  EXPECT_NEAR(loc->centreY(), lostBadge->centreY(), 1.f);

  // The stereo subscription: the orange camera glyph after the status text.
  controller.startRawDataSubscription();
  ASSERT_TRUE(controller.isRawDataSubscribed());
  img = screenshot("overlay-stereo");
  EXPECT_GT(countPixels(img, statusLine, orange), 10) << "camera glyph";
  controller.stopRawDataSubscription();

  // Disconnected: the flags describe no device, so their badges go with the
  // address, though the provider still holds the device's last flags.
  controller.disconnect();
  const auto& blob = static_cast<const ui::InfoOverlayWindow&>(overlay).data();
  ASSERT_TRUE(framesUntil([&] { return !blob.connected; }));
  frames(2);
  ASSERT_NE(provider.getSlamStatusFlags() & (1u << 16), 0u) << "the last flags are still held";
  EXPECT_FALSE(probed(overlay, lost));
  EXPECT_FALSE(probed(overlay, locMode));
  img = screenshot("overlay-disconnected-after-flags");
  EXPECT_GT(countPixels(img, statusLine, near(dark.overlayDisconnected & 0xFFFFFF)), 30) << "Not Connected";
}

}  // namespace

// The overlay is sized for the widest numbers its rows show: from the start,
// through the connect and while the device's pose changes, its rectangle
// stays, so nothing beside or under it moves.
TEST_F(PreviewWindowsDevice, InfoOverlayKeepsItsRectangleWhileItsNumbersChange) {
  start();
  const ui::UIWindow& overlay = *scene_->windows().infoOverlay;
  const auto& blob = static_cast<const ui::InfoOverlayWindow&>(overlay).data();
  framesFor(std::chrono::milliseconds(300));  // past the overlay's first refresh
  const ImGuiWindow* g = guiWindow(overlay);
  ASSERT_TRUE(g);
  const ui::WindowRect first = rectOf(g);
  const std::string firstText = ui::overlayLineText(blob.lines.at(-2)) + " / " + ui::overlayLineText(blob.lines.at(-1));

  connect();
  std::set<std::string> seen;
  int moves = 0;
  ASSERT_TRUE(framesUntil([&] {
    const ui::WindowRect now = rectOf(guiWindow(overlay));
    if (!(now == first) && moves++ < 3)
      ADD_FAILURE() << "the overlay moved from " << describe(first) << " to " << describe(now) << " showing "
                    << ui::overlayLineText(blob.lines.at(-2)) << " / " << ui::overlayLineText(blob.lines.at(-1))
                    << " (" << blob.statusText << "; at the start " << firstText << ")";
    seen.insert(ui::overlayLineText(blob.lines.at(-2)) + ui::overlayLineText(blob.lines.at(-1)));
    return blob.connected && seen.size() >= 8;
  })) << "the pose showed " << seen.size() << " values";
  std::printf("overlay %s through %zu poses\n", describe(first).c_str(), seen.size());
}

// The info overlay's texts (pose lines, status line, badges), the IMU
// preview's sample rings and time axis, and the camera preview's feature
// points and textures.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <imgui_internal.h>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/Theme.h"
#include "gui/imgui_binding/IMGUIHandle.h"
#include "gui/recorder/DataRecorder.h"
#include "gui/image/IrrImageBufferTexture.h"
#include "gui/irr/Irrlicht.h"
#include "gui/windows/CamPreviewWindow.h"
#include "gui/windows/IMUPreviewWindow.h"
#include "gui/windows/InfoOverlayWindow.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIContainer.h"
#include "i18n/Translator.h"
#include "remote/protocol/KeyPointAxes.h"
#include "remote/provider/DataProvider.h"
#include "remote/provider/ProviderRecords.h"
#include "tests/gui/unit/HeadlessGui.h"
#include "tests/support/IdleController.h"

namespace {

using namespace norg::robot_platforms::tarnwell::gui::ui;
using qz::varnelcore::tools::remote::ServerEndpoint;
using qz::varnelcore::tools::remote::gui::ImuPlotSeries;

std::string overlayText(const char* key) { return i18n::tr(key, kInfoOverlayNamespace); }

TEST(InfoOverlayTexts, PoseLinesFromKnownPoses) {
  const double pi = 3.141592653589793;
  struct Case {
    double pose[6];
    const char* position;
    const char* angles;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, "X:0.0000 Y:0.0000 Z:0.0000", "Roll 0.0 Pitch 0.0 Yaw 0.0"},
      // Yaw is the first angle, roll the third.
      {{1.23456, -2.5, 1e-5, pi / 2, pi / 4, -pi}, "X:1.2346 Y:-2.5000 Z:0.0000", "Roll -180.0 Pitch 45.0 Yaw 90.0"},
      {{-1e6, 3, 0.12345, 0.1, 0, 0}, "X:-1000000.0000 Y:3.0000 Z:0.1235", "Roll 0.0 Pitch 0.0 Yaw 5.7"},
      // A value that rounds to zero shows without a minus.
      {{-0.00004, -0.0, -0.00005001, -1e-4, -0.0005, -0.0}, "X:0.0000 Y:0.0000 Z:-0.0001", "Roll 0.0 Pitch 0.0 Yaw 0.0"},
  };
  for (const Case& c : cases) {
    auto lines = overlayPoseLines(c.pose);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.begin()->first, -2);
    EXPECT_EQ(overlayLineText(lines[-2]), c.position);
    EXPECT_EQ(overlayLineText(lines[-1]), c.angles);
  }
  // A huge value still fits the line buffer, truncated rather than overrun.
  const double huge[6] = {1e300, 1e300, 1e300, 0, 0, 0};
  auto lines = overlayPoseLines(huge);
  EXPECT_LE(overlayLineText(lines[-2]).size(), 255u);
  EXPECT_EQ(overlayLineText(lines[-2]).rfind("X:1", 0), 0u);
}

TEST(InfoOverlayTexts, StatusTextFromEndpointLists) {
  const ServerEndpoint v4{"tcp", "127.0.0.1", 7447};
  const ServerEndpoint v6{"tcp", "::1", 7447};
  const ServerEndpoint v6b{"tcp", "fe80::2", 7447};
  struct Case {
    bool connected;
    std::optional<std::vector<ServerEndpoint>> endpoints;
    std::string expected;
  } cases[] = {
      {false, std::nullopt, overlayText("Not Connected")},
      {false, std::vector<ServerEndpoint>{v4}, overlayText("Not Connected")},
      {true, std::vector<ServerEndpoint>{v4}, "127.0.0.1"},
      {true, std::vector<ServerEndpoint>{v6, v4}, "127.0.0.1"},  // the IPv4 endpoint wins
      {true, std::vector<ServerEndpoint>{v6, v6b}, "::1"},       // else the first
      {true, std::vector<ServerEndpoint>{}, ""},
      {true, std::nullopt, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(overlayStatusText(c.connected, c.endpoints), c.expected);
}

TEST(InfoOverlayTexts, BadgesForStatusBits) {
  const std::string lost = overlayText("Lost"), loc = overlayText("Loc Mode"), lc = overlayText("LC Disabled");
  const std::string glyph = "\xee\x92\xb0";
  struct Case {
    std::uint32_t flags;
    std::vector<std::string> badges;
  } cases[] = {
      {0x0, {}},
      {0x10001, {loc, lost}},
      {0x4, {lc}},
      {0x20000, {glyph}},
      {0x30005, {loc, lc, lost, glyph}},
      {0xfffcfffa, {}},  // every other bit shows nothing
  };
  for (const Case& c : cases) EXPECT_EQ(overlayBadges(c.flags), c.badges) << std::hex << c.flags;
}

TEST(InfoOverlayWindow, RefreshesAtMostEveryHundredMilliseconds) {
  InfoOverlayWindow overlay(nullptr, nullptr, nullptr, nullptr);
  const auto t0 = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  overlay.refresh(t0);
  EXPECT_EQ(overlay.data().statusText, overlayText("Not Connected"));
  EXPECT_FALSE(overlay.data().connected);
  EXPECT_EQ(overlay.data().lines.size(), 2u);
  // 100.9 ms later counts as 100 ms: no rebuild; 101 ms rebuilds.
  overlay.refresh(t0 + std::chrono::microseconds(100900));
  EXPECT_EQ(overlay.data().lastRefresh, t0);
  overlay.refresh(t0 + std::chrono::milliseconds(101));
  EXPECT_EQ(overlay.data().lastRefresh, t0 + std::chrono::milliseconds(101));
}

class ConnectedController : public varnel::test::IdleController {
 public:
  bool isConnected() override { return true; }
  std::optional<std::vector<ServerEndpoint>> getConnectedEndpoints() override {
    return std::vector<ServerEndpoint>{{"tcp", "::1", 7447}, {"tcp", "127.0.0.1", 7447}};
  }
};

class FlagProvider : public qz::varnelcore::tools::remote::DataProvider {
 public:
  void reset() override {}
  void getCurrentPose(double out[6]) override { std::copy(pose, pose + 6, out); }
  double pose[6] = {1, 2, 3, 0, 0, 0};
  uint32_t flags = 0x10001;
  void getCurrentPoseSE3(qz::varnelcore::tools::remote::SE3f&) override {}
  uint32_t getSlamStatusFlags() override { return flags; }
  qz::varnelcore::tools::remote::datatype::SystemEventRecord getLastSystemEvent() override { return {}; }
  uint64_t getSystemEventsSince(uint64_t, std::vector<qz::varnelcore::tools::remote::datatype::SystemEventRecord>*) override {
    return 0;
  }
  bool takeStereoImages(cv::Mat&, cv::Mat&, bool& fresh) override { return fresh = false; }
  std::shared_ptr<qz::varnelcore::tools::remote::datatype::TrackingFrameInfo> getTrackingFrame() override {
    return nullptr;
  }
  void getLidarScan(std::shared_ptr<qz::varnelcore::tools::remote::datatype::SingleLayerLidarScanInfo>&, double[6],
                    bool) override {}
  void getLidarScanSE3(std::shared_ptr<qz::varnelcore::tools::remote::datatype::SingleLayerLidarScanInfo>&,
                       qz::varnelcore::tools::remote::SE3f&, bool) override {}
  qz::varnelcore::tools::remote::MapObjectStore* getMapObjectStore() override { return nullptr; }
  qz::varnelcore::tools::remote::LIDAR2DComapManager* getComapManager() override { return nullptr; }
  uint64_t getIMUHistory(std::vector<qz::varnelcore::tools::remote::datatype::ImuHistoryRecord>*) override {
    return 0;
  }
  void getCalibInfo(qz::varnelcore::tools::remote::datatype::CalibInfo&) override {}
};

// Numbers that get shorter leave their room: the overlay never narrows, so
// it does not twitch as the device walks.
TEST(InfoOverlayWindow, KeepsItsWidthWhenNumbersGetShorter) {
  HeadlessGui gui;
  FlagProvider provider;
  provider.flags = 0;  // no badges: the pose lines are the widest
  InfoOverlayWindow overlay(nullptr, nullptr, &provider, nullptr);
  overlay.onAttach(nullptr, nullptr);
  overlay.setVisible(true);
  const double pi = 3.141592653589793;
  const double poses[][6] = {{-123.4567, 45.5, 10.25, -pi, pi / 3, -pi / 2},
                             {1, 2, 3, 0, 0, 0},
                             {-9.5, 0, 0, 0.1, 0, 0},
                             {0, 0, 0, 0, 0, 0}};
  auto t = std::chrono::steady_clock::now() + std::chrono::hours(1);  // refreshes only here, not at render
  float widest = 0;
  for (const auto& pose : poses) {
    std::copy(pose, pose + 6, provider.pose);
    overlay.refresh(t += std::chrono::hours(1));
    float width = 0;
    for (int i = 0; i < 3; ++i) gui.frame([&] { overlay.render(); });
    gui.frame([&] {
      overlay.render();
      width = ImGui::FindWindowByName(overlay.title().c_str())->Size.x;
    });
    EXPECT_GE(width, widest) << overlayLineText(overlay.data().lines.at(-2));
    widest = std::max(widest, width);
  }
}

// Rendered in a GUI frame: the status line and pose from the device, the badges
// of the flags at the overlay's fixed top-left place, without a recorder.
TEST(InfoOverlayWindow, RendersConnectionPoseAndBadgesTopLeft) {
  HeadlessGui gui;
  ScopedItemProbe probe;
  ConnectedController controller;
  FlagProvider provider;
  InfoOverlayWindow overlay(nullptr, &controller, &provider, nullptr);
  overlay.onAttach(nullptr, nullptr);
  overlay.setVisible(true);
  for (int i = 0; i < 3; ++i) {
    probe->beginFrame();
    gui.frame([&] { overlay.render(); });
  }
  EXPECT_EQ(overlay.data().statusText, "127.0.0.1");
  EXPECT_TRUE(overlay.data().connected);
  EXPECT_EQ(overlayLineText(overlay.data().lines.at(-2)), "X:1.0000 Y:2.0000 Z:3.0000");
  auto loc = probe->find(overlayText("Loc Mode"), overlay.id());
  auto lost = probe->find(overlayText("Lost"), overlay.id());
  ASSERT_TRUE(loc && lost);
  EXPECT_FALSE(probe->find(overlayText("LC Disabled")));
  EXPECT_GE(loc->minX, 5.f);
  EXPECT_LT(loc->minX, 40.f);
  EXPECT_LT(loc->maxY, 200.f);
  EXPECT_GT(lost->minX, loc->maxX);  // on the same line, after it
  EXPECT_NEAR(lost->centreY(), loc->centreY(), 1.f);
}

// Over map points of any colour the overlay's lines stay readable: it has a
// translucent backing of the opposite shade to its text, in either theme.
TEST(InfoOverlayWindow, TextHasAContrastingTranslucentBacking) {
  auto luminance = [](ImU32 c) {
    return 0.299 * (c & 0xff) + 0.587 * ((c >> 8) & 0xff) + 0.114 * ((c >> 16) & 0xff);  // ImU32 is ABGR
  };
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    HeadlessGui gui;
    qz::varnelcore::tools::remote::gui::RenderingOptions options;
    qz::varnelcore::tools::remote::gui::applyTheme(options, theme);
    InfoOverlayWindow overlay(nullptr, nullptr, nullptr, &options);
    overlay.onAttach(nullptr, nullptr);
    overlay.setVisible(true);
    for (int i = 0; i < 3; ++i) gui.frame([&] { overlay.render(); });
    const ImGuiWindow* w = ImGui::FindWindowByName(overlay.title().c_str());
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(w->DrawList->VtxBuffer.empty());
    const ImU32 backing = w->DrawList->VtxBuffer[0].col;  // the window's background comes first
    EXPECT_GE(backing >> 24, 0x80u) << "translucent, not clear";
    EXPECT_LT(backing >> 24, 0xFFu) << "translucent, not opaque";
    const std::uint32_t text = options.selectedTheme.overlayText;  // ARGB
    const double textLuminance = 0.299 * ((text >> 16) & 0xff) + 0.587 * ((text >> 8) & 0xff) + 0.114 * (text & 0xff);
    EXPECT_GT(std::abs(luminance(backing) - textLuminance), 128.0);
  }
}

class SwitchedRecorder : public qz::varnelcore::tools::DataRecorder {
 public:
  bool findAvailableFolder(const std::filesystem::path&, std::filesystem::path&) override { return false; }
  bool startRecording(const std::filesystem::path&) override { return recording = true; }
  void stopRecording() override { recording = false; }
  bool isRecording() override { return recording; }
  bool pushImage(std::uint32_t, std::uint32_t, const cv::Mat&, std::uint64_t) override { return false; }
  bool pushIMU(std::uint32_t, const qz::varnelcore::drv::IMU6oFData&, std::uint64_t) override { return false; }
  bool recording = false;
};

// The record glyph follows the GUI client's recorder, and a client without
// one draws no glyph.
TEST(InfoOverlayWindow, RecordGlyphOnlyWhileTheClientsRecorderRecords) {
  ::setenv("VARNEL_SCOUTING", "off", 1);
  auto client = qz::varnelcore::tools::remote::gui::RemoteClient::create();
  ASSERT_TRUE(client);
  HeadlessGui gui;
  InfoOverlayWindow overlay(client, nullptr, nullptr, nullptr);
  overlay.onAttach(nullptr, nullptr);
  overlay.setVisible(true);
  const ImU32 darkRed = ImGui::ColorConvertFloat4ToU32(ImVec4(0.533f, 0.0f, 0.082f, 1.0f));
  auto glyphVertices = [&] {
    // The overlay fits its size to the previous frame's content.
    for (int i = 0; i < 3; ++i) gui.frame([&] { overlay.render(); });
    int n = 0;
    for (const ImDrawVert& v : ImGui::FindWindowByName(overlay.title().c_str())->DrawList->VtxBuffer)
      n += v.col == darkRed;
    return n;
  };
  auto recorder = std::make_shared<SwitchedRecorder>();
  client->setRecorder(recorder);
  EXPECT_EQ(glyphVertices(), 0);
  recorder->recording = true;
  EXPECT_GT(glyphVertices(), 0);
  client->releaseRecorder();
  EXPECT_EQ(glyphVertices(), 0);
}

TEST(IMUPreviewRings, KeepTheNewestFiveThousandSamples) {
  ImuPlotSeries series;
  for (int i = 0; i <= 5000; ++i) series.push(i, -i, 2 * i, 0.5 * i, 1, -1, i * 0.005);
  for (const auto* ring : {&series.gyroX, &series.gyroY, &series.gyroZ, &series.accelX, &series.accelY,
                           &series.accelZ, &series.sampleTime})
    EXPECT_EQ(ring->size(), ImuPlotSeries::kCapacity);
  EXPECT_EQ(series.gyroX.front(), 1.0);  // the first sample was dropped
  EXPECT_EQ(series.gyroX.back(), 5000.0);
  EXPECT_DOUBLE_EQ(series.sampleTime.front(), 0.005);

  const auto [xMin, xMax] = IMUPreviewWindow::xRange(series);
  EXPECT_DOUBLE_EQ(xMax, 25.0);  // the newest sample
  EXPECT_DOUBLE_EQ(xMax - xMin, 10.0);
}

// Device clocks count seconds from any epoch: the plots label seconds before
// the newest sample, and every label, the last one included, lies inside the
// window.
TEST(IMUPreviewWindow, TimeLabelsStayInsideTheWindow) {
  HeadlessGui gui(ImVec2(1000, 800));
  ImuPlotSeries series;
  // The newest sample on a whole second: its tick is at the right edge.
  for (int i = 0; i < 2000; ++i) series.push(i % 50, 0, 0, 0, 0, 9.8, 1800000164.0 - (1999 - i) * 0.005);
  UIContainer container(nullptr, nullptr);
  auto window = std::make_shared<IMUPreviewWindow>(&series);
  container.addWindow(window);
  window->setVisible(true);
  for (int f = 0; f < 3; ++f) gui.frame([&] { container.renderAll(); });
  const ImGuiWindow* w = ImGui::FindWindowByName(window->title().c_str());
  ASSERT_NE(w, nullptr);
  // Glyphs are the vertices whose texture coordinates lie outside the
  // atlas's white pixel and its baked lines (both used for shapes).
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImVec2 linesMin, linesMax;
  atlas->CalcCustomRectUV(atlas->GetCustomRectByIndex(atlas->PackIdLines), &linesMin, &linesMax);
  const ImVec2 white = atlas->TexUvWhitePixel;
  int glyphVertices = 0;
  for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
    if (v.uv.x == white.x && v.uv.y == white.y) continue;
    if (v.uv.x >= linesMin.x && v.uv.x <= linesMax.x && v.uv.y >= linesMin.y && v.uv.y <= linesMax.y) continue;
    ++glyphVertices;
    EXPECT_LE(v.pos.x, w->InnerClipRect.Max.x + 0.5f) << "a label reaches past the window's right edge";
  }
  EXPECT_GT(glyphVertices, 0);
}

}  // namespace

namespace {

using norg::robot_platforms::tarnwell::gui::ui::CamPreviewWindow;
using norg::robot_platforms::tarnwell::gui::ui::FeaturePoint;
using norg::robot_platforms::tarnwell::gui::ui::featureCircles;
using norg::robot_platforms::tarnwell::gui::ui::featurePointColour;
using qz::varnelcore::tools::remote::datatype::TrackingFrameInfo;

TEST(CamPreviewPoints, ColourByTag) {
  const ImU32 red = IM_COL32(255, 0, 0, 255), green = IM_COL32(0, 255, 0, 255);
  const ImU32 grey = IM_COL32(200, 200, 200, 128);
  struct Case {
    std::uint8_t tag;
    bool showUnmatched;
    std::optional<ImU32> colour;
  } cases[] = {
      {0, false, std::nullopt}, {0, true, grey}, {3, false, red},   {2, true, red},
      {0xff, false, red},       {1, false, green}, {0x80, true, green},
  };
  for (const Case& c : cases)
    EXPECT_EQ(featurePointColour(c.tag, c.showUnmatched), c.colour) << int(c.tag) << " " << c.showUnmatched;
}

TEST(CamPreviewPoints, CirclesFollowOriginAndScaleAndSkipNonFinitePoints) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<FeaturePoint> points = {
      {1, 100, 20}, {0, 5, 5}, {1, nan, 3}, {2, 3, inf}, {1, -inf, 0}, {2, 8, 40},
      {1, 3e38f, 1},  // finite, far outside
  };
  const ImVec2 image(320, 240);
  const auto circles = featureCircles(points, ImVec2(10, 50), 2.0f, image, false);
  ASSERT_EQ(circles.size(), 2u);
  // The second float is the horizontal image coordinate, the first the vertical one.
  EXPECT_EQ(circles[0].centre.x, 50.f);
  EXPECT_EQ(circles[0].centre.y, 250.f);
  EXPECT_EQ(circles[1].centre.x, 90.f);
  EXPECT_EQ(circles[1].centre.y, 66.f);
  EXPECT_EQ(circles[1].colour, IM_COL32(255, 0, 0, 255));
  // With the switch on, tag 0 shows.
  EXPECT_EQ(featureCircles(points, ImVec2(0, 0), 1.0f, image, true).size(), 3u);
}

// A point off the picture is not drawn: it would stand beside the image, over
// the other image or the window's border (the device's coordinates are unchecked).
TEST(CamPreviewPoints, OnlyPointsInsideTheImageAreDrawn) {
  const ImVec2 image(64, 48);
  struct Case {
    float column, row;
    bool drawn;
  } cases[] = {
      {10, 10, true},     {0, 0, true},      {63.9f, 47.9f, true},  // the last pixel's far corner is still inside
      {122, 10, false},   {64, 10, false},   {10, 48, false},       {-0.1f, 10, false},
      {10, -3, false},    {-1e30f, 5, false}, {5, 1e30f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << ", " << c.row);
    const auto at = qz::varnelcore::slam::event::remote::keyPointFloats({c.column, c.row});
    const auto circles = featureCircles({{1, at.first, at.second}}, ImVec2(100, 200), 4.0f, image, false);
    ASSERT_EQ(circles.size(), c.drawn ? 1u : 0u);
    if (c.drawn) {
      EXPECT_EQ(circles[0].centre.x, 100 + 4 * c.column);
    }
  }
}

// Records what the window asks of the GUI binding, and whether the engine
// texture a GUI texture points at was still held by the driver then.
class RecordingGui : public irrimgui::IIMGUIHandle {
 public:
  explicit RecordingGui(irr::video::IVideoDriver* driver) : driver_(driver) {}
  void startGUI() override {}
  void drawAll() override {}
  bool compileFonts() override { return true; }
  bool replaceFontAtlas(irrimgui::FontAtlasPtr) override { return false; }
  bool continueFontAtlasReplace() override { return false; }
  bool prepareFontAtlasTexture(int, int) override { return false; }
  int maxFontAtlasSide() const override { return 4096; }
  irrimgui::IGUITexture* createTexture(irr::video::ITexture* texture) override {
    textures.push_back(std::make_unique<irrimgui::IGUITexture>(irrimgui::IGUITexture{texture}));
    return textures.back().get();
  }
  void updateTexture(irrimgui::IGUITexture* guiTexture, irr::video::ITexture* texture) override {
    ++updates;
    guiTexture->engineTexture = texture;
  }
  void deleteTexture(irrimgui::IGUITexture* guiTexture) override {
    ++deletes;
    bool held = false;
    for (irr::u32 i = 0; i < driver_->getTextureCount(); ++i) held |= driver_->getTextureByIndex(i) == guiTexture->engineTexture;
    deletedWhileHeld += held;
  }
  void setSettings(const irrimgui::SIMGUISettings&) override {}
  irrimgui::SIMGUISettings getSettings() const override { return {}; }
  bool wantsMouse() const override { return false; }
  bool wantsKeyboard() const override { return false; }
  bool windowAt(float, float) const override { return false; }

  std::vector<std::unique_ptr<irrimgui::IGUITexture>> textures;
  int updates = 0, deletes = 0, deletedWhileHeld = 0;

 private:
  irr::video::IVideoDriver* driver_;
};

TEST(CamPreviewWindow, TexturesFollowNewFramesAndAreReleasedGuiFirst) {
  irr::IrrlichtDevice* device = irr::createDevice(irr::video::EDT_NULL);
  ASSERT_NE(device, nullptr);
  irr::video::IVideoDriver* driver = device->getVideoDriver();
  const irr::u32 baseTextures = driver->getTextureCount();
  RecordingGui gui(driver);
  {
    CamPreviewWindow window(nullptr);
    window.onAttach(driver, &gui);
    EXPECT_EQ(window.size().x, 640.f);
    EXPECT_EQ(window.size().y, 240.f);
    ASSERT_EQ(gui.textures.size(), 2u);
    EXPECT_EQ(window.leftTexture()->getWidth(), 1u);
    EXPECT_EQ(gui.textures[0]->engineTexture, window.leftTexture()->getTexture());

    auto frame = std::make_shared<TrackingFrameInfo>();
    frame->leftImage = cv::Mat(4, 8, CV_8UC1, cv::Scalar(90));
    frame->rightImage = cv::Mat(6, 10, CV_8UC3, cv::Scalar(1, 2, 3));
    window.setVisible(true);
    window.setFrame(frame);
    EXPECT_EQ(window.leftTexture()->getWidth(), 8u);
    EXPECT_EQ(window.rightTexture()->getHeight(), 6u);
    // The GUI textures now point at the replaced engine textures.
    EXPECT_EQ(window.leftGuiTexture()->engineTexture, window.leftTexture()->getTexture());
    EXPECT_EQ(window.rightGuiTexture()->engineTexture, window.rightTexture()->getTexture());
    EXPECT_EQ(gui.updates, 2);
    window.setFrame(frame);  // the same frame: no copy
    EXPECT_EQ(gui.updates, 2);

    // Without images the pictures stay; the frame (and so its points) changes.
    auto pointsOnly = std::make_shared<TrackingFrameInfo>();
    pointsOnly->keyPoints[0] = {{1, 2, 3}};
    window.setFrame(pointsOnly);
    EXPECT_EQ(window.frame(), pointsOnly);
    EXPECT_EQ(window.leftTexture()->getWidth(), 8u);

    window.onDetach();
    EXPECT_EQ(gui.deletes, 2);
    EXPECT_EQ(gui.deletedWhileHeld, 2);
    EXPECT_EQ(window.leftTexture(), nullptr);
    EXPECT_EQ(driver->getTextureCount(), baseTextures);
  }
  device->drop();
}

// Before the first camera image the window says it waits and draws no
// texture: a texture no image was written into holds arbitrary pixels. The
// null driver cannot lock its textures, so here every copy fails: the
// textures take the images' size, yet nothing is drawn. (The real-window
// test shows the pictures once they are written.)
TEST(CamPreviewWindow, WaitsForTheFirstPictureAndNeverDrawsAnUnwrittenTexture) {
  irr::IrrlichtDevice* device = irr::createDevice(irr::video::EDT_NULL);
  ASSERT_NE(device, nullptr);
  {
    RecordingGui gui(device->getVideoDriver());
    HeadlessGui headless;
    ScopedItemProbe probe;
    UIContainer container(device->getVideoDriver(), &gui);
    auto window = std::make_shared<CamPreviewWindow>(nullptr);
    container.addWindow(window);
    window->setVisible(true);
    auto drawn = [&](const char* label) {
      for (int i = 0; i < 2; ++i) headless.frame([&] { container.renderAll(); });
      return bool(probe->find(label, window->id()));
    };
    EXPECT_TRUE(drawn("Waiting for camera frames"));
    EXPECT_FALSE(drawn("left image"));

    auto pointsOnly = std::make_shared<TrackingFrameInfo>();
    pointsOnly->keyPoints[0] = {{1, 2, 3}};
    window->setFrame(pointsOnly);
    EXPECT_TRUE(drawn("Waiting for camera frames")) << "a frame without images is no picture";

    auto both = std::make_shared<TrackingFrameInfo>();
    both->leftImage = both->rightImage = cv::Mat(4, 8, CV_8UC1, cv::Scalar(90));
    window->setFrame(both);
    EXPECT_EQ(window->leftTexture()->getWidth(), 8u);
    EXPECT_FALSE(window->pictureWritten(0));
    EXPECT_FALSE(drawn("left image")) << "a texture the copy could not write was drawn";
    EXPECT_FALSE(drawn("right image"));
    EXPECT_TRUE(drawn("Waiting for camera frames"));
    container.removeAll();
  }
  device->drop();
}

// Every copy into a texture waits for the renderer: a hidden preview copies
// none (a device streams images from the moment it connects), and once shown
// it takes the latest images each side had, whatever frame came last.
TEST(CamPreviewWindow, HiddenCopiesNothingAndShownTakesTheLatestImages) {
  irr::IrrlichtDevice* device = irr::createDevice(irr::video::EDT_NULL);
  ASSERT_NE(device, nullptr);
  {
    RecordingGui gui(device->getVideoDriver());
    HeadlessGui headless;
    UIContainer container(device->getVideoDriver(), &gui);
    auto window = std::make_shared<CamPreviewWindow>(nullptr);
    container.addWindow(window);
    auto frame = [](int leftWidth, int rightWidth) {
      auto f = std::make_shared<TrackingFrameInfo>();
      if (leftWidth) f->leftImage = cv::Mat(4, leftWidth, CV_8UC1, cv::Scalar(90));
      if (rightWidth) f->rightImage = cv::Mat(4, rightWidth, CV_8UC1, cv::Scalar(90));
      return f;
    };
    window->setFrame(frame(8, 10));
    window->setFrame(frame(12, 0));  // the right side keeps its last image
    window->setFrame(frame(0, 0));   // points only
    for (int i = 0; i < 2; ++i) headless.frame([&] { container.renderAll(); });
    EXPECT_EQ(gui.updates, 0) << "a hidden preview copied an image";
    EXPECT_EQ(window->leftTexture()->getWidth(), 1u);

    window->setVisible(true);
    headless.frame([&] { container.renderAll(); });
    EXPECT_EQ(window->leftTexture()->getWidth(), 12u);
    EXPECT_EQ(window->rightTexture()->getWidth(), 10u);
    EXPECT_EQ(gui.updates, 2);
    headless.frame([&] { container.renderAll(); });
    EXPECT_EQ(gui.updates, 2) << "the same images copied again";
    window->setFrame(frame(14, 0));  // shown: copied as it comes
    EXPECT_EQ(window->leftTexture()->getWidth(), 14u);
    EXPECT_EQ(gui.updates, 3);
    container.removeAll();
  }
  device->drop();
}

}  // namespace

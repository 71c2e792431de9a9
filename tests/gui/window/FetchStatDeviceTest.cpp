// End to end under Xvfb: the fetch statistics window of the main scene while
// the program's GUI client is connected to the simulated device over
// loopback, driven with real X input (xdotool) at the rectangles the item
// probe reports.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/scene/MainScene.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataFetchStatWindow.h"
#include "gui/windows/ItemProbe.h"
#include "i18n/Translator.h"
#include "mapping/comap/LIDAR2DComapManager.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "tests/gui/window/GuiWindowFixtures.h"
#include "tests/gui/window/ScreenshotPixels.h"
#include "tools/devicesim/DeviceSim.h"

namespace {

using namespace varnel::test;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1000;
constexpr int kHeight = 800;

class FetchStatDevice : public DeviceSceneTest {
 protected:
  void SetUp() override {
    sim::DeviceSimOptions o = prebuiltMapDevice(60, 800);
    o.precomputeScans = true;
    o.loopClosures = true;
    o.images = false;
    if (!setUpConnected(o, kWidth, kHeight)) return;
    window_ = std::dynamic_pointer_cast<ui::DataFetchStatWindow>(scene_->windows().fetchStatistics);
    ASSERT_TRUE(window_);
    // At the top-left corner, free to grow to its content, so every row and
    // button the test reads or clicks shows without scrolling.
    window_->setDefaultSlot(ui::WindowSlot::None);
    provider_ = client_->getClient()->getDataProvider();
  }

  void frames(int n) { driver_->frames(n); }
  bool framesUntil(const std::function<bool()>& done) { return driver_->framesUntil(done); }
  void clickAt(int x, int y) { driver_->clickAt(x, y); }
  void clickItem(const std::string& label) { driver_->clickItem(label, window_->id()); }
  cv::Mat screenshot(const std::string& name) { return driver_->screenshot("fetchstat-" + name); }
  uint64_t deviceKeyFrames() const {
    uint64_t n = 0;
    for (const auto& m : device_->maps()) n += m.info.keyFrameCount;
    return n;
  }

  DataProvider* provider_ = nullptr;
  std::shared_ptr<ui::DataFetchStatWindow> window_;
};

// The window's label as drawn in the current language.
std::string shown(const char* key) { return i18n::tr(key, ui::kFetchStatNamespace); }

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(FetchStatDevice, RowsFollowTheFetchAndAnalyzeCountsLoopClosures) {
  EXPECT_FALSE(window_->isVisible());
  auto* button = scene_->upperToolbar()->findButton("fetchstat");
  ASSERT_NE(button, nullptr);
  const auto r = button->getAbsolutePosition();
  clickAt(r.getCenter().X, r.getCenter().Y);
  // On a loaded machine the click may reach the window a few frames later.
  EXPECT_TRUE(framesUntil([&] { return window_->isVisible(); }));

  // The key-frame row reads held = total once the fetch has caught up.
  std::string row1;
  ASSERT_TRUE(framesUntil([&] {
    const uint64_t total = deviceKeyFrames();
    auto rows = window_->rows();
    row1 = rows.count(1) ? rows.at(1).text() : "";
    return total > 0 && endsWith(row1, std::to_string(total) + "/" + std::to_string(total) + " 100%");
  })) << row1;
  const cv::Mat shot = screenshot("rows");
  ASSERT_EQ(shot.cols, kWidth);
  auto row = probe_->find("row 1", window_->id());
  ASSERT_TRUE(row);
  const cv::Rect text(int(row->minX), int(row->minY), int(row->maxX - row->minX), int(row->maxY - row->minY));
  EXPECT_GT(countPixels(shot, text, [](cv::Vec3b p) { return p[0] > 180 && p[1] > 180 && p[2] > 180; }), 50)
      << "the row's text is drawn inside the window";

  // A loop closure on the device, then "Analyze More".
  MapObjectStore& store = *provider_->getMapObjectStore();
  device_->closeLoop();
  frames(30);
  clickItem(shown("Analyze More"));
  ASSERT_TRUE(framesUntil([&] { return window_->rows().count(ui::kLoopClosureRow) == 1; }));
  const auto count = ui::countActiveMapLoopClosures(store);
  ASSERT_TRUE(count);
  std::printf("loop closures of the active map: %llu\n", static_cast<unsigned long long>(*count));
  EXPECT_TRUE(endsWith(window_->rows().at(ui::kLoopClosureRow).text(), " " + std::to_string(*count)) ||
              endsWith(window_->rows().at(ui::kLoopClosureRow).text(), std::to_string(*count)));

  // The floor view: histogram plot and the manager's floors, current one checked.
  clickItem(shown("Auto Floor Detection"));
  LIDAR2DComapManager& comap = *provider_->getComapManager();
  std::vector<FloorInfo> floors;
  int current = -1;
  ASSERT_TRUE(framesUntil([&] {
    comap.getFloors(current, floors);
    return !floors.empty() && probe_->find("histogram plot", window_->id()) &&
           probe_->find("current floor " + std::to_string(current), window_->id());
  }));
  const cv::Mat floorShot = screenshot("floors");
  auto plot = probe_->find("histogram plot", window_->id());
  ASSERT_TRUE(plot);
  EXPECT_NEAR(plot->maxX - plot->minX, 500, 1);
  EXPECT_NEAR(plot->maxY - plot->minY, 200, 1);

  const FloorInfo floor = floors.front();
  clickItem("floor " + std::to_string(floor.id));
  EXPECT_FALSE(comap.isAutoFloor());
  LIDAR2DComapGeneratingOptions o;
  comap.getPreviewOptions(o);
  EXPECT_TRUE(o.heightRangePresent);
  EXPECT_FLOAT_EQ(o.lowerHeight, floor.lowerHeight);
  EXPECT_FLOAT_EQ(o.upperHeight, floor.upperHeight);
  // "Comap Info" shows the range after the next tile write pass (until then
  // it may still show the automatic floor's range).
  EXPECT_TRUE(framesUntil([&] {
    return window_->hasHeightRange() && window_->heightRangeMin() == floor.lowerHeight &&
           window_->heightRangeMax() == floor.upperHeight;
  }));
  EXPECT_FLOAT_EQ(window_->heightRangeMin(), floor.lowerHeight);
  EXPECT_FLOAT_EQ(window_->heightRangeMax(), floor.upperHeight);
}

// Mend: "Reset Map Manager" emptied the rows; they came back one at a time
// as the fetch started again, and the sections below jumped with each. Every
// row now shows in every frame after the click, and what stands below stays.
TEST_F(FetchStatDevice, ResetMapManagerKeepsEveryRowInEveryFrame) {
  auto* button = scene_->upperToolbar()->findButton("fetchstat");
  ASSERT_NE(button, nullptr);
  const auto r = button->getAbsolutePosition();
  clickAt(r.getCenter().X, r.getCenter().Y);
  ASSERT_TRUE(framesUntil([&] { return window_->isVisible(); }));
  MapObjectStore& store = *provider_->getMapObjectStore();
  ASSERT_TRUE(framesUntil([&] {
    const auto s = store.getStatistics();
    return s.totalKeyFrames > 0 && s.keyFramesHeld == s.totalKeyFrames && window_->rows().size() == 9;
  }));
  frames(5);
  const std::string id = window_->id();
  const std::string below = shown("Comap Info");
  const auto headerBefore = probe_->find(below, id);
  ASSERT_TRUE(headerBefore);
  const auto reset = driver_->item(shown("Reset Map Manager"), id);
  ASSERT_TRUE(reset);
  driver_->moveTo(int(reset->centreX()), int(reset->centreY()));
  driver_->xdo("mousedown 1");
  frames(3);
  driver_->xdo("mouseup 1");
  int framesWithRowsMissing = 0, framesWithTheHeaderMoved = 0, looks = 0;
  bool refetching = false;
  for (; looks < 150; ++looks) {
    frames(1);
    const auto s = store.getStatistics();
    refetching = refetching || s.keyFramesHeld < s.totalKeyFrames || s.totalKeyFrames == 0;
    int rows = 0;
    for (int row = 0; row <= 8; ++row) rows += probe_->find("row " + std::to_string(row), id).has_value();
    if (rows != 9) ++framesWithRowsMissing;
    const auto header = probe_->find(below, id);
    if (!header || header->minY != headerBefore->minY) ++framesWithTheHeaderMoved;
    if (looks == 2) screenshot("after-reset");
  }
  EXPECT_TRUE(refetching) << "the click did not reset the store";
  std::printf("%d looks after the reset: rows missing in %d, \"%s\" moved in %d\n", looks, framesWithRowsMissing,
              below.c_str(), framesWithTheHeaderMoved);
  EXPECT_EQ(framesWithRowsMissing, 0);
  EXPECT_EQ(framesWithTheHeaderMoved, 0);
}

}  // namespace

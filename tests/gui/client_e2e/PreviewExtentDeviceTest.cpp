// The 2D preview's extent follows the device the GUI client is connected to:
// connected to a device with a small map, then to one with a large map, then
// back to the first, the exported preview bitmap is as large as the first
// time, not as large as both maps together; likewise after a reconnect to a
// device that came back with a smaller map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "gui/client/RemoteClient.h"
#include "mapping/comap/LIDAR2DComapManager.h"
#include "mapping/handle/OccupancyGrid2DRef.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "tools/devicesim/DeviceSim.h"

namespace {

namespace fs = std::filesystem;
namespace sim = qz::varnelcore::tools::devicesim;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
using Clock = std::chrono::steady_clock;

// A device standing still with one stored map of `keyFrames` key frames whose
// LIDAR reaches `range` metres: the map's extent grows with both.
std::unique_ptr<sim::DeviceSim> device(std::uint64_t seed, std::uint64_t keyFrames, double range,
                                       std::uint16_t port = 0) {
  sim::DeviceSimOptions o;
  o.port = port;
  o.seed = seed;
  o.realtime = false;
  o.walking = false;
  o.images = false;
  o.prebuiltMaps = 1;
  o.prebuiltKeyFrames = keyFrames;
  o.prebuiltMapPoints = 10 * keyFrames;
  o.precomputeScans = true;
  o.lidar.maxRange = range;
  std::string error;
  auto d = sim::DeviceSim::start(o, &error);
  EXPECT_TRUE(d) << error;
  return d;
}

class PreviewExtent : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VARNEL_SCOUTING", "off", 1);
    client_ = RemoteClient::create();
    ASSERT_TRUE(client_);
  }
  void TearDown() override {
    if (client_) client_->releaseClient();
    fs::remove(bitmap_);
  }

  // Connects to the device and waits until every key frame and scan is held
  // and the preview has settled (three looks half a second apart agree).
  void connectAndSettle(const sim::DeviceSim& d) {
    Controller& controller = *client_->getClient()->getController();
    ASSERT_TRUE(controller.connect({ServerEndpoint{"tcp", "127.0.0.1", d.port()}}));
    settleOn(d);
  }
  void settleOn(const sim::DeviceSim& d) {
    MapObjectStore& store = *client_->getClient()->getDataProvider()->getMapObjectStore();
    const std::uint64_t total = d.maps().front().info.keyFrameCount;
    cv::Size last;
    int same = 0;
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (same < 3 && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const auto s = store.getStatistics();
      const bool held = s.totalKeyFrames == total && s.keyFramesHeld == total && s.pendingLidarFrames == 0;
      const cv::Size now = held ? exportedSize() : cv::Size();
      same = now.area() > 0 && now == last ? same + 1 : 0;
      last = now;
    }
    ASSERT_EQ(same, 3) << "the preview did not settle";
  }
  // The current preview map exported as a bitmap, as the exporter does it.
  cv::Size exportedSize() {
    LIDAR2DComapManager* comap = client_->getClient()->getDataProvider()->getComapManager();
    if (RemoteClient::saveComapImage(bitmap_, comap->getPreviewMap(), 0) != ExportResult::Written) return {};
    const cv::Mat image = cv::imread(bitmap_.string(), cv::IMREAD_UNCHANGED);
    return image.size();
  }

  std::shared_ptr<RemoteClient> client_;
  const fs::path bitmap_ = fs::temp_directory_path() / ("varnel-preview-" + std::to_string(::getpid()) + ".png");
};

TEST_F(PreviewExtent, ABitmapAfterADeviceChangeHoldsOnlyThatDevicesMap) {
  // Both walk the same building from the same start; a grid's extent always
  // holds the origin, so the small map is the start of the walk seen close by.
  auto small = device(1, 4, 1.5);
  auto large = device(2, 160, 20.0);
  ASSERT_TRUE(small && large);

  connectAndSettle(*small);
  const cv::Size first = exportedSize();
  connectAndSettle(*large);
  const cv::Size other = exportedSize();
  ASSERT_GT(other.width + other.height, first.width + first.height + 100) << "the two maps differ in extent";
  connectAndSettle(*small);
  const cv::Size again = exportedSize();
  client_->getClient()->getController()->disconnect();

  std::printf("small map %dx%d px, large map %dx%d px, small map again %dx%d px\n", first.width, first.height,
              other.width, other.height, again.width, again.height);
  EXPECT_NEAR(again.width, first.width, 2);
  EXPECT_NEAR(again.height, first.height, 2);
}

// The same device comes back after a restart with a smaller map: the
// reconnect fetches its maps anew and drops those it no longer has, and the
// preview's extent follows.
TEST_F(PreviewExtent, AReconnectToADeviceBackWithASmallerMapNarrowsTheBitmap) {
  auto large = device(1, 160, 20.0);
  ASSERT_TRUE(large);
  const std::uint16_t port = large->port();
  connectAndSettle(*large);
  const cv::Size before = exportedSize();
  Controller& controller = *client_->getClient()->getController();
  large.reset();  // the device goes
  auto small = device(1, 4, 1.5, port);  // and comes back on its address with another map
  ASSERT_TRUE(small);
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (controller.linkEvents().restored == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GT(controller.linkEvents().restored, 0u) << "reconnected";
  settleOn(*small);
  const cv::Size after = exportedSize();
  controller.disconnect();
  std::printf("before the restart %dx%d px, after it %dx%d px\n", before.width, before.height, after.width,
              after.height);
  EXPECT_LT(after.height + 100, before.height) << "only the map the device has now";
}

}  // namespace

// The trajectory export end to end: the GUI client fetches two maps of
// different size from the simulated device over loopback; the export holds
// the larger map's key frames with the poses the device sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/client/RemoteClient.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "tests/gui/RecordedFiles.h"
#include "tools/devicesim/DeviceSim.h"

namespace {

namespace fs = std::filesystem;
namespace sim = qz::varnelcore::tools::devicesim;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;

TEST(ExportsDevice, TrajectoryHoldsTheLargerMapWithTheDevicePoses) {
  ::setenv("VARNEL_SCOUTING", "off", 1);
  sim::DeviceSimOptions o;
  // With port 0 the system picks a free port; the connect below asks device->port() which one it
  // is.
  o.port = 0;
  o.realtime = false;  // the map grows only with advance()
  o.images = false;
  o.prebuiltMaps = 2;
  o.prebuiltKeyFrames = 30;
  o.prebuiltMapPoints = 300;
  std::string error;
  auto device = sim::DeviceSim::start(o, &error);
  ASSERT_TRUE(device) << error;
  device->advance(6.0);  // the active (second) map gains key frames

  // largest and first describe the map the export must choose. total counts the key frames of both
  // maps, which the client has to hold before that choice means anything.
  std::uint64_t largest = 0, first = 0;
  std::uint64_t total = 0;
  for (const sim::MapSummary& m : device->maps()) {
    total += m.info.keyFrameCount;
    if (m.info.keyFrameCount > largest) {
      largest = m.info.keyFrameCount;
      first = m.info.firstKeyFrameId;
    }
  }
  // Both maps start with 30 key frames, so more than 30 proves that advance() broke the tie and
  // that only one map is the right answer.
  ASSERT_GT(largest, 30u);

  auto client = RemoteClient::create();
  ASSERT_TRUE(client);
  Controller* controller = client->getClient()->getController();
  ASSERT_TRUE(controller->connect({ServerEndpoint{"tcp", "127.0.0.1", device->port()}}));
  MapObjectStore& store = *client->getClient()->getDataProvider()->getMapObjectStore();
  // An export before both maps are in could choose the wrong map or miss rows. The loop gives up
  // after 30 seconds, and the assertion after it tells a timeout from success.
  const auto start = std::chrono::steady_clock::now();
  while (store.getStatistics().keyFramesHeld < total &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(store.getStatistics().keyFramesHeld, total);

  const fs::path out = fs::temp_directory_path() / ("varnel-trajectory-" + std::to_string(::getpid()) + ".txt");
  ASSERT_EQ(client->exportTrajectoryEuRoC(out), ExportResult::Written);
  controller->disconnect();
  // The lines are read and the file removed before the checks, because a failing ASSERT returns
  // from the test at once.
  const auto lines = varnel::test::fileLines(out);
  fs::remove(out);
  ASSERT_EQ(lines.size(), largest);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Rows are expected in id order without gaps: with first = 31, row 2 must be key frame 33.
    const auto kf = device->keyFrame(first + i);
    ASSERT_TRUE(kf) << lines[i];
    varnel::test::expectTrajectoryRowIsKeyFrame(lines[i], *kf);
  }
}

}  // namespace

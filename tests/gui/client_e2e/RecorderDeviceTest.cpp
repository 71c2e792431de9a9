// The dataset recorder end to end: the GUI client, connected to the
// simulated device over loopback with the camera stream subscribed, records
// two seconds of stereo pairs and IMU samples into a dataset folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "gui/client/RemoteClient.h"
#include "gui/recorder/DiscreteFileRecorder.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "tests/gui/RecordedFiles.h"
#include "tools/devicesim/DeviceSim.h"

namespace {

namespace fs = std::filesystem;
namespace sim = qz::varnelcore::tools::devicesim;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;

using varnel::test::fileLines;

TEST(RecorderDevice, TwoSecondsOfStereoPairsAndImuSamples) {
  ::setenv("VARNEL_SCOUTING", "off", 1);
  // No advance() call drives this device, so images and samples have to arrive by themselves
  // during the sleep below.
  sim::DeviceSimOptions o;
  o.port = 0;
  o.images = true;
  o.stereoPng = true;
  std::string error;
  auto device = sim::DeviceSim::start(o, &error);
  ASSERT_TRUE(device) << error;

  auto client = RemoteClient::create();
  ASSERT_TRUE(client);
  ASSERT_NE(client->getRecorder(), nullptr);
  Controller* controller = client->getClient()->getController();
  ASSERT_TRUE(controller->connect({ServerEndpoint{"tcp", "127.0.0.1", device->port()}}));
  const fs::path ds = fs::temp_directory_path() / ("varnel-recording-" + std::to_string(::getpid()));
  // Left-overs of an earlier process with the same id would add to the lines counted below.
  fs::remove_all(ds);
  // Recording starts before the subscription and stops after it, so data that arrives while
  // subscribed finds the recorder running.
  ASSERT_TRUE(client->getRecorder()->startRecording(ds));
  controller->startRawDataSubscription();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  controller->stopRawDataSubscription();
  client->getRecorder()->stopRecording();
  controller->disconnect();

  const auto left = fileLines(ds / "cam0_0" / "events.csv"), right = fileLines(ds / "cam0_1" / "events.csv");
  // Two seconds at 15 pairs are about 30 lines; the bound of 10 leaves room for a slow start.
  ASSERT_GT(left.size(), 10u) << "about 15 pairs per second";
  EXPECT_EQ(left, std::vector<std::string>(right.begin(), right.end())) << "the pair's two images share a time";
  for (std::size_t i = 1; i < left.size(); ++i) {
    const std::string name = left[i].substr(left[i].find(", ") + 2);
    for (const char* cam : {"cam0_0", "cam0_1"}) {
      const cv::Mat img = cv::imread((ds / cam / "img" / name).string(), cv::IMREAD_UNCHANGED);
      // imread returns an empty image for a missing or unreadable file, so its width of 0 fails
      // here too.
      ASSERT_EQ(img.cols, 320) << cam << " " << name;
      ASSERT_EQ(img.rows, 240);
      ASSERT_EQ(img.channels(), 1);
    }
  }
  // Two seconds at 200 samples are about 400 lines, well inside the bounds of 300 and 600.
  const auto imu = fileLines(ds / "imu0.csv");
  ASSERT_GT(imu.size(), 300u) << "about 200 samples per second";
  EXPECT_LT(imu.size(), 600u);
  varnel::test::expectImuTemperature(imu, " 36.500");
  // The client hands out the recorder by its base type; the failure and drop counters are read
  // from the concrete class.
  auto* recorder = dynamic_cast<qz::varnelcore::tools::DiscreteFileRecorder*>(client->getRecorder());
  ASSERT_NE(recorder, nullptr);
  EXPECT_EQ(recorder->failedImages() + recorder->failedStreams() + recorder->droppedImages(), 0u);
  fs::remove_all(ds);
}

}  // namespace

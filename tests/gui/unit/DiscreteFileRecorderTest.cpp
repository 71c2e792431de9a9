// The dataset recorder in a temporary folder, every written file read back:
// folder choice, the dataset round trip (images, IMU rows, description),
// stream folders, failures that are counted instead of silently lost, the
// queue bound, and recordings started and stopped while threads push.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "gui/recorder/DiscreteFileRecorder.h"
#include "tests/gui/RecordedFiles.h"
#include "tests/support/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using qz::varnelcore::drv::IMU6oFData;
using qz::varnelcore::tools::DiscreteFileRecorder;

using varnel::test::fileLines;
using varnel::test::fileText;

// Each test drives a real recorder in its own fresh folder: it starts a recording, pushes images
// and IMU samples, stops, then compares the files on disk and the failure counters with expected
// values. The files are read straight after stopRecording, so that call must have written the
// whole queue before it returns. Two helpers build the inputs, and holdWriter keeps items queued
// where a result would otherwise depend on disk speed. The last test adds pushing threads and uses
// unique timestamps to trace items to datasets.
IMU6oFData imuSample(std::uint8_t bound, std::int16_t temperature, std::int32_t ax, std::int32_t gz) {
  IMU6oFData s;
  s.sample[1] = bound;
  // The fields sit at fixed byte offsets and are copied with memcpy, so their alignment does not
  // matter. The expected CSV rows show the scales: temperature 400 / 16 = 25.000, ax 65536 / 65536
  // = 1.0, gz 1 / 65536 = 0.0000152588.
  std::memcpy(s.sample + 2, &temperature, 2);
  std::memcpy(s.sample + 4, &ax, 4);
  std::memcpy(s.sample + 24, &gz, 4);
  return s;
}

cv::Mat pattern(int rows, int cols, int type, int seed) {
  cv::Mat m(rows, cols, type);
  // The upper bound of randu is exclusive, so a last argument of 0 gives values from 0 to 254, for
  // 16-bit images too. That argument widens the range and does not seed the generator.
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255 + seed));
  return m;
}

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = varnel::test::freshTestFolder("recorder");
  }
  // Recorders are locals of the test bodies, so they are destroyed before their folder is removed.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Recorder, FindAvailableFolder) {
  DiscreteFileRecorder r;
  fs::path chosen = "unchanged";
  ASSERT_TRUE(r.findAvailableFolder(dir_ / "dataset", chosen));
  EXPECT_EQ(chosen, dir_ / "dataset");
  fs::create_directory(dir_ / "dataset");
  ASSERT_TRUE(r.findAvailableFolder(dir_ / "dataset", chosen));
  EXPECT_EQ(chosen, dir_ / "dataset_1");
  // The suffix must go on the folder's name, not behind the separator. Getting dataset_1 a second
  // time also shows that the call picks a name without creating the folder.
  ASSERT_TRUE(r.findAvailableFolder(dir_ / "dataset/", chosen));  // trailing separator
  EXPECT_EQ(chosen, dir_ / "dataset_1");
  // With the plain name and suffixes 1 to 254 taken the search gives up, and the caller's path
  // must stay as it was.
  for (int i = 1; i <= 254; ++i) fs::create_directory(dir_ / ("dataset_" + std::to_string(i)));
  chosen = "unchanged";
  EXPECT_FALSE(r.findAvailableFolder(dir_ / "dataset", chosen));
  EXPECT_EQ(chosen, "unchanged");
  // A gap in the numbering is used again: 200 is now the one free suffix.
  fs::remove(dir_ / "dataset_200");
  ASSERT_TRUE(r.findAvailableFolder(dir_ / "dataset", chosen));
  EXPECT_EQ(chosen, dir_ / "dataset_200");
}

TEST_F(Recorder, RoundTripOfImagesImuAndDescription) {
  DiscreteFileRecorder r;
  const cv::Mat grey = pattern(6, 8, CV_8UC1, 0), colour = pattern(5, 7, CV_8UC3, 0),
                rgba = pattern(4, 3, CV_8UC4, 0), deep = pattern(3, 3, CV_16UC1, 0);
  const fs::path ds = dir_ / "ds";
  EXPECT_FALSE(r.pushImage(0, 0, grey, 1));  // before any start
  ASSERT_TRUE(r.startRecording(ds));
  EXPECT_TRUE(r.isRecording());
  // Stream 1 of device 0 first, then stream 0; device 2 with colour.
  ASSERT_TRUE(r.pushImage(0, 1, grey, 1700000000123456789ull));
  // Two streams may share a timestamp, and so a file name, because each stream has its own folder.
  ASSERT_TRUE(r.pushImage(0, 0, grey, 1700000000123456789ull));
  ASSERT_TRUE(r.pushImage(0, 0, deep, 1700000000223456789ull));
  ASSERT_TRUE(r.pushImage(2, 0, colour, 5));
  ASSERT_TRUE(r.pushImage(2, 0, rgba, 6));
  EXPECT_TRUE(r.pushIMU(0, imuSample(3, 400, 65536, -32768), 100));
  EXPECT_TRUE(r.pushIMU(0, imuSample(4, -16, -131072, 1), 101));
  r.stopRecording();
  EXPECT_FALSE(r.isRecording());
  EXPECT_EQ(r.failedImages(), 0u);
  EXPECT_EQ(r.failedStreams(), 0u);

  EXPECT_EQ(fileLines(ds / "cam0_0" / "events.csv"),
            (std::vector<std::string>{"timestamp,imagefile", "1700000000123456789, 1700000000123456789.png",
                                      "1700000000223456789, 1700000000223456789.png"}));
  EXPECT_EQ(fileLines(ds / "cam0_1" / "events.csv").size(), 2u);
  EXPECT_EQ(fileLines(ds / "cam2_0" / "events.csv"),
            (std::vector<std::string>{"timestamp,imagefile", "5, 5.png", "6, 6.png"}));
  // Copying a cv::Mat in here shares its pixels, so the comparison is with the very data that was
  // pushed.
  struct Back {
    fs::path file;
    cv::Mat pushed;
  };
  for (const Back& b : {Back{ds / "cam0_0/img/1700000000123456789.png", grey},
                        Back{ds / "cam0_0/img/1700000000223456789.png", deep},
                        Back{ds / "cam0_1/img/1700000000123456789.png", grey}, Back{ds / "cam2_0/img/5.png", colour},
                        Back{ds / "cam2_0/img/6.png", rgba}}) {
    SCOPED_TRACE(b.file.string());
    // Without IMREAD_UNCHANGED, imread would convert to 8-bit BGR, losing the alpha channel and
    // the 16-bit depth.
    const cv::Mat back = cv::imread(b.file.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), b.pushed.type());
    // cv::norm throws on mismatched sizes, hence the assertion. It also catches a missing grey
    // file: imread then returns an empty Mat, whose type equals CV_8UC1.
    ASSERT_EQ(back.size(), b.pushed.size());
    EXPECT_EQ(cv::norm(back, b.pushed, cv::NORM_INF), 0.0);
  }
  EXPECT_EQ(fileLines(ds / "imu0.csv"),
            (std::vector<std::string>{
                "timestamp,binded_id,T,ax,ay,az,gx,gy,gz",
                "100,3, 25.000, 1.0000000000, 0.0000000000, 0.0000000000, 0.0000000000, 0.0000000000, -0.5000000000",
                "101,4, -1.000, -2.0000000000, 0.0000000000, 0.0000000000, 0.0000000000, 0.0000000000, 0.0000152588"}));

  const auto info = fileLines(ds / "recordinfo.txt");
  ASSERT_GE(info.size(), 2u);
  // The rest of this line differs from run to run, so just its prefix is compared.
  EXPECT_EQ(info[0].rfind("record start : ", 0), 0u);
  EXPECT_EQ(info[1], "");
  // One image block per device in first-seen order, the IMU block after
  // them (the writer met the IMU samples last).
  const std::vector<std::string> blocks(info.begin() + 2, info.end());
  // Device 0 has two streams but one block, with the size of its first image: 8 x 6, not the later
  // 3 x 3. Device 2 likewise keeps 7 x 5 after the 3 x 4 image.
  const std::vector<std::string> want = {
      "image stream begin for ID 0:", "image stream profile: 0", "image designed fps: 0", "image width: 8",
      "image height: 6", "image type : single (0x0)", "",
      "image stream begin for ID 2:", "image stream profile: 0", "image designed fps: 0", "image width: 7",
      "image height: 5", "image type : single (0x11)", "",
      "imu stream begin for ID 0:", "imu stream profile: 0", "imu sample rate(Hz): 0", "imu gyro dps: 0",
      "imu acc range(g): 0", ""};
  EXPECT_EQ(blocks, want);
}

TEST_F(Recorder, FailuresAreCountedAndNeverReplaceFiles) {
  // An existing cam0_0: its images are not recorded, the IMU is.
  const fs::path ds = dir_ / "ds";
  // The folder has no recordinfo.txt, so the start itself succeeds and just this one stream is
  // refused.
  fs::create_directories(ds / "cam0_0");
  {
    DiscreteFileRecorder r;
    ASSERT_TRUE(r.startRecording(ds));
    r.pushImage(0, 0, pattern(2, 2, CV_8UC1, 0), 1);
    r.pushImage(0, 0, pattern(2, 2, CV_8UC1, 0), 2);
    r.pushImage(0, 1, pattern(2, 2, CV_32FC1, 0), 3);  // would lose its values as PNG
    r.pushImage(0, 1, pattern(2, 2, CV_8UC2, 0), 4);   // no PNG layout
    r.pushImage(0, 1, pattern(2, 2, CV_8UC1, 0), 5);
    r.pushIMU(0, imuSample(1, 0, 0, 0), 7);
    r.stopRecording();
    // The refused stream counts once, however many images it was sent, and those images are not in
    // failedImages. The two there are the float and the two-channel image.
    EXPECT_EQ(r.failedStreams(), 1u);
    EXPECT_EQ(r.failedImages(), 2u);
    EXPECT_TRUE(fs::is_empty(ds / "cam0_0"));
    EXPECT_EQ(fileLines(ds / "cam0_1" / "events.csv"), (std::vector<std::string>{"timestamp,imagefile", "5, 5.png"}));
    // A refused image leaves no file behind, not even an empty one.
    EXPECT_EQ(std::distance(fs::directory_iterator(ds / "cam0_1" / "img"), fs::directory_iterator()), 1);
    EXPECT_EQ(fileLines(ds / "imu0.csv").size(), 2u);
  }
  // A folder that holds a dataset: start fails, nothing changes.
  const std::string info = fileText(ds / "recordinfo.txt"), imu = fileText(ds / "imu0.csv");
  {
    DiscreteFileRecorder r;
    EXPECT_FALSE(r.startRecording(ds));
    EXPECT_FALSE(r.isRecording());
    EXPECT_FALSE(r.pushIMU(0, imuSample(1, 0, 0, 0), 8));
  }
  EXPECT_EQ(fileText(ds / "recordinfo.txt"), info);
  EXPECT_EQ(fileText(ds / "imu0.csv"), imu);
  // An IMU file left in a folder without a description is kept as well.
  fs::remove(ds / "recordinfo.txt");
  {
    DiscreteFileRecorder r;
    // The start succeeds again once recordinfo.txt is gone, so that file is what marks a folder as
    // holding a dataset.
    ASSERT_TRUE(r.startRecording(ds));
    r.pushIMU(0, imuSample(1, 0, 0, 0), 9);
    r.stopRecording();
    EXPECT_EQ(r.failedStreams(), 1u);
  }
  EXPECT_EQ(fileText(ds / "imu0.csv"), imu);
  // A path below a file cannot become a folder.
  std::ofstream(dir_ / "plain") << "x";
  DiscreteFileRecorder r;
  EXPECT_FALSE(r.startRecording(dir_ / "plain" / "ds"));
}

TEST_F(Recorder, TwoRecordingsMakeTwoIndependentDatasets) {
  DiscreteFileRecorder r;
  const cv::Mat img = pattern(2, 2, CV_8UC1, 0);
  for (const char* name : {"a", "b"}) {
    ASSERT_TRUE(r.startRecording(dir_ / name));
    EXPECT_TRUE(r.startRecording(dir_ / "other"));  // already running: nothing changes
    // Timestamp 1 goes to dataset a and 2 to b, so a row left over from the first recording would
    // show in the second.
    r.pushImage(0, 0, img, name[0] == 'a' ? 1 : 2);
    r.pushIMU(0, imuSample(0, 0, 0, 0), name[0] == 'a' ? 1 : 2);
    r.stopRecording();
  }
  EXPECT_FALSE(fs::exists(dir_ / "other"));
  EXPECT_EQ(fileLines(dir_ / "a/cam0_0/events.csv")[1], "1, 1.png");
  EXPECT_EQ(fileLines(dir_ / "b/cam0_0/events.csv")[1], "2, 2.png");
  EXPECT_EQ(fileLines(dir_ / "b/imu0.csv").size(), 2u);
  // The devices already described must be forgotten between recordings, or b would lack this
  // block.
  EXPECT_NE(fileText(dir_ / "b/recordinfo.txt").find("image stream begin for ID 0:"), std::string::npos);
}

TEST_F(Recorder, ForeignPixelsAreCopiedOwnedOnesShared) {
  DiscreteFileRecorder r;
  ASSERT_TRUE(r.startRecording(dir_ / "ds"));
  // Holding the writer keeps the image queued until the buffer has been overwritten. Otherwise it
  // might be saved first, and a missing copy would go unnoticed.
  r.holdWriter(true);
  std::vector<std::uint8_t> buffer(16, 7);
  // A Mat built over outside memory has no reference count, so sharing it would not keep the
  // pixels alive or unchanged.
  const cv::Mat foreign(4, 4, CV_8UC1, buffer.data());
  ASSERT_TRUE(r.pushImage(0, 0, foreign, 1));
  std::fill(buffer.begin(), buffer.end(), 9);  // the owner reuses its memory
  // The writer is still held here, yet stopping must write the queued image.
  r.stopRecording();
  const cv::Mat back = cv::imread((dir_ / "ds/cam0_0/img/1.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(back.at<std::uint8_t>(0, 0), 7);
}

TEST_F(Recorder, QueuedImagesStayBelowTheBoundImuIsNeverDropped) {
  DiscreteFileRecorder r;
  ASSERT_TRUE(r.startRecording(dir_ / "ds"));
  r.holdWriter(true);
  // Each queued item counts its full 4 MiB although the pixels exist once, so the bound is reached
  // without using that much memory.
  const cv::Mat big(1024, 4096, CV_8UC1, cv::Scalar(1));  // 4 MiB, shared by every item
  int accepted = 0;
  for (int i = 0; i < 75; ++i) {  // 300 MiB
    accepted += r.pushImage(0, 0, big, 1000 + i);
    EXPECT_TRUE(r.pushIMU(0, imuSample(0, 0, 0, 0), 1000 + i));
    EXPECT_LE(r.queuedImageBytes(), DiscreteFileRecorder::kMaxQueuedImageBytes);
  }
  // With nothing leaving the queue, 64 x 4 MiB = 256 MiB fit and the other 75 - 64 = 11 images are
  // dropped.
  EXPECT_EQ(accepted, 64);
  EXPECT_EQ(r.droppedImages(), 11u);
  r.holdWriter(false);
  r.stopRecording();
  // Header plus 75 samples; the image list below has its header plus the 64 accepted images.
  EXPECT_EQ(fileLines(dir_ / "ds/imu0.csv").size(), 76u);
  EXPECT_EQ(fileLines(dir_ / "ds/cam0_0/events.csv").size(), 65u);
  ASSERT_TRUE(r.startRecording(dir_ / "ds2"));
  EXPECT_EQ(r.droppedImages(), 0u);  // reset at start
  r.stopRecording();
}

// Four threads push while the UI thread starts and stops three recordings.
// A push that returned true while one recording surely ran (before and after
// it) is in that dataset; no item is in two datasets.
TEST_F(Recorder, PushesDuringStartsAndStopsLandInTheirOwnDataset) {
  DiscreteFileRecorder r;
  // 0 means that no recording surely runs. Each recording has its own number, so reading the same
  // nonzero value before and after a push proves that the push fell within that one recording.
  std::atomic<int> epoch{0};
  std::atomic<bool> done{false};
  // Shared by the threads, so a timestamp identifies one item across all streams and datasets.
  std::atomic<std::uint64_t> next{1};
  struct Sure {
    std::uint64_t timestamp;
    int epoch;
  };
  // One list per thread, so they need no lock; they are read after the join.
  std::vector<std::vector<Sure>> sure(4);
  std::vector<std::thread> pushers;
  const cv::Mat img = pattern(2, 2, CV_8UC1, 0);
  for (int t = 0; t < 4; ++t)
    pushers.emplace_back([&, t] {
      while (!done.load()) {
        const std::uint64_t ts = next.fetch_add(1);
        const int before = epoch.load();
        // Odd timestamps become images and even ones IMU samples. Each thread has its own image
        // stream and IMU device.
        const bool ok = (ts % 2) ? r.pushImage(0, static_cast<std::uint32_t>(t), img, ts)
                                 : r.pushIMU(static_cast<std::uint32_t>(t), imuSample(0, 0, 0, 0), ts);
        if (ok && before != 0 && epoch.load() == before) sure[std::size_t(t)].push_back({ts, before});
        std::this_thread::sleep_for(std::chrono::microseconds(100));  // a device's rate, not a flood
      }
    });
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(r.startRecording(dir_ / std::to_string(k)));
    epoch = k;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Cleared before the stop, as the epoch is set after the start, so it is nonzero just while
    // the recording runs. Pushes that straddle a change are not required to be written.
    epoch = 0;
    r.stopRecording();
  }
  done = true;
  for (auto& p : pushers) p.join();

  std::map<std::uint64_t, int> seen;  // timestamp -> dataset
  for (int k = 1; k <= 3; ++k)
    for (const auto& e : fs::recursive_directory_iterator(dir_ / std::to_string(k))) {
      if (e.path().extension() != ".csv") continue;
      const auto l = fileLines(e.path());
      for (std::size_t i = 1; i < l.size(); ++i) {
        // stoull stops at the comma, so it reads the timestamp from image and IMU rows alike.
        const std::uint64_t ts = std::stoull(l[i]);
        // emplace refuses a known timestamp, so a row written twice within one dataset fails here
        // too.
        EXPECT_TRUE(seen.emplace(ts, k).second) << ts << " in two datasets";
      }
    }
  std::size_t checked = 0;
  for (const auto& list : sure)
    for (const Sure& s : list) {
      auto it = seen.find(s.timestamp);
      ASSERT_NE(it, seen.end()) << s.timestamp << " accepted but not written";
      EXPECT_EQ(it->second, s.epoch);
      ++checked;
    }
  // Without this the test would pass even if no push had been checked.
  EXPECT_GT(checked, 0u);
}

}  // namespace

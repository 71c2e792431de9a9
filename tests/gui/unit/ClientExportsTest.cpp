// The GUI client's exports: the exported map's choice, the trajectory and
// point cloud lines read back, failures that leave the user's file alone
// (no map, missing folder, a write that runs out of file size), the comap
// bitmap read back pixel by pixel, images of one name written side by side,
// the full comap task and the recorder forwarding of the listener slots.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "gui/client/ClientExports.h"
#include "gui/client/ImageFile.h"
#include "gui/client/RemoteClient.h"
#include "gui/recorder/DataRecorder.h"
#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/handle/OccupancyMapImpl.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "tests/gui/RecordedFiles.h"
#include "tests/mapping/common/FilledStore.h"
#include "tests/support/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;
using qz::varnelcore::mapping::test::FilledStore;

using varnel::test::fileLines;
using varnel::test::fileText;
// Everything in the folder besides `keep` (left-over staging files).
int othersIn(const fs::path& folder, const fs::path& keep) {
  int n = 0;
  // The comparison adds 1 for each entry that is not `keep`, so the count is right whether or not
  // `keep` exists.
  for (const auto& e : fs::directory_iterator(folder)) n += e.path() != keep;
  return n;
}

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = varnel::test::freshTestFolder("exports");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void keyFrames(std::uint32_t map, std::uint64_t first, int n) {
    // Ids run on from `first` and the times are 0, 1, 2 and so on; all poses are at the origin.
    for (int i = 0; i < n; ++i) data_.addKeyFrame(map, first + static_cast<std::uint64_t>(i), i, {0, 0, 0});
  }
  void mapPoint(std::uint32_t map, std::uint64_t id, float x, float y, float z) {
    datatype::RemoteMapPointInfo p{};
    p.id = id;
    p.mapId = map;
    p.position[0] = x;
    p.position[1] = y;
    p.position[2] = z;
    data_.store.updateMapPoint(p);
  }

  fs::path dir_;
  FilledStore data_;
};

TEST_F(Exports, TheMapWithMostKeyFramesLowestIdAmongEqualsWhateverIsActive) {
  // `active` varies so that a choice that simply follows the active map fails: in each row the
  // wanted map is the one that is not active.
  struct Case {
    const char* name;
    int first, second;  // key frames of maps 1 and 2
    std::uint32_t active, want;
  };
  const Case cases[] = {
      {"10/10 -> lower id", 10, 10, 2, 1},
      {"10/11 -> 11, active 1", 10, 11, 1, 2},
      {"11/10 -> 11, active 2", 11, 10, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilledStore data;
    data.addMap(1);
    data.addMap(2);
    data.setActive(c.active, {1, 2});
    // The ids start at 100 and 200, so the two maps' key frames never share one.
    for (int i = 0; i < c.first; ++i) data.addKeyFrame(1, 100 + i, i, {0, 0, 0});
    for (int i = 0; i < c.second; ++i) data.addKeyFrame(2, 200 + i, i, {1, 0, 0});
    // The lock is held from the choice to the end of the export, so the map checked and the map
    // written cannot differ. The mutex is recursive, so this thread may take it again inside those
    // calls.
    std::lock_guard<std::recursive_mutex> g(data.store.getMapsLock());
    const auto map = chooseExportMap(data.store);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->id, c.want);
    const fs::path out = dir_ / "trajectory.txt";
    ASSERT_EQ(exportTrajectoryEuRoC(data.store, out), ExportResult::Written);
    // The number of lines shows which map was written when the sizes differ. For 10/10 both counts
    // are 10, and only the id above tells the maps apart.
    EXPECT_EQ(fileLines(out).size(), static_cast<std::size_t>(c.want == 1 ? c.first : c.second));
  }
}

TEST_F(Exports, TrajectoryLinesNormaliseTheQuaternionAndSkipThoseThatCannotBe) {
  data_.addMap(1);
  // A quaternion of length 0 or with a NaN cannot be scaled to length 1, so its key frame gets no
  // line: six go in, four come out.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  data_.addKeyFrame(1, 7, 13.0, {0.1f, -2, 3});                                   // third by id
  data_.addKeyFrame(1, 3, 12.5, {0, 0, 0});                                        // first
  // Length 2 is scaled to 1. The time of 1.0 is earlier than that of key frame 3, yet the line
  // comes second: ids decide the order, not times.
  data_.addKeyFrame(1, 5, 1.0, {0, 0, 0}, Eigen::Quaternionf(2, 0, 0, 0));         // second
  data_.addKeyFrame(1, 9, 2.0, {0, 0, 0}, Eigen::Quaternionf(0, 0, 0, 0));         // skipped
  data_.addKeyFrame(1, 11, 3.0, {0, 0, 0}, Eigen::Quaternionf(nan, 0, 0, 0));      // skipped
  // Eigen's constructor takes w first, while the file writes x, y, z, w. The mixed signs make a
  // swapped order visible.
  data_.addKeyFrame(1, 12, 4.0, {0, 0, 0}, Eigen::Quaternionf(0.5f, 0.5f, -0.5f, 0.5f));
  const fs::path out = dir_ / "trajectory.txt";
  ASSERT_EQ(exportTrajectoryEuRoC(data_.store, out), ExportResult::Written);
  const auto l = fileLines(out);
  ASSERT_EQ(l.size(), 4u);
  // Seconds become nanoseconds: 12.5 is written as 12500000000. Three zeros of translation follow,
  // then the quaternion with w = 1 at the end.
  EXPECT_EQ(l[0],
            "12500000000.000000 0.000000000 0.000000000 0.000000000 0.000000000 0.000000000 0.000000000 1.000000000");
  EXPECT_EQ(l[1],
            "1000000000.000000 0.000000000 0.000000000 0.000000000 0.000000000 0.000000000 0.000000000 1.000000000");
  EXPECT_EQ(l[2],
            "13000000000.000000 0.100000001 -2.000000000 3.000000000 0.000000000 0.000000000 0.000000000 1.000000000");
  EXPECT_EQ(l[3],
            "4000000000.000000 0.000000000 0.000000000 0.000000000 0.500000000 -0.500000000 0.500000000 0.500000000");
  // Lines must end in a bare newline.
  EXPECT_EQ(fileText(out).find('\r'), std::string::npos);
}

TEST_F(Exports, PointCloudLinesInIdOrderOfTheChosenMap) {
  data_.addMap(1);
  data_.addMap(2);
  // Map 1 has no key frame and map 2 has three.
  keyFrames(2, 1, 3);  // map 2 is chosen
  // Point 40 is stored before point 4 but must be written after it. Point 5 lies between them by
  // id and belongs to the other map, so it must not appear.
  mapPoint(2, 40, 9, 9, 9);
  mapPoint(2, 4, 1.25f, -3, 0.5f);
  mapPoint(1, 5, 7, 7, 7);
  const fs::path out = dir_ / "points.txt";
  ASSERT_EQ(exportMapPointCloud(data_.store, out), ExportResult::Written);
  const auto l = fileLines(out);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "1.250000 -3.000000 0.500000");
  EXPECT_EQ(l[1], "9.000000 9.000000 9.000000");
}

// A coordinate that rounds to zero at the file's decimals is written "0...",
// never "-0...", in the trajectory (9 decimals: translation and quaternion)
// and in the point cloud (6 decimals); others keep their sign.
TEST_F(Exports, NumbersThatRoundToZeroAreWrittenWithoutASign) {
  struct Case {
    float value;
    const char* nine;  // as the trajectory writes it
    const char* six;   // as the point cloud writes it
  };
  // The limit is half of the last decimal: 5e-10 with nine decimals, 5e-7 with six. So -4e-10
  // loses its sign in both files, -6e-10 becomes -0.000000001 in the trajectory only, and -6e-7
  // keeps its sign in both.
  const Case cases[] = {
      {-0.0f, "0.000000000", "0.000000"},
      {-1e-12f, "0.000000000", "0.000000"},
      {-4e-10f, "0.000000000", "0.000000"},
      {-6e-10f, "-0.000000001", "0.000000"},
      {-4e-7f, "-0.000000400", "0.000000"},
      {-6e-7f, "-0.000000600", "-0.000001"},
      {0.0f, "0.000000000", "0.000000"},
      {-2.5f, "-2.500000000", "-2.500000"},
  };
  data_.addMap(1);
  // The id is also the time in seconds, so row i is expected to start with i + 1 followed by nine
  // zeros.
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    // The value as translation x and as the quaternion's x (a rotation by
    // -0 about x normalises to x = -0 exactly; nonzero values stay tiny).
    data_.addKeyFrame(1, id, double(id), {c.value, 0, 0}, Eigen::Quaternionf(1, c.value == 0 ? c.value : 0, 0, 0));
    // The value goes into x and y, while z stays 1 to show that an ordinary number is written as
    // usual.
    mapPoint(1, id, c.value, c.value, 1);
    ++id;
  }
  const fs::path trajectory = dir_ / "trajectory.txt", points = dir_ / "points.txt";
  ASSERT_EQ(exportTrajectoryEuRoC(data_.store, trajectory), ExportResult::Written);
  ASSERT_EQ(exportMapPointCloud(data_.store, points), ExportResult::Written);
  const auto t = fileLines(trajectory), p = fileLines(points);
  ASSERT_EQ(t.size(), std::size(cases));
  ASSERT_EQ(p.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.nine);
    const std::string time = std::to_string(i + 1) + "000000000.000000 ";
    EXPECT_EQ(t[i], time + c.nine + " 0.000000000 0.000000000 0.000000000 0.000000000 0.000000000 1.000000000");
    EXPECT_EQ(p[i], std::string(c.six) + " " + c.six + " 1.000000");
  }
  EXPECT_EQ(fileText(trajectory).find("-0.000000000 "), std::string::npos);
}

TEST_F(Exports, FailuresLeaveTheTargetAsItWasAndNoFileBehind) {
  // The unnamed stream closes at the end of its statement, so the text is on disk before the first
  // export.
  const fs::path target = dir_ / "kept.txt";
  { std::ofstream(target) << "the user's earlier export\n"; }
  // No map, then a map without key frames or map points: nothing to export,
  // and nothing touched.
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step == 0 ? "no map" : "an empty map");
    EXPECT_EQ(exportTrajectoryEuRoC(data_.store, target), ExportResult::NothingToExport);
    EXPECT_EQ(exportMapPointCloud(data_.store, target), ExportResult::NothingToExport);
    EXPECT_EQ(fileText(target), "the user's earlier export\n");
    EXPECT_EQ(othersIn(dir_, target), 0);
    // This map exists from the second pass on; the first pass runs without one.
    data_.addMap(1);
  }

  // Key frames alone are enough for a trajectory but not for a point cloud. The next export
  // therefore has data and can fail only because of its folder, which must not be created.
  keyFrames(1, 1, 2);
  EXPECT_EQ(exportMapPointCloud(data_.store, target), ExportResult::NothingToExport) << "key frames, no map point";
  EXPECT_EQ(fileText(target), "the user's earlier export\n");
  const fs::path missing = dir_ / "no-such-folder" / "t.txt";
  EXPECT_EQ(exportTrajectoryEuRoC(data_.store, missing), ExportResult::Failed);
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  // A write that fails half-way (file size limit): false, target untouched.
  for (std::uint64_t i = 0; i < 5000; ++i) mapPoint(1, 1000 + i, 1.5f, 2.5f, 3.5f);
  // The limit is set in a child process because a lowered hard limit cannot normally be raised
  // again, and the parent still has to write the full file below.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process. Ignored, it lets the write return an error that the
    // export has to notice.
    std::signal(SIGXFSZ, SIG_IGN);
    // A row "1.500000 2.500000 3.500000" with its newline takes 27 bytes, so 5000 rows need
    // 135,000 bytes and the write stops at 4096.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool ok = exportMapPointCloud(data_.store, target) == ExportResult::Written;
    // _Exit skips destructors and exit handlers, so the child neither removes the shared folder
    // nor reports test results of its own. Code 3 says that the export admitted its failure.
    std::_Exit(ok ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to compare, so a normal exit is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "a truncated export reported as saved";
  EXPECT_EQ(fileText(target), "the user's earlier export\n");
  // The partly written data must not stay behind under another name either.
  EXPECT_EQ(othersIn(dir_, target), 0);

  // The same export without the limit replaces the target.
  ASSERT_EQ(exportMapPointCloud(data_.store, target), ExportResult::Written);
  EXPECT_EQ(fileLines(target).size(), 5000u);
}

TEST_F(Exports, ComapBitmapHasOnePixelPerCellLowestYInRowZero) {
  namespace mp = qz::varnelcore::mapping;
  mp::OccupancyMapImpl grid;
  ASSERT_TRUE(grid.resetGrid(-1.0f, -0.5f, 1.0f, 0.5f, 0.05f));  // 40 x 20 cells
  auto g = grid.grid();
  for (std::uint32_t y = 0; y < g->rowCount(); ++y)
    for (std::uint32_t x = 0; x < g->columnCount(); ++x) g->setCell(x, y, static_cast<mp::GridCell>(100));  // clearly free
  // Negative cells are occupied. This wall covers x 5 to 29 and y 2 to 3; the second one runs
  // along y, so swapped axes would show.
  for (std::uint32_t x = 5; x < 30; ++x)  // a wall near the lowest y
    for (std::uint32_t y = 2; y < 4; ++y) g->setCell(x, y, static_cast<mp::GridCell>(-100));
  for (std::uint32_t y = 3; y < 15; ++y) g->setCell(35, y, static_cast<mp::GridCell>(-100));
  // The cells are written directly, so the observed area is set by hand. The read below takes its
  // rectangle from it, and the export finds nothing in a grid that was never observed.
  g->setObservedArea({g->xMin(), g->xMax(), g->yMin(), g->yMax()});

  mp::MapArea area;
  grid.getObservedArea(area);
  float ox, oy;
  int columns = 0, rows = 0;
  std::vector<std::uint8_t> grey;
  // The grey values read straight from the grid are the reference for the bitmap. The call also
  // fills in the origin and the number of columns and rows.
  ASSERT_TRUE(grid.readCellsToVector(area.minX, area.minY, area.maxX - area.minX, area.maxY - area.minY, ox, oy,
                                     columns, rows, grey, true, false));

  const fs::path bmp = dir_ / "comap.bmp";
  // With 1 as the last argument the call fails and must not leave a file.
  EXPECT_EQ(RemoteClient::saveComapImage(bmp, &grid, 1), ExportResult::Failed);
  EXPECT_FALSE(fs::exists(bmp));
  ASSERT_EQ(RemoteClient::saveComapImage(bmp, &grid, 0), ExportResult::Written);
  const cv::Mat img = cv::imread(bmp.string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(img.type(), CV_8UC1);
  ASSERT_EQ(img.cols, columns);
  ASSERT_EQ(img.rows, rows);
  int mismatches = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) mismatches += img.at<std::uint8_t>(r, c) != grey[std::size_t(r) * columns + c];
  EXPECT_EQ(mismatches, 0);
  ASSERT_FLOAT_EQ(oy, g->yMin());
  // at() takes the row first: row 2, column 10 is cell (10, 2), inside the wall and therefore
  // dark. The same column near the last row is free and bright, so an image flipped top to bottom
  // fails both checks.
  EXPECT_LT(img.at<std::uint8_t>(2, 10), 60) << "the wall near the lowest y is near row 0";
  EXPECT_GT(img.at<std::uint8_t>(rows - 3, 10), 127);
  EXPECT_EQ(othersIn(dir_, bmp), 0);

  // No grid, a grid without cells, a grid never observed (every cell
  // unknown): nothing to export, the earlier file kept.
  const fs::path none = dir_ / "none.bmp";
  { std::ofstream(none) << "earlier"; }
  // `empty` has no cells at all, while `unseen` has 40 x 40 cells of which none was observed.
  mp::OccupancyMapImpl empty;
  mp::OccupancyMapImpl unseen;
  ASSERT_TRUE(unseen.resetGrid(-1.0f, -1.0f, 1.0f, 1.0f, 0.05f));
  // The cast gives the null pointer the same type as the other two, which the braced list needs.
  for (mp::OccupancyMapImpl* nothing : {&empty, &unseen, static_cast<mp::OccupancyMapImpl*>(nullptr)})
    EXPECT_EQ(RemoteClient::saveComapImage(none, nothing, 0), ExportResult::NothingToExport);
  EXPECT_EQ(fileText(none), "earlier");
  // The one other file is none.bmp itself, so no staging file was left.
  EXPECT_EQ(othersIn(dir_, bmp), 1);
}

// Screenshots of the same name taken side by side (two test processes, two
// threads here): every write succeeds and the target always reads as one
// writer's whole image, never a mix, a truncated file or none.
TEST_F(Exports, ImageWritersOfOneTargetEachPutAWholeImageThere) {
  // Four threads with 15 writes each put 60 images on one path while this thread keeps reading it.
  constexpr int kWriters = 4, kWrites = 15;
  std::vector<cv::Mat> images;
  for (int i = 0; i < kWriters; ++i) {
    images.emplace_back(480, 640, CV_8UC3);
    cv::randu(images.back(), cv::Scalar::all(0), cv::Scalar::all(256));  // noise: slow to encode, easy to tell apart
  }
  const fs::path target = dir_ / "shot.png";
  // A whole image is in place before the threads start, so even the first read has something valid
  // to find.
  ASSERT_TRUE(writeImageFile(target, images[0]));
  std::atomic<int> failedWrites{0}, running{kWriters};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      // Each thread takes its own index by value and only reads the shared images, so they need no
      // lock.
      for (int n = 0; n < kWrites; ++n) failedWrites += writeImageFile(target, images[i]) ? 0 : 1;
      // The reader loop ends once the last writer has counted itself out.
      --running;
    });
  int reads = 0, notWhole = 0;
  while (running > 0) {
    const cv::Mat read = cv::imread(target.string(), cv::IMREAD_COLOR);
    ++reads;
    bool whole = false;
    // A maximum difference of 0 means that all pixels agree. The size is compared first because
    // norm() needs equal sizes; a failed read gives an empty image and counts as not whole.
    for (const cv::Mat& image : images)
      whole = whole || (read.size() == image.size() && cv::norm(read, image, cv::NORM_INF) == 0);
    notWhole += whole ? 0 : 1;
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failedWrites, 0);
  EXPECT_EQ(notWhole, 0) << "of " << reads << " reads";
  EXPECT_EQ(othersIn(dir_, target), 0);
}

// A recorder that only records what it is given.
class StubRecorder : public qz::varnelcore::tools::DataRecorder {
 public:
  bool findAvailableFolder(const fs::path&, fs::path&) override { return false; }
  bool startRecording(const fs::path&) override { return recording = true; }
  void stopRecording() override { recording = false; }
  bool isRecording() override { return recording; }
  bool pushImage(std::uint32_t device, std::uint32_t stream, const cv::Mat& image, std::uint64_t t) override {
    // The pixel address is kept, not a copy, so the test can tell that the very image it passed
    // has arrived. It is valid only while that image lives.
    images.push_back({device, stream, t, image.data});
    return true;
  }
  bool pushIMU(std::uint32_t device, const qz::varnelcore::drv::IMU6oFData& s, std::uint64_t t) override {
    // The 40 sample bytes are copied, so they can be compared after the caller's data is gone.
    imu.push_back({device, t, std::vector<std::uint8_t>(s.sample, s.sample + 40)});
    return true;
  }
  struct Image {
    std::uint32_t device, stream;
    std::uint64_t t;
    const void* pixels;
  };
  struct Imu {
    std::uint32_t device;
    std::uint64_t t;
    std::vector<std::uint8_t> bytes;
  };
  bool recording = false;
  std::vector<Image> images;
  std::vector<Imu> imu;
};

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VARNEL_SCOUTING", "off", 1);
    client_ = RemoteClient::create();
    ASSERT_TRUE(client_);
  }
  std::shared_ptr<RemoteClient> client_;
};

TEST_F(Client, ListenerSlotsReachTheRecorderOnlyWhileItRecords) {
  auto stub = std::make_shared<StubRecorder>();
  client_->setRecorder(stub);
  const cv::Mat left(4, 4, CV_8UC1, cv::Scalar(1)), right(4, 4, CV_8UC1, cv::Scalar(2));
  // Different values in several fields, a reserved byte included, help to reveal a shifted or
  // shortened copy.
  qz::varnelcore::slam::event::remote::RemoteRawIMUMsgPayload raw{};
  raw.imuId = 7;
  raw.boundId = 3;
  raw.temperature = 400;
  raw.acc[0] = 65536;
  raw.gyro[2] = -32768;
  raw.reserved1[11] = 0xEE;

  // The recorder is set but not recording, so both calls must end in the client.
  client_->onStereoImages(10, left, right);
  client_->onRawIMU(11, raw);
  EXPECT_FALSE(client_->isRecording());
  EXPECT_TRUE(stub->images.empty());
  EXPECT_TRUE(stub->imu.empty());

  stub->recording = true;
  EXPECT_TRUE(client_->isRecording());
  client_->onStereoImages(20, left, right);
  client_->onRawIMU(21, raw);
  // One stereo call gives two images of device 0 with one time: left as stream 0, right as stream
  // 1.
  ASSERT_EQ(stub->images.size(), 2u);
  EXPECT_EQ(stub->images[0].device, 0u);
  EXPECT_EQ(stub->images[0].stream, 0u);
  EXPECT_EQ(stub->images[0].pixels, left.data);
  EXPECT_EQ(stub->images[1].stream, 1u);
  EXPECT_EQ(stub->images[1].pixels, right.data);
  EXPECT_EQ(stub->images[1].t, 20u);
  ASSERT_EQ(stub->imu.size(), 1u);
  EXPECT_EQ(stub->imu[0].device, 7u);
  EXPECT_EQ(stub->imu[0].t, 21u);
  const auto* body = reinterpret_cast<const std::uint8_t*>(&raw);
  // The sample must be bytes 4 to 43 of the message, 40 in all, taken over unchanged; the device
  // number 7 comes from imuId.
  EXPECT_EQ(stub->imu[0].bytes, std::vector<std::uint8_t>(body + 4, body + 44));

  stub->recording = false;
  client_->onStereoImages(30, left, right);
  EXPECT_EQ(stub->images.size(), 2u);
  client_->releaseRecorder();
  client_->onRawIMU(31, raw);  // no recorder: dropped
  EXPECT_EQ(client_->getRecorder(), nullptr);
}

TEST_F(Client, FullComapTaskCoversTheScansAndRefusesBadOptions) {
  MapObjectStore& store = *client_->getClient()->getDataProvider()->getMapObjectStore();
  datatype::RemoteMapInfoPayload info{};
  info.mapId = 1;
  info.keyFrameCount = 8;
  store.updateMap(info);
  datatype::GlobalMapInfo list;
  list.activeMapId = 1;
  list.mapIds = {1};
  store.applyMapList(list);
  // Eight key frames stand on a circle of 1.5 m radius, 45 degrees apart: i = 2 is at (0, 1.5).
  for (int i = 0; i < 8; ++i) {
    const float a = static_cast<float>(2 * M_PI * i / 8), px = 1.5f * std::cos(a), py = 1.5f * std::sin(a);
    store.updateKeyFrame(FilledStore::keyFrameInfo(1, 1 + i, 1 + i, {px, py, 0}), SE3f());
    auto scan = std::make_shared<datatype::SingleLayerLidarScanInfo>();
    scan->id = 1 + i;
    // Scan and key frame agree in both id and time: i = 0 is id 1 at one second, written here in
    // nanoseconds.
    scan->timestamp = static_cast<std::uint64_t>(1 + i) * 1000000000ull;
    scan->points = qz::varnelcore::mapping::test::roomScan(px, py, 4.0f, 360);
    store.attachLidarScan(scan);
  }
  LIDAR2DComapGeneratingOptions options;
  options.resolution = 0.05f;
  // An extent of 20 m leaves a wide margin around the scanned room, whose walls are about 4 m from
  // the origin.
  options.extentX = options.extentY = 20.0f;
  auto future = client_->generateFullComapAsync(options);
  (void)future.wait_for(std::chrono::seconds(0));  // can be polled
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto map = future.get();
  ASSERT_TRUE(map);
  qz::varnelcore::mapping::MapArea area;
  map->getObservedArea(area);
  // The limit of 3.9 allows the map to end 0.1 m short of the walls, two cells of 0.05 m.
  EXPECT_LE(area.minX, -3.9f);
  EXPECT_GE(area.maxX, 3.9f);
  EXPECT_LE(area.minY, -3.9f);
  EXPECT_GE(area.maxY, 3.9f);

  // A resolution the task refuses must still complete the future, with an empty map instead of a
  // wait without end.
  options.resolution = 0.7f;
  auto bad = client_->generateFullComapAsync(options);
  ASSERT_EQ(bad.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(bad.get());
}

}  // namespace

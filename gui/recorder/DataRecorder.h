#pragma once
// The dataset recorder's interface: the GUI client pushes stereo images and
// IMU samples from the receiving threads while a recording runs; the window
// starts and stops recordings on the UI thread.

#include <cstdint>
#include <filesystem>

namespace cv {
class Mat;
}

namespace qz::varnelcore::drv {

struct VarnelVisionEventData {
  virtual ~VarnelVisionEventData() = default;
};

// One raw IMU sample. The 40-byte sample block is bytes 4..43 of the raw
// IMU message body: [0] unused, [1] bound id, [2..3] temperature (i16,
// 1/16 degree), [4..27] six i32 in 16.16 fixed point (acceleration x y z,
// angular rate x y z), [28..39] unused.
struct IMU6oFData : VarnelVisionEventData {
  std::uint32_t field0 = 0;
  std::uint64_t field1 = 0;
  std::uint32_t field2 = 0;
  std::uint32_t field3 = 0;
  std::uint64_t field4 = 0;
  std::uint8_t sample[40] = {};
};

}  // namespace qz::varnelcore::drv

namespace qz::varnelcore::tools {

class DataRecorder {
 public:
  // A folder that does not exist yet: desired itself, else desired_1 ..
  // desired_254 beside it; false (chosen unchanged) when all exist.
  virtual bool findAvailableFolder(const std::filesystem::path& desired, std::filesystem::path& chosen) = 0;
  // True when a recording runs afterwards.
  virtual bool startRecording(const std::filesystem::path& folder) = 0;
  // Returns when every file is closed.
  virtual void stopRecording() = 0;
  virtual bool isRecording() = 0;
  // True when queued; false while no recording runs.
  virtual bool pushImage(std::uint32_t deviceId, std::uint32_t streamIndex, const cv::Mat& image,
                         std::uint64_t timestamp) = 0;
  virtual bool pushIMU(std::uint32_t deviceId, const drv::IMU6oFData& sample, std::uint64_t timestamp) = 0;
  virtual ~DataRecorder() = default;
};

}  // namespace qz::varnelcore::tools

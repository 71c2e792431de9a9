#pragma once
// Records stereo images and IMU samples into a dataset folder: per image
// stream a folder "cam<device>_<stream>" with the images and an index
// "events.csv", per IMU a file "imu<device>.csv", and "recordinfo.txt"
// describing the streams. Pushes only queue; one writer thread does all
// file work. Queued images are bounded (256 MiB); what cannot be recorded is
// counted for the window to report. No file-system error throws.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include <opencv2/core.hpp>

#include "gui/recorder/DataRecorder.h"
#include "gui/recorder/RecordFormats.h"

namespace qz::varnelcore::tools {

class DiscreteFileRecorder : public DataRecorder {
 public:
  static constexpr std::uint64_t kMaxQueuedImageBytes = 256ull << 20;
  static constexpr int kMaxFolderSuffix = 254;

  DiscreteFileRecorder() = default;
  ~DiscreteFileRecorder() override;  // stops a running recording first
  DiscreteFileRecorder(const DiscreteFileRecorder&) = delete;
  DiscreteFileRecorder& operator=(const DiscreteFileRecorder&) = delete;

  bool findAvailableFolder(const std::filesystem::path& desired, std::filesystem::path& chosen) override;
  // False when the folder cannot be made or already holds a dataset
  // ("recordinfo.txt"), which is never replaced.
  bool startRecording(const std::filesystem::path& folder) override;
  void stopRecording() override;
  bool isRecording() override;
  // Images that do not own their pixels are copied; owned ones are shared.
  // False when not recording, while a stop is under way, or when the queue
  // is full (the image is dropped and counted).
  bool pushImage(std::uint32_t deviceId, std::uint32_t streamIndex, const cv::Mat& image,
                 std::uint64_t timestamp) override;
  // IMU samples are never dropped while recording.
  bool pushIMU(std::uint32_t deviceId, const drv::IMU6oFData& sample, std::uint64_t timestamp) override;

  // Counts of the current (or last) recording, reset at start.
  std::uint64_t droppedImages() const { return droppedImages_.load(); }
  std::uint64_t failedStreams() const { return failedStreams_.load(); }
  std::uint64_t failedImages() const { return failedImages_.load(); }
  std::uint64_t queuedImageBytes();

  // Test hook: while held, the writer thread takes nothing from the queue
  // (a stop still drains it).
  void holdWriter(bool held);

 private:
  struct ImageItem {
    std::uint32_t deviceId;
    std::uint64_t timestamp;
    cv::Mat image;
    std::uint32_t streamIndex;
  };
  struct ImuItem {
    std::uint32_t deviceId;
    std::uint64_t timestamp;
    drv::IMU6oFData sample;
  };
  using Item = std::variant<ImageItem, ImuItem>;

  struct ImageEventWriter {
    std::string name;
    std::filesystem::path imageFolder;
    std::FILE* index = nullptr;
    std::uint32_t imageFormat = 0;  // 0 PNG, 1 JPEG, 2 BMP
    bool open = false;
    ~ImageEventWriter();
  };
  struct IMUEventWriter {
    std::string name;
    std::FILE* file = nullptr;
    bool open = false;
    ~IMUEventWriter();
  };

  void recordingProc();
  void process(ImageItem& item);
  void process(const ImuItem& item);
  void appendInfo(const std::string& text);
  void openImageWriter(ImageEventWriter& w, std::uint32_t deviceId, std::uint32_t streamIndex);
  void finishRecording();  // writer thread joined: close every file

  bool recording_ = false;  // guarded by mutex_
  bool stopRequested_ = false;
  bool held_ = false;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::uint64_t queuedImageBytes_ = 0;

  // Writer thread while recording; start and stop otherwise.
  std::filesystem::path datasetFolder_;
  std::FILE* info_ = nullptr;
  std::int64_t startTime_ = 0;  // 100 ns units since 1970
  std::map<int, ImageStreamInfo> imageStreamInfo_;
  std::map<int, ImuStreamInfo> imuStreamInfo_;
  std::map<std::uint32_t, std::shared_ptr<ImageEventWriter>> imageWriters_;
  std::map<std::uint32_t, std::shared_ptr<IMUEventWriter>> imuWriters_;

  std::atomic<std::uint64_t> droppedImages_{0};
  std::atomic<std::uint64_t> failedStreams_{0};
  std::atomic<std::uint64_t> failedImages_{0};
};

}  // namespace qz::varnelcore::tools

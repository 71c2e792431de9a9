/*
 * Records camera images and IMU samples into a dataset folder: image files with a CSV index for
 * each image stream, one file of rows for each IMU device, and recordinfo.txt describing them. The
 * push methods only queue items under mutex_; a single writer thread, recordingProc, takes them in
 * order and opens a stream's files at its first item. startRecording sets up the state before it
 * starts that thread, and stopRecording joins it before closing the files, which is why the
 * writers and info_ are used without the lock.
 */
#include "gui/recorder/DiscreteFileRecorder.h"

#include <chrono>
#include <string>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

namespace qz::varnelcore::tools {

namespace fs = std::filesystem;

namespace {

// After this time the writer looks at the queue again even if no notification came.
constexpr auto kWriterWake = std::chrono::seconds(2);

// Added at the push and subtracted when the writer takes the image; both sides must count alike
// for queuedImageBytes_ to return to zero.
std::uint64_t imageBytes(const cv::Mat& m) { return static_cast<std::uint64_t>(m.total()) * m.elemSize(); }

// The image formats the PNG encoder takes as they are (others would be
// converted to 8 bits without a word, losing the pixels' values).
bool encodableAsIs(const cv::Mat& m) {
  const int c = m.channels();
  return !m.empty() && (m.depth() == CV_8U || m.depth() == CV_16U) && (c == 1 || c == 3 || c == 4);
}

bool writeAll(std::FILE* f, const std::string& text) {
  return f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

// A folder that must be new: an existing one is refused.
bool createNewFolder(const fs::path& p) {
  std::error_code ec;
  return fs::create_directory(p, ec) && !ec;
}

bool exists(const fs::path& p, bool& failed) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  // An error code alone is no failure, as status may set one for a path that is simply missing.
  failed = ec && st.type() != fs::file_type::not_found;
  return fs::exists(st);
}

}  // namespace

DiscreteFileRecorder::ImageEventWriter::~ImageEventWriter() {
  if (index) std::fclose(index);
}

DiscreteFileRecorder::IMUEventWriter::~IMUEventWriter() {
  if (file) std::fclose(file);
}

DiscreteFileRecorder::~DiscreteFileRecorder() { stopRecording(); }

bool DiscreteFileRecorder::findAvailableFolder(const fs::path& desired, fs::path& chosen) {
  bool failed = false;
  if (!exists(desired, failed)) {
    if (failed) return false;
    chosen = desired;
    return true;
  }
  // With a trailing slash filename() would be empty and the new folder would land inside desired;
  // trimmed, /data/run/ leads to /data/run_1.
  std::string text = desired.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path trimmed(text);
  const fs::path parent = trimmed.parent_path();
  const std::string base = trimmed.filename().string();
  for (int i = 1; i <= kMaxFolderSuffix; ++i) {
    const fs::path candidate = parent / (base + "_" + std::to_string(i));
    if (!exists(candidate, failed)) {
      if (failed) return false;
      chosen = candidate;
      return true;
    }
  }
  return false;
}

bool DiscreteFileRecorder::isRecording() {
  std::lock_guard<std::mutex> g(mutex_);
  return recording_;
}

bool DiscreteFileRecorder::startRecording(const fs::path& folder) {
  std::lock_guard<std::mutex> g(mutex_);
  // A start during a recording reports success and leaves the running one, with its own folder,
  // untouched.
  if (recording_) return true;
  stopRequested_ = false;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Kept in units of 100 ns; dividing by 10000000 below gives whole seconds.
  startTime_ = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) return false;
  // "x": an existing dataset is never replaced.
  const fs::path infoPath = folder / "recordinfo.txt";
  std::FILE* info = std::fopen(infoPath.c_str(), "wx");
  if (!info) return false;
  if (!writeAll(info, recordStartLine(startTime_ / 10000000)) || std::fflush(info) != 0) {
    // Removing the partly written file lets a later start in the same folder pass the exclusive
    // open.
    std::fclose(info);
    fs::remove(infoPath, ec);
    return false;
  }
  info_ = info;
  datasetFolder_ = folder;
  imageStreamInfo_.clear();
  imuStreamInfo_.clear();
  queue_.clear();
  queuedImageBytes_ = 0;
  droppedImages_ = failedStreams_ = failedImages_ = 0;
  recording_ = true;
  // Started last and with mutex_ still held, so the thread cannot look at the queue before all the
  // state above is set.
  writer_ = std::thread(&DiscreteFileRecorder::recordingProc, this);
  return true;
}

void DiscreteFileRecorder::stopRecording() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!recording_ || stopRequested_) return;
    stopRequested_ = true;  // from here on pushes are refused
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();  // it drains the queue first
  // The writer has ended, so nothing else uses the files now. recording_ stays true until they are
  // closed, which keeps startRecording from resetting the state meanwhile.
  finishRecording();
  std::lock_guard<std::mutex> g(mutex_);
  queue_.clear();
  queuedImageBytes_ = 0;
  recording_ = false;
}

void DiscreteFileRecorder::finishRecording() {
  // Dropping the writers closes their files through the destructors and leaves no stale stream for
  // the next recording.
  imuWriters_.clear();
  imageWriters_.clear();
  if (info_) std::fclose(info_);
  info_ = nullptr;
}

// Queues the image without waiting for the disk. A matrix with its own counted storage is shared,
// not copied, so its pixels must stay unchanged until they are written.
bool DiscreteFileRecorder::pushImage(std::uint32_t deviceId, std::uint32_t streamIndex, const cv::Mat& image,
                                     std::uint64_t timestamp) {
  // Spares the clone when nothing records. The state is tested again under the lock because a stop
  // can come in between.
  if (!isRecording()) return false;
  // A matrix over foreign memory may be reused by its owner once we return.
  const cv::Mat held = image.u || image.empty() ? image : image.clone();
  const std::uint64_t bytes = imageBytes(held);
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!recording_ || stopRequested_) return false;
    // An image that would pass the limit is counted and dropped, so a slow disk neither blocks the
    // pushing thread nor lets the images pile up.
    if (queuedImageBytes_ + bytes > kMaxQueuedImageBytes) {
      ++droppedImages_;
      return false;
    }
    queue_.push_back(ImageItem{deviceId, timestamp, held, streamIndex});
    queuedImageBytes_ += bytes;
  }
  wake_.notify_one();
  return true;
}

bool DiscreteFileRecorder::pushIMU(std::uint32_t deviceId, const drv::IMU6oFData& sample, std::uint64_t timestamp) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!recording_ || stopRequested_) return false;
    queue_.push_back(ImuItem{deviceId, timestamp, sample});
  }
  wake_.notify_one();
  return true;
}

std::uint64_t DiscreteFileRecorder::queuedImageBytes() {
  std::lock_guard<std::mutex> g(mutex_);
  return queuedImageBytes_;
}

void DiscreteFileRecorder::holdWriter(bool held) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    held_ = held;
  }
  wake_.notify_all();
}

void DiscreteFileRecorder::recordingProc() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A stop overrides a hold; otherwise a held writer would never drain the queue and the join in
  // stopRecording would not return.
  auto mayTake = [this] { return !queue_.empty() && (!held_ || stopRequested_); };
  while (true) {
    if (!stopRequested_) wake_.wait_for(lock, kWriterWake, [&] { return stopRequested_ || mayTake(); });
    while (mayTake()) {
      Item item = std::move(queue_.front());
      queue_.pop_front();
      // The bytes are given back before encoding, so the image in hand no longer counts towards
      // the limit.
      if (auto* image = std::get_if<ImageItem>(&item)) queuedImageBytes_ -= imageBytes(image->image);
      lock.unlock();  // encoding and file output run without the lock
      std::visit([this](auto& i) { process(i); }, item);
      lock.lock();
    }
    // No push is accepted once a stop was asked for, so the queue is empty.
    if (stopRequested_) return;
  }
}

// Called from the writer thread only. The flush puts each stream's description on disk at once,
// not just when the recording ends.
void DiscreteFileRecorder::appendInfo(const std::string& text) {
  if (writeAll(info_, text)) std::fflush(info_);
}

void DiscreteFileRecorder::openImageWriter(ImageEventWriter& w, std::uint32_t deviceId, std::uint32_t streamIndex) {
  // Any step that fails below leaves open false; process then counts one failed stream and skips
  // its images.
  if (w.open) return;
  w.name = streamFolderName(deviceId, streamIndex);
  const fs::path folder = datasetFolder_ / w.name;
  if (!createNewFolder(folder) || !createNewFolder(folder / "img")) return;
  w.imageFolder = folder / "img";
  w.index = std::fopen((folder / "events.csv").c_str(), "wx");
  if (!w.index) return;
  if (!writeAll(w.index, kEventsHeader)) return;
  w.open = true;
}

void DiscreteFileRecorder::process(ImageItem& item) {
  // Device 2, stream 1 gives 0x20001. Only the low 16 bits of each number take part, so streams
  // stay apart only while both are below 65536.
  const std::uint32_t key = (item.deviceId << 16) | (item.streamIndex & 0xFFFF);
  std::shared_ptr<ImageEventWriter>& w = imageWriters_[key];
  // The entry stays in the map even when opening fails, so a broken stream is not tried again for
  // each image.
  if (!w) {
    w = std::make_shared<ImageEventWriter>();
    const int device = static_cast<int>(item.deviceId);
    // Streams of one device share a single info block, made from whichever image arrives first.
    if (!imageStreamInfo_.count(device)) {
      const ImageStreamInfo& info = imageStreamInfo_[device] = imageStreamInfoOf(item.deviceId, item.image);
      appendInfo(imageStreamBlock(device, info));
    }
    openImageWriter(*w, item.deviceId, item.streamIndex);
    if (!w->open) ++failedStreams_;
  }
  if (!w->open) return;
  const std::string name = imageFileName(item.timestamp, w->imageFormat);
  bool written = false;
  if (encodableAsIs(item.image)) {
    // An exception leaving the writer thread would end the program, so an encoder error becomes a
    // failed image instead.
    try {
      written = cv::imwrite((w->imageFolder / name).string(), item.image);
    } catch (const cv::Exception&) {
      written = false;
    }
  }
  // The index names only files that exist.
  if (!written || !writeAll(w->index, eventsRow(item.timestamp, name))) ++failedImages_;
}

void DiscreteFileRecorder::process(const ImuItem& item) {
  std::shared_ptr<IMUEventWriter>& w = imuWriters_[item.deviceId];
  if (!w) {
    w = std::make_shared<IMUEventWriter>();
    const int device = static_cast<int>(item.deviceId);
    ImuStreamInfo& info = imuStreamInfo_[device] = ImuStreamInfo{};
    info.deviceId = static_cast<std::uint8_t>(item.deviceId);
    appendInfo(imuStreamBlock(device, info));
    w->name = imuFileName(item.deviceId);
    // "x": a file of an earlier dataset in the folder is not replaced.
    w->file = std::fopen((datasetFolder_ / w->name).c_str(), "wx");
    if (w->file && writeAll(w->file, kImuHeader)) w->open = true;
    else ++failedStreams_;
  }
  // A device whose file could not be opened keeps its closed writer, and its later samples are
  // passed over.
  if (w->open) writeAll(w->file, imuRow(item.timestamp, item.sample));
}

}  // namespace qz::varnelcore::tools

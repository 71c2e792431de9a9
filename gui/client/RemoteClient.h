#pragma once
// The application's one client object: owns the remote client (device
// connection, data provider, controller) and the dataset recorder, is the
// remote client's listener, and offers the exports the GUI windows trigger.

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>

#include "gui/client/ClientExports.h"
#include "mapping/comap/ComapOptions.h"
#include "remote/client/VarnelRemoteClientListener.h"

namespace qz::varnelcore::mapping {
class OccupancyGrid2DRef;
}
namespace qz::varnelcore::tools {
class DataRecorder;
}
namespace qz::varnelcore::tools::remote {
class VarnelRemoteClientImpl;
}

namespace qz::varnelcore::tools::remote::gui {

class RemoteClient : public VarnelRemoteClientListener {
 public:
  // Builds the recorder, the client and its remote client, switches map and
  // LIDAR-frame fetching on and starts the 2D map preview; empty when the
  // remote client cannot be made.
  static std::shared_ptr<RemoteClient> create();

  ~RemoteClient() override;  // the recorder first, then the remote client
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  std::shared_ptr<VarnelRemoteClientImpl> getClient() const { return client_; }
  bool hasClient() const { return client_ != nullptr; }
  // Null once released.
  DataRecorder* getRecorder() const { return recorder_.get(); }
  bool isRecording() const;
  // Tests and tools put another recorder in place.
  void setRecorder(std::shared_ptr<DataRecorder> recorder) { recorder_ = std::move(recorder); }

  // Shutdown order of the entry: the remote client first (it disconnects),
  // then the recorder. The object itself lives on.
  void releaseClient();
  void releaseRecorder();

  // Exports of the map with the most key frames (lowest id among equals).
  // Unless Written, the target is untouched; Failed without a remote client.
  ExportResult exportTrajectoryEuRoC(const std::filesystem::path& path);
  ExportResult exportMapPointCloud(const std::filesystem::path& path);
  // A new full 2D map built on a thread of its own (waits up to 30 s for the
  // key frames); the future yields null on invalid options, time-out or
  // without a remote client, and soon after *keepRunning (when given) turns
  // false. Destroying the future waits for the task.
  std::future<std::shared_ptr<mapping::OccupancyGrid2DRef>> generateFullComapAsync(
      const LIDAR2DComapGeneratingOptions& options, std::shared_ptr<const std::atomic<bool>> keepRunning = {});
  // Format 0 (bitmap, encoder by extension) only.
  static ExportResult saveComapImage(const std::filesystem::path& path, mapping::OccupancyGrid2DRef* grid, int format);

  // Forwarded to the recorder while it records: device 0, streams 0 and 1.
  void onStereoImages(uint64_t timestamp, const cv::Mat& first, const cv::Mat& second) override;
  // The sample block is bytes 4..43 of the body; the IMU id is the device id.
  void onRawIMU(uint64_t timestamp, const slam::event::remote::RemoteRawIMUMsgPayload& sample) override;

 private:
  RemoteClient() = default;
  std::shared_ptr<VarnelRemoteClientImpl> client_;
  std::shared_ptr<DataRecorder> recorder_;
};

}  // namespace qz::varnelcore::tools::remote::gui

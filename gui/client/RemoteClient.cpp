/*
 * Ties the remote client, the recorder and the export functions together. create builds the
 * recorder and then the remote client, which reports back to this object as its listener; the
 * callbacks pass images and IMU samples on to the recorder while it records. Exports look the map
 * store up through the remote client on each call, so they report Failed once it is released.
 */
#include "gui/client/RemoteClient.h"

#include <cstring>

#include "gui/client/ClientExports.h"
#include "gui/recorder/DataRecorder.h"
#include "gui/recorder/DiscreteFileRecorder.h"
#include "mapping/comap/LIDAR2DComapManager.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/provider/DataProvider.h"

namespace qz::varnelcore::tools::remote::gui {

namespace {

MapObjectStore* storeOf(const std::shared_ptr<VarnelRemoteClientImpl>& client) {
  DataProvider* provider = client ? client->getDataProvider() : nullptr;
  return provider ? provider->getMapObjectStore() : nullptr;
}

}  // namespace

std::shared_ptr<RemoteClient> RemoteClient::create() {
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<RemoteClient> self(new RemoteClient());
  self->recorder_ = std::make_shared<DiscreteFileRecorder>();
  try {
    // The remote client builds the data provider and the controller; the
    // controller's discovery thread starts here (unless scouting is off).
    self->client_ = std::make_shared<VarnelRemoteClientImpl>(self.get());
  } catch (const std::exception&) {
    // self goes out of scope here and takes the recorder with it.
    return nullptr;
  }
  self->client_->getController()->enableMapFetch();
  self->client_->getController()->setLidarFrameFetchEnabled(true);

  // The preview is optional: without a comap manager the client is still returned.
  if (LIDAR2DComapManager* comap = self->client_->getDataProvider()->getComapManager()) {
    LIDAR2DComapGeneratingOptions preview;
    preview.resolution = 0.05f;
    preview.heightRangePresent = false;
    preview.extentY = 500.0f;
    preview.extentX = 500.0f;
    preview.activeMapOnly = true;
    comap->setAutoFloor(true);
    comap->startPreview(preview);
  }
  return self;
}

bool RemoteClient::isRecording() const { return recorder_ && recorder_->isRecording(); }

// Drops only this object's reference; a caller of getClient or a running map task can keep the
// remote client alive longer.
void RemoteClient::releaseClient() { client_.reset(); }

void RemoteClient::releaseRecorder() { recorder_.reset(); }

RemoteClient::~RemoteClient() {
  releaseRecorder();
  releaseClient();
}

ExportResult RemoteClient::exportTrajectoryEuRoC(const std::filesystem::path& path) {
  MapObjectStore* store = storeOf(client_);
  // The gui:: prefix is needed: inside the class the plain name finds this member instead of the
  // free function.
  return store ? gui::exportTrajectoryEuRoC(*store, path) : ExportResult::Failed;
}

ExportResult RemoteClient::exportMapPointCloud(const std::filesystem::path& path) {
  MapObjectStore* store = storeOf(client_);
  return store ? gui::exportMapPointCloud(*store, path) : ExportResult::Failed;
}

std::future<std::shared_ptr<mapping::OccupancyGrid2DRef>> RemoteClient::generateFullComapAsync(
    const LIDAR2DComapGeneratingOptions& options, std::shared_ptr<const std::atomic<bool>> keepRunning) {
  // The task may run after the caller's options are gone, so it works on a copy. Heights that are
  // not marked present are zeroed rather than passed on.
  LIDAR2DComapGeneratingOptions copy = options;
  if (!copy.heightRangePresent) copy.lowerHeight = copy.upperHeight = 0;
  // The task keeps the remote client (and with it the comap manager) alive.
  return std::async(std::launch::async,
                    [client = client_, copy, keepRunning]() -> std::shared_ptr<mapping::OccupancyGrid2DRef> {
                      DataProvider* provider = client ? client->getDataProvider() : nullptr;
                      LIDAR2DComapManager* comap = provider ? provider->getComapManager() : nullptr;
                      if (!comap) return nullptr;
                      // The lambda holds the shared pointer, so the flag outlives this raw use of
                      // it; without a flag the call gets null.
                      return comap->generateFullComap(copy, true, 30000, keepRunning.get());
                    });
}

ExportResult RemoteClient::saveComapImage(const std::filesystem::path& path, mapping::OccupancyGrid2DRef* grid,
                                          int format) {
  return gui::saveComapImage(path, grid, format);
}

void RemoteClient::onStereoImages(uint64_t timestamp, const cv::Mat& first, const cv::Mat& second) {
  DataRecorder* recorder = recorder_.get();
  if (!recorder || !recorder->isRecording()) return;
  // Both images carry the same timestamp, which keeps the pair together across the two streams.
  recorder->pushImage(0, 0, first, timestamp);
  recorder->pushImage(0, 1, second, timestamp);
}

void RemoteClient::onRawIMU(uint64_t timestamp, const slam::event::remote::RemoteRawIMUMsgPayload& sample) {
  DataRecorder* recorder = recorder_.get();
  if (!recorder || !recorder->isRecording()) return;
  drv::IMU6oFData record;
  // The copy skips the first 4 bytes and fills the whole sample array. If either size changes, the
  // build stops here instead of the copy reading past the payload or leaving part of it out.
  static_assert(sizeof(sample) == 4 + sizeof(record.sample));
  std::memcpy(record.sample, reinterpret_cast<const unsigned char*>(&sample) + 4, sizeof(record.sample));
  recorder->pushIMU(sample.imuId, record, timestamp);
}

}  // namespace qz::varnelcore::tools::remote::gui

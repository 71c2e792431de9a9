#include "gui/client/RemoteClient.h"

#include "mapping/comap/LIDAR2DComapManager.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/provider/DataProvider.h"

namespace qz::varnelcore::tools::remote::gui {

std::shared_ptr<RemoteClient> RemoteClient::create() {
  std::shared_ptr<RemoteClient> self(new RemoteClient());
  try {
    // The remote client builds the data provider and the controller; the
    // controller's discovery thread starts here (unless scouting is off).
    self->client_ = std::make_shared<VarnelRemoteClientImpl>(self.get());
  } catch (const std::exception&) {
    return nullptr;
  }
  self->client_->getController()->enableMapFetch();
  self->client_->getController()->setLidarFrameFetchEnabled(true);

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

void RemoteClient::releaseClient() { client_.reset(); }

RemoteClient::~RemoteClient() {
  releaseRecorder();
  releaseClient();
}

}  // namespace qz::varnelcore::tools::remote::gui

#include "gui/client/RemoteClient.h"

namespace qz::varnelcore::tools::remote::gui {

std::shared_ptr<RemoteClient> RemoteClient::create() {
  std::shared_ptr<RemoteClient> self(new RemoteClient());
  // SEAM: here the dataset recorder and the remote client get built, map and
  // LIDAR-frame fetching switched on and the 2D map preview started.
  self->client_ = std::make_shared<RemoteClientCore>();
  return self;
}

RemoteClient::~RemoteClient() {
  releaseRecorder();
  releaseClient();
}

}  // namespace qz::varnelcore::tools::remote::gui

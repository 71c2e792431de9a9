#pragma once
// The application's one client object: owns the remote client (device
// connection, data provider, controller), is its listener, and will own the
// dataset recorder and offer the exports the GUI windows trigger.

#include <memory>

#include "remote/client/VarnelRemoteClientListener.h"

namespace qz::varnelcore::tools::remote {
class VarnelRemoteClientImpl;
}

namespace qz::varnelcore::tools::remote::gui {

class RemoteClient : public VarnelRemoteClientListener {
 public:
  // Builds the client and its remote client, switches map and LIDAR-frame
  // fetching on and starts the 2D map preview; empty when that cannot be made.
  static std::shared_ptr<RemoteClient> create();

  ~RemoteClient() override;
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  std::shared_ptr<VarnelRemoteClientImpl> getClient() const { return client_; }
  bool hasClient() const { return client_ != nullptr; }

  // Shutdown order of the entry: the remote client first (it disconnects),
  // then the recorder. The object itself lives on.
  void releaseClient();
  // The dataset recorder is not built yet; nothing to release.
  void releaseRecorder() {}

 private:
  RemoteClient() = default;
  std::shared_ptr<VarnelRemoteClientImpl> client_;
};

}  // namespace qz::varnelcore::tools::remote::gui

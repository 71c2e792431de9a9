#pragma once
// The application's one client object: owns the remote client (device
// connection, data provider, controller) and the dataset recorder, and offers
// the exports the GUI windows trigger.

#include <memory>

namespace qz::varnelcore::tools::remote::gui {

// SEAM: the remote client core is not part of the build yet. Until it lands,
// RemoteClient holds this empty stand-in so that application init succeeds
// and the window runs without a device. Replace it with the remote client
// (its connection, data provider and controller) and drop this type.
struct RemoteClientCore {};

class RemoteClient {
 public:
  // Builds the client and its remote client; empty when that cannot be made.
  static std::shared_ptr<RemoteClient> create();

  ~RemoteClient();
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  std::shared_ptr<RemoteClientCore> getClient() const { return client_; }
  bool hasClient() const { return client_ != nullptr; }

  // Shutdown order of the entry: the remote client first (it disconnects),
  // then the recorder. The object itself lives on.
  void releaseClient() { client_.reset(); }
  void releaseRecorder() {}

 private:
  RemoteClient() = default;
  std::shared_ptr<RemoteClientCore> client_;
};

}  // namespace qz::varnelcore::tools::remote::gui

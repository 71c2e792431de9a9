#pragma once
// The command side of the remote client: discovery, the connection to one
// device, subscription and fetch switches, and asynchronous device commands.
//
//   Controller* c = client->getController();
//   c->connect({{"tcp", "127.0.0.1", 7447}});            // blocks up to ~5 s (calibration query)
//   auto f = c->postAsyncCommand(0x1001, nullptr);      // never blocks
//   std::shared_ptr<AsyncCommandResp> r = f.get();      // r->resultCode: 0 ok, 1 no reply, 4 not connected, 6 cancelled
//   c->disconnect();
#include "remote/connection/ServerEndpoint.h"
#include "remote/controller/AsyncCommand.h"
#include "zenoh/OpenFailure.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qz::varnelcore::slam::storage {
class StreamingMapStorageRemoteController;
}

namespace qz::varnelcore::tools::remote {

class Controller {
public:
    virtual bool isConnected() = 0;
    // Disconnects a live connection first. False when the session cannot be
    // opened or the device does not answer the calibration query.
    virtual bool connect(const std::vector<ServerEndpoint>& endpoints) = 0;
    // Answers every queued command with code 6, except those that must still
    // reach the device (CommandOptions::sendOnStop).
    virtual void cancelPendingCommands() = 0;
    virtual void disconnect() = 0;
    // Drops (true) or declares again (false) "input/raw_imu" and "input/lidar_scan_data"; only while connected.
    virtual void setHighRateEventsDisabled(bool disabled) = 0;
    virtual void setLidarFrameFetchEnabled(bool enabled) = 0;
    // Empty while not connected.
    virtual std::optional<std::vector<ServerEndpoint>> getConnectedEndpoints() = 0;
    // Copies the devices found by scouting; the generation grows with every scouting pass.
    virtual uint64_t getDiscoveredServers(DiscoveredServers& out) = 0;
    virtual uint64_t reservedQuery() = 0;
    virtual void notifyHook(uint32_t code, uint32_t value) = 0;
    virtual void reservedHook() = 0;
    // The camera stream "input/stereo_cam"; a failed declaration throws.
    virtual void startRawDataSubscription() = 0;
    virtual void stopRawDataSubscription() = 0;
    virtual bool isRawDataSubscribed() = 0;
    // Both return the previous setting.
    virtual bool disableMapFetch() = 0;
    virtual bool enableMapFetch() = 0;
    virtual bool isMapFetchEnabled() = 0;
    virtual bool isLidarFrameFetchEnabled() = 0;
    // Returns at once; parameters may be null.
    virtual std::future<std::shared_ptr<AsyncCommandResp>> postAsyncCommand(uint64_t commandId,
                                                                            const std::vector<uint8_t>* parameters) = 0;
    // Never null.
    virtual slam::storage::StreamingMapStorageRemoteController* getMapStorageController() = 0;
    virtual ~Controller() = default;

    // A connection whose session ends by itself (device gone, link dropped,
    // lease expired) is re-established in the background until it succeeds
    // or the user disconnects or connects elsewhere; meanwhile isConnected()
    // is false. Counted from construction, so a UI compares them with what
    // it saw last and misses no event between two looks; both counts are
    // one snapshot (a reconnect is never seen without its loss).
    struct LinkEvents {
        uint64_t lost = 0;      // sessions that ended by themselves
        uint64_t restored = 0;  // reconnects that succeeded
    };
    virtual LinkEvents linkEvents() { return {}; }
    virtual bool isReconnecting() { return false; }
    // True while a connect runs. isConnected() reads true already while the
    // device's first answer is awaited (commands posted then are queued), so
    // a UI that tells the user "connected" asks this too.
    virtual bool isConnecting() { return false; }
    // Why the last connect or reconnect attempt failed or the session ended;
    // empty when nothing failed yet.
    virtual std::string lastConnectionError() { return {}; }
    // The same as a kind a user can be told (None when the last attempt
    // succeeded, was cancelled, or the session ended by itself).
    using ConnectFailure = zenoh::OpenFailure;
    virtual ConnectFailure lastConnectFailure() { return ConnectFailure::None; }

    // connect, given up (false) soon after `cancelled` turns true: it is
    // polled all the while, in the TCP connect, the session handshake and
    // while the calibration reply is awaited. An owner that must end before
    // the connect does (a window at shutdown) cancels it this way.
    using CancelCheck = std::function<bool()>;
    virtual bool connectUnlessCancelled(const std::vector<ServerEndpoint>& endpoints, const CancelCheck& cancelled) {
        if (cancelled && cancelled()) return false;
        return connect(endpoints);
    }
    // postAsyncCommand with the options of AsyncCommand.h (withdrawn at its
    // turn, sent also when the controller stops, the begin and the end of a
    // device map session). A controller without a command worker of its own
    // ignores them.
    virtual std::future<std::shared_ptr<AsyncCommandResp>> postAsyncCommandWith(uint64_t commandId,
                                                                                const std::vector<uint8_t>* parameters,
                                                                                CommandOptions options) {
        (void)options;
        return postAsyncCommand(commandId, parameters);
    }
    // False when device discovery does not run (switched off), so that a UI
    // does not wait for devices that will never be listed.
    virtual bool isDiscoveryEnabled() { return true; }
    // The program's file of open device map sessions (SessionLedgerFile.h):
    // read on a thread of its own, at once and at each connect: the sessions
    // that copies of the program which have ended left in it are taken over
    // and ended at the first connect to their device (at once when it is
    // connected); written there as sessions open and end from now on.
    // Returns at once. Without it, nothing is kept past the controller's life.
    virtual void keepOpenSessionsIn(const std::filesystem::path& file) { (void)file; }
    // Waits until a try to bring every change of the open sessions made so
    // far to that file has ended (written or not), or `stop` (polled) says
    // so. At once without such a file.
    virtual void awaitOpenSessionsKept(const CancelCheck& stop) { (void)stop; }
};

}  // namespace qz::varnelcore::tools::remote

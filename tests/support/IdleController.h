#pragma once
// A controller with no device behind it, for tests that need one to hand to
// the code under test: every switch does nothing, every query answers "none"
// and commands are answered "not connected". Tests override what they record.
#include "remote/controller/AsyncCommand.h"
#include "remote/controller/Controller.h"

namespace varnel::test {

class IdleController : public qz::varnelcore::tools::remote::Controller {
public:
    using ServerEndpoint = qz::varnelcore::tools::remote::ServerEndpoint;
    using DiscoveredServers = qz::varnelcore::tools::remote::DiscoveredServers;
    using AsyncCommandResp = qz::varnelcore::tools::remote::AsyncCommandResp;

    // A test that shows what a connected device's state looks like sets it.
    bool connected = false;
    bool isConnected() override { return connected; }
    bool connect(const std::vector<ServerEndpoint>&) override { return false; }
    void cancelPendingCommands() override {}
    void disconnect() override {}
    void setHighRateEventsDisabled(bool) override {}
    void setLidarFrameFetchEnabled(bool) override {}
    std::optional<std::vector<ServerEndpoint>> getConnectedEndpoints() override { return std::nullopt; }
    uint64_t getDiscoveredServers(DiscoveredServers&) override { return 0; }
    uint64_t reservedQuery() override { return 0; }
    void notifyHook(uint32_t, uint32_t) override {}
    void reservedHook() override {}
    void startRawDataSubscription() override {}
    void stopRawDataSubscription() override {}
    bool isRawDataSubscribed() override { return false; }
    bool disableMapFetch() override { return false; }
    bool enableMapFetch() override { return false; }
    bool isMapFetchEnabled() override { return false; }
    bool isLidarFrameFetchEnabled() override { return false; }
    std::future<std::shared_ptr<AsyncCommandResp>> postAsyncCommand(uint64_t id, const std::vector<uint8_t>*) override {
        return qz::varnelcore::tools::remote::readyCommandResult(
            id, qz::varnelcore::tools::remote::command_result::kNotConnected);
    }
    qz::varnelcore::slam::storage::StreamingMapStorageRemoteController* getMapStorageController() override {
        return nullptr;
    }
};

}  // namespace varnel::test

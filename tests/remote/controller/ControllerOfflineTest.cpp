// What the controller and the client do without a device: immediate answers,
// flags, a refused connect, the discovery loop and the null listener.
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/DiscoveryLoop.h"
#include "remote/controller/StdControllerImpl.h"
#include "remote/provider/DataProviderInner.h"
#include "tests/support/LoopbackPorts.h"
#include "zenoh/Scouting.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qz::varnelcore::tools::remote;
using namespace std::chrono_literals;

namespace {

// A loopback port that nobody listens on.
uint16_t closedPort() {
    return uint16_t(varnel::testing::closedLoopbackPort());
}

}  // namespace

// A controller that was never connected must still answer its calls without blocking, keep its
// local switches and accept a disconnect.
TEST(ControllerOffline, AnswersAtOnceAndKeepsItsFlags) {
    VarnelRemoteClientImpl client(nullptr);
    Controller* c = client.getController();
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isConnected());

    const std::vector<uint8_t> params{1, 2, 3};
    auto f = c->postAsyncCommand(0x1001, &params);
    // A zero wait only looks at the future, so an answer that needed a device fails here instead
    // of blocking in get().
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
    auto r = f.get();
    EXPECT_EQ(r->commandId, 0x1001u);
    EXPECT_EQ(r->resultCode, command_result::kNotConnected);
    EXPECT_TRUE(r->payload.empty());

    EXPECT_FALSE(c->getConnectedEndpoints().has_value());
    EXPECT_FALSE(c->isMapFetchEnabled());
    // The return value is the state before the call: the first enable finds the fetch off and
    // gives false, the second finds it on and gives true, and so does the disable.
    EXPECT_FALSE(c->enableMapFetch());
    EXPECT_TRUE(c->enableMapFetch());
    EXPECT_TRUE(c->disableMapFetch());
    EXPECT_FALSE(c->isMapFetchEnabled());
    // Unlike the map fetch, the lidar frame fetch starts switched on.
    EXPECT_TRUE(c->isLidarFrameFetchEnabled());
    c->setLidarFrameFetchEnabled(false);
    EXPECT_FALSE(c->isLidarFrameFetchEnabled());

    // Starting without a connection does not mark the data as subscribed, and the stop that
    // follows must cope with nothing running.
    c->startRawDataSubscription();
    EXPECT_FALSE(c->isRawDataSubscribed());
    c->stopRawDataSubscription();
    c->setHighRateEventsDisabled(true);
    c->cancelPendingCommands();
    c->disconnect();
    // Repeating the disconnect must be harmless, even with no connection to close.
    c->disconnect();
    EXPECT_EQ(c->reservedQuery(), 0u);
    // The storage controller exists before any connection; only its session is inactive.
    EXPECT_NE(c->getMapStorageController(), nullptr);
    EXPECT_FALSE(c->getMapStorageController()->isSessionActive());
}

TEST(ControllerOffline, ConnectToNothingFails) {
    VarnelRemoteClientImpl client(nullptr);
    Controller* c = client.getController();
    // An empty endpoint list counts as a failed connect.
    EXPECT_FALSE(c->connect({}));
    EXPECT_FALSE(c->connect({{"tcp", "127.0.0.1", closedPort()}}));
    // The failed attempts must leave no trace: no endpoints are kept, and commands are still
    // refused at once.
    EXPECT_FALSE(c->isConnected());
    EXPECT_FALSE(c->getConnectedEndpoints().has_value());
    // A command without parameters passes null.
    EXPECT_EQ(c->postAsyncCommand(7, nullptr).get()->resultCode, command_result::kNotConnected);
}

TEST(ControllerOffline, NoDiscoveryWhenScoutingIsOff) {
    if (!qz::varnelcore::zenoh::scoutingDisabled()) GTEST_SKIP() << "runs with VARNEL_SCOUTING=off";
    VarnelRemoteClientImpl client(nullptr);
    auto* c = static_cast<StdControllerImpl*>(client.getController());
    EXPECT_FALSE(c->isDiscoveryRunning());
    DiscoveredServers servers;
    // A stale entry goes in first, to show that the call empties the map even when it has no
    // result to give.
    servers[ServerKey{}] = {};
    EXPECT_EQ(c->getDiscoveredServers(servers), 0u);
    EXPECT_TRUE(servers.empty());
}

// Without a listener of its own the client hands the NullListener to its
// provider; the provider's writers call it and still keep what they were given.
TEST(ClientFacade, NullListenerTakesEveryCallback) {
    VarnelRemoteClientImpl client(nullptr);
    VarnelRemoteClientListener* l = client.getListener();
    ASSERT_EQ(l, NullListener::instance());
    auto* provider = dynamic_cast<DataProviderInner*>(client.getDataProvider());
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->getListener(), l);

    datatype::ImuHistoryRecord imu{};
    imu.header.timestamp = 11;
    provider->pushRawImu(imu);
    auto scan = std::make_shared<datatype::SingleLayerLidarScanInfo>();
    scan->timestamp = 12;
    provider->pushLidarScan(scan);
    // The different fill values, 7 and 9, would reveal swapped sides.
    provider->putStereoImages(13, cv::Mat(2, 3, CV_8UC1, cv::Scalar(7)), cv::Mat(2, 3, CV_8UC1, cv::Scalar(9)));

    std::vector<datatype::ImuHistoryRecord> history;
    provider->getIMUHistory(&history);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].header.timestamp, 11u);
    std::shared_ptr<datatype::SingleLayerLidarScanInfo> latest;
    double pose[6] = {};
    provider->getLidarScan(latest, pose, true);
    // Compares pointers: the provider hands back the very scan it was given, not a copy.
    EXPECT_EQ(latest, scan);
    cv::Mat left, right;
    bool fresh = false;
    ASSERT_TRUE(provider->takeStereoImages(left, right, fresh));
    EXPECT_TRUE(fresh);
    EXPECT_EQ(left.at<uint8_t>(1, 2), 7);
    EXPECT_EQ(right.at<uint8_t>(1, 2), 9);

    // Declared before the client, so it is destroyed after the client that holds its address.
    VarnelRemoteClientListener own;
    VarnelRemoteClientImpl withListener(&own);
    EXPECT_EQ(withListener.getListener(), &own);
}

TEST(DiscoveryLoop, PublishesEverySuccessfulPassAndKeepsTheLastResult) {
    std::atomic<int> calls{0};
    DiscoveryLoop loop(
        [&](DiscoveredServers& out) {
            // Counts from 1, so the odd passes succeed and the even ones fail.
            const int n = ++calls;
            if (n % 2 == 0) return false;  // every second pass fails
            ServerKey key{};
            // The pass number in the key shows later which pass a result came from.
            key[0] = static_cast<uint8_t>(n);
            out[key] = {{"tcp", "127.0.0.1", 7447}};
            return true;
        },
        5ms);
    DiscoveredServers servers;
    // Generation 0 means that no pass has succeeded yet.
    EXPECT_EQ(loop.get(servers), 0u);
    loop.start();
    // The deadline turns a loop that stalls into a failed check instead of a hang.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (calls < 6 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    // Stopped before the count is read; otherwise another pass could slip in between reading calls
    // and reading the generation.
    loop.stop();
    const int made = calls.load();
    const uint64_t generation = loop.get(servers);
    // Only successful passes raise the generation: after 6 passes, 1, 3 and 5 succeeded, giving (6
    // + 1) / 2 = 3; after 7 it is 4.
    EXPECT_EQ(generation, static_cast<uint64_t>((made + 1) / 2));
    ASSERT_EQ(servers.size(), 1u);  // replaced, not merged
    // The last odd pass: 5 after 6 passes, 7 after 7.
    const int lastGood = made % 2 ? made : made - 1;
    EXPECT_EQ(servers.begin()->first[0], lastGood);
}

TEST(DiscoveryLoop, StopWakesThePauseAtOnce) {
    std::atomic<int> calls{0};
    auto loop = std::make_unique<DiscoveryLoop>(
        [&](DiscoveredServers&) {
            ++calls;
            return true;
        },
        std::chrono::milliseconds(60000));
    loop->start();
    // Gives the thread time to enter its pause, which comes before the first pass; that is why no
    // call is expected at the end.
    std::this_thread::sleep_for(20ms);
    const auto t0 = std::chrono::steady_clock::now();
    loop.reset();  // destruction stops it
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // far below the 60 s pause
    EXPECT_EQ(calls, 0);
}

TEST(DiscoveryLoop, StopEndsAScanThatPollsTheStopRequest) {
    // The scan stands in for a scouting pass that polls for cancellation.
    std::atomic<bool> scanning{false};
    // The scan needs the loop's address before the loop exists, so it is filled in after
    // construction and before start(). The unique_ptr would not serve, as reset() clears it before
    // the destructor runs, while the scan is still polling.
    DiscoveryLoop* self = nullptr;
    auto polling = std::make_unique<DiscoveryLoop>(
        [&](DiscoveredServers&) {
            scanning = true;
            // Bounds the pass, so a stop request that never arrives shows as a failed time check
            // rather than a hang.
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!self->stopRequested() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
            return true;
        },
        0ms);
    self = polling.get();
    polling->start();
    while (!scanning) std::this_thread::sleep_for(1ms);
    const auto t0 = std::chrono::steady_clock::now();
    // The destructor has to request the stop and then wait for the scan, which still reads the
    // loop through self.
    polling.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // far below the 60 s pass
}

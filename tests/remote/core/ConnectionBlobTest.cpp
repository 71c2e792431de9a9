// ConnectionBlob over real loopback sessions against our acceptor.
#include "DeviceMessages.h"
#include "remote/connection/ConnectionBlob.h"
#include "remote/controller/DeviceCommand.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/SessionEndPause.h"
#include "zenoh/Session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::slam::event::remote;
using coretest::FakeDevice;
using coretest::eventually;
using Clock = std::chrono::steady_clock;

namespace {

// Waits that end at once unless something is wrong: long, so that a loaded
// machine never reaches them.
constexpr std::chrono::seconds kFaultWait{20};

std::shared_ptr<ConnectionBlob> connectTo(const FakeDevice& dev) {
    // The device listens, so only a fault takes long; the product's 3 s
    // connect limit is no bound for a loaded machine.
    return ConnectionBlob::create({{"tcp", "127.0.0.1", dev.port()}}, nullptr, kFaultWait);
}

std::vector<uint8_t> statusMessage(uint32_t code) {
    return wiretest::message(msgtype::kSystemEvent, coretest::systemEventBody(code, 0, {}));
}

uint16_t closedPort() { return uint16_t(varnel::testing::closedLoopbackPort()); }

}  // namespace

TEST(ConnectionBlob, CreateFailsWithoutDevice) {
    EXPECT_EQ(ConnectionBlob::create({{"tcp", "127.0.0.1", closedPort()}}), nullptr);
    EXPECT_EQ(ConnectionBlob::create({}), nullptr);
}

// The endpoint list is typed, not a text buffer: more than 67 endpoints work.
TEST(ConnectionBlob, ManyEndpointsTriedInOrder) {
    FakeDevice dev;
    std::vector<ServerEndpoint> endpoints(99, ServerEndpoint{"tcp", "127.0.0.1", closedPort()});
    endpoints.push_back({"tcp", "127.0.0.1", dev.port()});
    auto blob = ConnectionBlob::create(endpoints);
    ASSERT_NE(blob, nullptr);
    EXPECT_TRUE(blob->isOpen());
}

TEST(ConnectionBlob, SubscriptionsDeliverAcceptedSamplesOnly) {
    FakeDevice dev;
    auto blob = connectTo(dev);
    ASSERT_NE(blob, nullptr);
    std::atomic<int> calls{0};
    std::atomic<uint64_t> lastSize{0};
    auto cb = [&](const RemoteMessage<RemoteSystemEventMsgPayload>& m, uint64_t bodySize) {
        lastSize = bodySize;
        if (m.body()[0] == 99) throw std::runtime_error("absorbed");
        ++calls;
    };
    // Registering the same topic twice gives two callbacks per sample.
    ASSERT_TRUE(blob->registerSubscriber<RemoteSystemEventMsgPayload>("vslam/status", cb));
    ASSERT_TRUE(blob->registerSubscriber<RemoteSystemEventMsgPayload>("vslam/status", cb));
    ASSERT_TRUE(blob->registerSubscriber<RemoteSystemEventMsgPayload>("vslam/other", cb));
    ASSERT_TRUE(dev.waitForSubscribers("vslam/status", 1));

    dev.publish("vslam/status", wiretest::message(msgtype::kRawImu, std::vector<uint8_t>(44)));  // wrong type
    dev.publish("vslam/status", wiretest::message(msgtype::kSystemEvent, {1, 2}));               // too short
    dev.publish("vslam/status", statusMessage(99));                                             // callback throws
    dev.publish("vslam/status", statusMessage(7));
    ASSERT_TRUE(eventually([&] { return calls == 2; }));
    EXPECT_EQ(lastSize, 6u);

    blob->unsubscribe("vslam/status");
    EXPECT_EQ(blob->subscriptionCount("vslam/status"), 0u);
    EXPECT_EQ(blob->subscriptionCount(), 1u);
    dev.publish("vslam/status", statusMessage(7));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 2);
    blob->unsubscribeAll();
    EXPECT_EQ(blob->subscriptionCount(), 0u);
}

TEST(ConnectionBlob, QuerySendsParametersAndLastReplyDecides) {
    FakeDevice dev;
    const auto good = wiretest::message(msgtype::kCommandResponse, std::vector<uint8_t>(24, 0));
    const auto bad = wiretest::message(msgtype::kCommandResponse, std::vector<uint8_t>(3, 0));
    dev.answer("query/good", [&](const FakeDevice::Query&) { return std::vector<std::vector<uint8_t>>{bad, good}; });
    dev.answer("query/bad_last", [&](const FakeDevice::Query&) { return std::vector<std::vector<uint8_t>>{good, bad}; });
    dev.answer("query/none", [&](const FakeDevice::Query&) { return std::vector<std::vector<uint8_t>>{}; });
    auto blob = connectTo(dev);
    ASSERT_NE(blob, nullptr);

    QueryAttachment params;
    params.setLE<uint64_t>("command", 0x1006);
    params.set("command_param", {1, 2, 3});
    int calls = 0;
    auto count = [&](const RemoteMessage<RemoteQueryCommandResponsePayload>&, uint64_t bodySize) {
        ++calls;
        return bodySize == 24;
    };
    EXPECT_TRUE(blob->performQuery<RemoteQueryCommandResponsePayload>("query/good", params, count, 2000));
    EXPECT_EQ(calls, 1);  // the short reply never reaches the callback
    auto queries = dev.takeQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].params.at("command"), (std::vector<uint8_t>{0x06, 0x10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(queries[0].params.at("command_param"), (std::vector<uint8_t>{1, 2, 3}));

    EXPECT_FALSE(blob->performQuery<RemoteQueryCommandResponsePayload>("query/bad_last", {}, count, 2000));

    // An empty answer is complete (not lost): no reply gives false.
    auto outcome = blob->runQuery<RemoteQueryCommandResponsePayload>("query/none", {}, count, 2000);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_TRUE(outcome.sent);
    EXPECT_FALSE(outcome.lost);
    EXPECT_EQ(outcome.replies, 0u);
}

TEST(ConnectionBlob, SilentDeviceEndsQueryAtItsTimeout) {
    FakeDevice dev;
    dev.silence("query/silent");
    auto blob = connectTo(dev);
    ASSERT_NE(blob, nullptr);
    const auto start = Clock::now();
    auto outcome = blob->runQuery<RemoteMessageCombinedDesc>(
        "query/silent", {}, [](const RemoteMessage<RemoteMessageCombinedDesc>&, uint64_t) { return true; }, 300);
    // In milliseconds: a failure says how long it took (durations print as bytes).
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_FALSE(outcome.accepted);
    EXPECT_TRUE(outcome.lost) << "sent " << outcome.sent << ", " << outcome.replies << " replies, " << took << " ms";
    EXPECT_GE(took, 290);
    // A time-out left out waits the session's default time-out (or forever),
    // never less: only that fault reaches this bound, no loaded machine.
    EXPECT_LT(took, qz::varnelcore::zenoh::GetOptions{}.timeout.count());
}

TEST(ConnectionBlob, QueryOnClosedSessionIsLostOrNotSent) {
    FakeDevice dev;
    auto blob = connectTo(dev);
    ASSERT_NE(blob, nullptr);
    ASSERT_TRUE(dev.acceptor->waitForSessions(1, kFaultWait));
    dev.acceptor->closeSessions(true);
    ASSERT_TRUE(eventually([&] { return !blob->isOpen(); }));
    const auto start = Clock::now();
    const std::chrono::milliseconds timeout = kFaultWait;
    auto outcome = blob->runQuery<RemoteMessageCombinedDesc>(
        "query/x", {}, [](const RemoteMessage<RemoteMessageCombinedDesc>&, uint64_t) { return true; },
        unsigned(timeout.count()));
    EXPECT_FALSE(outcome.accepted);
    EXPECT_TRUE(!outcome.sent || outcome.lost);
    EXPECT_LT(Clock::now() - start, timeout);  // ends at once, not at its time-out
    EXPECT_THROW(blob->registerSubscriber<RemoteSystemEventMsgPayload>(
                     "vslam/status", [](const RemoteMessage<RemoteSystemEventMsgPayload>&, uint64_t) {}),
                 std::runtime_error);
}

// Between the drop of its pending queries and its reading as closed, an
// ending session already counts as gone: the held query was lost (its ids
// are fetched again), a command finds no connection.
TEST(ConnectionBlob, WhileTheSessionEndsQueriesAreLostAndCommandsNotConnected) {
    FakeDevice dev;
    dev.silence("query/held");
    auto blob = connectTo(dev);
    ASSERT_NE(blob, nullptr);
    varnel::testing::SessionEndPause pause(varnel::testing::SessionEndPause::Step::AfterDropping);
    auto held = std::async(std::launch::async, [&] {
        return blob->runQuery<RemoteMessageCombinedDesc>(
            "query/held", {}, [](const RemoteMessage<RemoteMessageCombinedDesc>&, uint64_t) { return true; }, 20000);
    });
    ASSERT_TRUE(eventually([&] { return dev.countQueries("query/held") == 1; }));
    dev.acceptor->closeSessions(false);
    ASSERT_TRUE(pause.waitReached(kFaultWait));
    ASSERT_EQ(held.wait_for(kFaultWait), std::future_status::ready);
    const QueryOutcome outcome = held.get();
    EXPECT_TRUE(outcome.sent);
    EXPECT_TRUE(outcome.lost);
    EXPECT_EQ(sendDeviceCommand(blob.get(), 0x1006, {})->resultCode, command_result::kNotConnected);
    pause.release();
    EXPECT_TRUE(eventually([&] { return !blob->isOpen(); }));
}

// The subscription list is changed from several threads at once (status
// thread, UI thread) while samples arrive.
TEST(ConnectionBlob, ConcurrentSubscriptionChanges) {
    FakeDevice dev;
    auto blob = connectTo(dev);
    ASSERT_NE(blob, nullptr);
    std::atomic<int> samples{0};
    auto cb = [&](const RemoteMessage<RemoteSystemEventMsgPayload>&, uint64_t) { ++samples; };
    ASSERT_TRUE(blob->registerSubscriber<RemoteSystemEventMsgPayload>("vslam/status", cb));
    ASSERT_TRUE(dev.waitForSubscribers("vslam/status", 1));
    std::atomic<bool> stop{false};
    // Publishes at least until one sample arrived: on a loaded machine the
    // toggling threads may be done before this one has run at all.
    const auto giveUp = std::chrono::steady_clock::now() + kFaultWait;
    std::thread publisher([&] {
        while (!stop || (samples == 0 && std::chrono::steady_clock::now() < giveUp)) {
            dev.publish("vslam/status", statusMessage(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto toggle = [&](const char* topic) {
        for (int i = 0; i < 50; ++i) {
            blob->registerSubscriber<RemoteSystemEventMsgPayload>(topic, cb);
            blob->unsubscribe(topic);
        }
    };
    std::thread a(toggle, "input/stereo_cam");
    std::thread b(toggle, "input/raw_imu");
    a.join();
    b.join();
    stop = true;
    publisher.join();
    EXPECT_EQ(blob->subscriptionCount(), 1u);
    EXPECT_EQ(blob->subscriptionCount("vslam/status"), 1u);
    EXPECT_GT(samples, 0);
}

// The running device with a client that stops reading, and with messages over
// the device's size bound: the other clients are served throughout.
#include "tests/support/StuckZenohPeer.h"
#include "tests/tools/SimClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zenoh/Codec.h"
#include "zenoh/Transport.h"

using namespace qz::varnelcore;
using namespace qz::varnelcore::tools::devicesim;
using namespace qz::varnelcore::tools::devicesim::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DeviceSimStalledClient, OthersGetFramesAndAnswersWhileItIsStuckAndItIsClosedAfterItsLease) {
    DeviceSimOptions o;
    o.port = 0;
    o.frameRateHz = 30;
    std::string err;
    auto sim = DeviceSim::start(o, &err);
    ASSERT_TRUE(sim) << err;

    // Everything the device sends, images included, and never read.
    zt::StuckZenohPeer stuck(sim->port(), "**", 1000);
    ASSERT_TRUE(stuck.ok());
    ASSERT_TRUE(sim->waitForSubscribers("vslam/tracked_frame", 1, 5s));
    std::this_thread::sleep_for(1s);  // its socket buffers fill meanwhile

    SimClient client(sim->locator());
    ASSERT_TRUE(client.session) << client.error;
    auto frames = client.subscribe("vslam/tracked_frame");
    ASSERT_TRUE(sim->waitForSubscribers("vslam/tracked_frame", 2, 5s));
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QueryResult r = client.query("query/vslam/global_map_info", {}, 5s);
        EXPECT_EQ(r.replies.size(), 1u);
        std::this_thread::sleep_for(300ms);
    }
    // At least half the device's rate over two seconds.
    ASSERT_TRUE(frames->waitFor(30, 2s + 5s - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)));

    const auto until = Clock::now() + 30s;
    while (sim->sessionCount() > 1 && Clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sim->sessionCount(), 1u) << "the stuck session was not closed";
    EXPECT_TRUE(client.session->isOpen());
    EXPECT_EQ(client.query("query/vslam/global_map_info").replies.size(), 1u);
}

// A message over the 64 MiB bound is dropped by the device without holding
// it all; the session goes on.
TEST(DeviceSimStalledClient, AMessageOverTheSizeBoundIsDroppedAndTheSessionGoesOn) {
    DeviceSimOptions o = staticMaps(1, 2, 10);
    o.port = 0;
    o.realtime = false;
    std::string err;
    auto sim = DeviceSim::start(o, &err);
    ASSERT_TRUE(sim) << err;
    SimClient client(sim->locator());
    ASSERT_TRUE(client.session) << client.error;
    // The device answers this query whatever its payload, once it has it.
    EXPECT_EQ(client.query("query/vslam/global_map_info", {}, 1s, Bytes((64u << 20) + 1, 0x11)).replies.size(), 0u);
    EXPECT_TRUE(client.session->isOpen());
    EXPECT_EQ(client.query("query/vslam/global_map_info", {}, 5s, Bytes(1 << 20, 0x11)).replies.size(), 1u);
}

// Clients that vanish in the middle of a fragment train leave nothing behind
// that stops the device from serving the next one.
TEST(DeviceSimStalledClient, HundredClientsCutMidFragmentLeaveTheDeviceServing) {
    DeviceSimOptions o = staticMaps(1, 2, 10);
    o.port = 0;
    o.realtime = false;
    std::string err;
    auto sim = DeviceSim::start(o, &err);
    ASSERT_TRUE(sim) << err;
    std::atomic<int> cut{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                auto stream = zenoh::TcpStream::connect("127.0.0.1", sim->port(), 5s, nullptr);
                if (!stream) continue;
                zenoh::HandshakeOptions ho;
                ho.zid = zenoh::ZenohId::random();
                auto params = zenoh::connectHandshake(*stream, ho, nullptr);
                if (!params) continue;
                zenoh::Bytes body;
                zenoh::Writer w(body);
                zenoh::encodeFragmentHeader(w, true, true, params->txInitialSn, true);
                body.resize(body.size() + 60000, 0x42);  // the start of a much longer message
                if (stream->writeBatch(body)) ++cut;
            }  // the stream closes here
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_GE(cut.load(), 90);  // a handshake may time out on a very slow machine; most get through
    SimClient client(sim->locator());
    ASSERT_TRUE(client.session) << client.error;
    EXPECT_EQ(client.query("query/vslam/global_map_info").replies.size(), 1u);
    const auto until = Clock::now() + 30s;
    while (sim->sessionCount() > 1 && Clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sim->sessionCount(), 1u);
}

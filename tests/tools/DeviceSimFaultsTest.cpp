// Fault injection of the simulated device, the stereo camera topic and the
// realtime clock.
#include "tests/tools/SimClient.h"
#include "tools/devicesim/DeviceSim.h"

#include "remote/protocol/IdSet.h"
#include "remote/protocol/MessageAcceptance.h"
#include "remote/protocol/StereoImageDecoder.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace qz::varnelcore::tools::devicesim;
using namespace qz::varnelcore::tools::devicesim::test;
namespace wire = qz::varnelcore::slam::event::remote;
namespace zenoh = qz::varnelcore::zenoh;
using namespace std::chrono_literals;

namespace {

struct Faults : DeviceFixture {
    void startWithMap(DeviceSimOptions o = {}) {
        o.prebuiltMaps = 1;
        o.prebuiltKeyFrames = 10;
        o.prebuiltMapPoints = 100;
        startSim(o);
    }
};

}  // namespace

TEST_F(Faults, QueryFaultsDelaySilenceBreakOrFailTheAnswer) {
    startWithMap();
    const std::string key = "query/vslam/calib_info";
    auto accepted = [](const QueryResult& r) {
        return r.replies.size() == 1 && wire::acceptCombinedMessage(r.replies[0].data(), r.replies[0].size());
    };
    ASSERT_TRUE(accepted(client->query(key)));

    // A delay far above what a loaded machine adds to an answer.
    sim->setFault(key, Fault::delayBy(3000ms, 1));
    auto r = client->query(key);
    EXPECT_TRUE(accepted(r));
    EXPECT_GE(r.elapsed, 2980ms);
    EXPECT_LT(client->query(key).elapsed, 2000ms);  // the fault applied once

    for (const auto& f : {Fault::malformed(1), Fault::wrongType(1)}) {
        r = client->query(key);
        ASSERT_TRUE(accepted(r));
        sim->setFault(key, f);
        r = client->query(key);
        ASSERT_EQ(r.replies.size(), 1u);
        EXPECT_GE(r.replies[0].size(), 12u);
        EXPECT_FALSE(wire::acceptCombinedMessage(r.replies[0].data(), r.replies[0].size()));
    }
    // A broken single-type reply fails its own type's test too.
    sim->setFault("query/vslam/map_info", Fault::malformed(1));
    r = client->query("query/vslam/map_info", {{"map_id", le32(1)}});
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_FALSE(wire::acceptMessage(r.replies[0].data(), r.replies[0].size(), wire::msgtype::kMapInfo));

    sim->setFault(key, Fault::errorReply(1));
    r = client->query(key);
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(r.errors, 1);

    // Silence: the query runs into its own time-out; clearing the fault
    // releases the held query.
    sim->setFault(key, Fault::silence());
    r = client->query(key, {}, 400ms);
    EXPECT_TRUE(r.replies.empty());
    EXPECT_GE(r.elapsed, 380ms);
    std::thread late([&] {
        std::this_thread::sleep_for(200ms);
        sim->clearFaults();
    });
    r = client->query(key, {}, 5000ms);
    late.join();
    EXPECT_TRUE(r.replies.empty());
    EXPECT_LT(r.elapsed, 3000ms);
    EXPECT_TRUE(accepted(client->query(key)));
    EXPECT_EQ(sim->queryCount(key), 11u);

    // A silenced command is logged but not carried out.
    sim->setFault("query/vslam/command_req", Fault::silence(1));
    EXPECT_TRUE(client->query("query/vslam/command_req", {{"command", le64(0x1001)}}, 300ms).replies.empty());
    ASSERT_EQ(sim->commands().size(), 1u);
    EXPECT_EQ(sim->commands()[0].first, 0x1001u);
    EXPECT_EQ(sim->slamStatusFlags() & kStatusLocalizationMode, 0u);
}

TEST_F(Faults, PublicationFaultsAndDroppedSessions) {
    DeviceSimOptions o;
    o.images = false;
    startWithMap(o);
    auto imu = client->subscribe("input/raw_imu");
    ASSERT_TRUE(sim->waitForSubscribers("input/raw_imu", 1, 2s));
    sim->setFault("input/raw_imu", Fault::silence(100));  // the first half second is not sent
    sim->advance(1.0);
    ASSERT_TRUE(imu->waitFor(101, 2s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(imu->take().size(), 101u);
    sim->setFault("input/raw_imu", Fault::malformed());
    sim->advance(0.1);
    ASSERT_TRUE(imu->waitFor(121, 2s));
    const Bytes last = imu->take().back();
    EXPECT_FALSE(wire::acceptMessage(last.data(), last.size(), wire::msgtype::kRawImu));

    ASSERT_EQ(sim->sessionCount(), 1u);
    sim->dropSessions();
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (client->session->isOpen() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(client->session->isOpen());
    // The device takes new sessions afterwards.
    SimClient again(sim->locator());
    ASSERT_TRUE(again.session) << again.error;
    EXPECT_EQ(again.query("query/vslam/global_map_info").replies.size(), 1u);
}

TEST(DeviceSimCamera, StereoTopicSendsPngPairsOnlyWhileSubscribed) {
    DeviceSimOptions o;
    o.port = 0;
    o.realtime = false;
    auto sim = DeviceSim::start(o);
    ASSERT_TRUE(sim);
    SimClient client(sim->locator());
    ASSERT_TRUE(client.session);
    const uint64_t before = sim->counters().publications;
    sim->advance(0.5);
    auto pairs = client.subscribe("input/stereo_cam");
    ASSERT_TRUE(sim->waitForSubscribers("input/stereo_cam", 1, 2s));
    sim->advance(0.2);
    ASSERT_TRUE(pairs->waitFor(3, 2s));
    EXPECT_GT(sim->counters().publications, before);
    for (const auto& m : pairs->take()) {
        ASSERT_TRUE(wire::acceptMessage(m.data(), m.size(), wire::msgtype::kStereoImage));
        EXPECT_EQ(m[12 + 11], 1);  // encoded
        cv::Mat left, right;
        ASSERT_TRUE(wire::decodeStereoImages(m.data() + 12, m.size() - 12, left, right));
        EXPECT_EQ(left.cols, 320);
        EXPECT_GT(cv::norm(left, right), 0.0);  // the two eyes see different things
    }
}

// The clock moves by itself with the wall clock: never ahead of it, and it
// catches up with it (to within half) each time its thread runs. How far
// behind it is at a given moment depends on when that thread gets to run, so
// the catching up is awaited, within a bound no loaded machine reaches; a
// clock that stands still or runs slow never gets there.
TEST(DeviceSimClock, RealtimeDeviceFollowsTheWallClock) {
    DeviceSimOptions o;
    o.port = 0;
    o.images = false;
    const auto beforeStart = std::chrono::steady_clock::now();
    auto sim = DeviceSim::start(o);
    ASSERT_TRUE(sim);
    const auto wallSeconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - beforeStart).count(); };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    double t = 0, wall = 0;
    for (;;) {
        t = sim->simTime();
        wall = wallSeconds();  // read after the device's time: at least as far on
        ASSERT_LE(t, wall) << "the device's clock ran ahead of the wall clock";
        if (t > 0.2 && t >= wall / 2 && sim->framesPublished() >= 3) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << t << " s of device time in " << wall << " s";
        std::this_thread::sleep_for(5ms);
    }
    sim->advance(10.0);  // jumps ahead
    EXPECT_GT(sim->simTime(), 10.0);
    sim->stop();
}

TEST_F(Faults, HostileParametersGetNothingAndTheDeviceStaysUp) {
    startWithMap();
    const Bytes garbage{0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    IdRangeList repeated(500, IdRange{1, 100});  // the whole map, many times over
    const std::vector<zenoh::AttachmentEntries> bad = {
        {{"map_id", Bytes{1, 0}}, {"id_range", wire::encodeIdSet({{1, 5}})}},  // short map id
        {{"map_id", le32(1)}, {"id_range", garbage}},                            // count far beyond the bytes
        {{"map_id", le32(1)}, {"id_range", Bytes{}}},
        {{"map_id", le32(99)}, {"id_range", wire::encodeIdSet({{0, ~uint64_t(0)}})}},  // unknown map
    };
    for (const auto& params : bad) {
        for (const char* key : {"query/vslam/kf_info", "query/vslam/mp_info", "query/vslam/kf_correlated_lidar_frame_info"})
            EXPECT_TRUE(client->query(key, params).replies.empty()) << key;
    }
    // Repeated ranges are answered once over at most.
    const auto mp = client->query("query/vslam/mp_info", {{"map_id", le32(1)}, {"id_range", wire::encodeIdSet(repeated)}});
    size_t points = 0;
    for (const auto& r : mp.replies) points += wire::readLE<uint16_t>(r.data() + 12);
    EXPECT_EQ(points, 100u);
    // A raw attachment that is no attachment at all counts as no parameters.
    zenoh::GetOptions g;
    g.attachment = garbage;
    g.timeout = 2000ms;
    std::promise<void> done;
    ASSERT_TRUE(client->session->get("query/vslam/command_req", std::move(g), [](const zenoh::Reply&) {}, [&] { done.set_value(); }));
    done.get_future().wait();
    ASSERT_FALSE(sim->commands().empty());
    EXPECT_EQ(sim->commands().back().first, 0u);
    // Push batches without a session, and the device still answers.
    EXPECT_EQ(client->query("query/vslam/streaming_storage_push", {{"session_ticket", garbage}}, 2000ms, garbage).replies.size(), 1u);
    EXPECT_EQ(client->query("query/vslam/global_map_info").replies.size(), 1u);
}

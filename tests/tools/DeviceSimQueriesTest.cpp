// The simulated device answers the visualizer's queries over loopback with
// messages that the visualizer's own decoders accept.
#include "tests/tools/SimClient.h"
#include "tools/devicesim/DeviceSim.h"

#include "remote/protocol/MessageAcceptance.h"
#include "remote/protocol/MessageDecoders.h"
#include "remote/protocol/RemoteObjectUnwrapper.h"

#include <gtest/gtest.h>

#include <set>

using namespace qz::varnelcore::tools::devicesim;
using namespace qz::varnelcore::tools::devicesim::test;
namespace wire = qz::varnelcore::slam::event::remote;
namespace zenoh = qz::varnelcore::zenoh;
using namespace std::chrono_literals;

namespace {

// Starts a device on a port the system picks, sends it queries through the fixture's client and
// compares the decoded replies with the maps the device was set up with. The fixture tests must
// call startSim before they touch client or sim. Replies come in two shapes: combined ones, which
// entriesOf splits into typed objects, and plain ones, where acceptMessage checks the whole
// message and a decoder then reads what follows its first 12 bytes. Tests without the fixture call
// DeviceSim::start directly, to check start-up refusals and the effect of the seed.
zenoh::AttachmentEntries mapQuery(uint32_t mapId, const IdRangeList& ranges) {
    return {{"map_id", le32(mapId)}, {"id_range", wire::encodeIdSet(ranges)}};
}

struct SimFixture : DeviceFixture {
};

}  // namespace

TEST(DeviceSimStart, ListensOnLoopbackOnlyAndReportsTheBoundPort) {
    DeviceSimOptions o;
    o.port = 0;
    o.realtime = false;
    o.host = "0.0.0.0";
    std::string err;
    // A refused start gives a null result and puts the reason in err. The text is checked too, so
    // that a failure for some other cause does not pass.
    EXPECT_FALSE(DeviceSim::start(o, &err));
    EXPECT_NE(err.find("loopback"), std::string::npos);
    o.host = "127.0.0.1";
    auto sim = DeviceSim::start(o, &err);
    ASSERT_TRUE(sim) << err;
    // Port 0 lets the system choose a free port, so the device has to report the one it got and
    // not the 0 it was asked for.
    EXPECT_NE(sim->port(), 0);
    EXPECT_EQ(sim->locator(), "tcp/127.0.0.1:" + std::to_string(sim->port()));
    EXPECT_EQ(sim->zid().size(), 16u);  // derived from the seed
    // Scouting stays off in tests: a device asked to answer scouts refuses to start.
    o.answerScouts = true;
    // The first device is still running here. With port 0 a second one cannot clash with it, so a
    // refusal comes from the scouting option.
    EXPECT_FALSE(DeviceSim::start(o, &err));
    EXPECT_NE(err.find("VARNEL_SCOUTING"), std::string::npos);
    o.answerScouts = false;
    o.zid = {1, 2, 3};
    auto named = DeviceSim::start(o, &err);
    ASSERT_TRUE(named) << err;
    // A given id is used as it stands: three bytes stay three and are not padded to the 16 of a
    // derived one.
    EXPECT_EQ(named->zid(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(SimFixture, CalibrationAndGlobalStatusDecode) {
    auto o = staticMaps(2, 30, 300);
    o.sendExtrinsic = true;
    startSim(o);
    auto calib = client->query("query/vslam/calib_info");
    ASSERT_EQ(calib.replies.size(), 1u);
    auto entries = entriesOf(calib.replies[0]);
    ASSERT_EQ(entries.size(), 2u);
    wire::CameraCalibration cc;
    ASSERT_TRUE(wire::decodeCameraCalibration(entries[0].object.body(), entries[0].object.bodySize(), cc));
    EXPECT_EQ(cc.flags, 1);
    // The order inside the reply matters: the calibration comes first, then the pose that
    // sendExtrinsic asks for.
    EXPECT_EQ(entries[1].desc.type, wire::msgtype::kCalibrationPose);
    wire::SE3f e;
    ASSERT_TRUE(wire::decodePose(entries[1].object.body(), entries[1].object.bodySize(), e));
    EXPECT_NEAR(e.translation().x(), 0.03f, 1e-6);

    auto status = client->query("query/vslam/global_map_info");
    ASSERT_EQ(status.replies.size(), 1u);
    entries = entriesOf(status.replies[0]);
    ASSERT_EQ(entries.size(), 2u);
    wire::GlobalMapStatus g;
    ASSERT_TRUE(wire::decodeGlobalMapStatus(entries[0].object.body(), entries[0].object.bodySize(), g));
    EXPECT_EQ(g.mapIds, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(g.activeMapId, 2u);
    wire::RemoteMapInfoPayload info{};
    // The second entry describes the active map, here map 2, and not the first one in the list.
    ASSERT_TRUE(wire::decodeMapInfo(entries[1].object.body(), entries[1].object.bodySize(), info));
    // The unary plus makes a temporary copy for EXPECT_EQ to bind its reference to, which a field
    // of a packed struct would not allow directly.
    EXPECT_EQ(+info.mapId, 2u);
    EXPECT_EQ(+info.keyFrameCount, 30u);
    EXPECT_EQ(+info.mapPointCount, 300u);
    // Both ends of the id range count: map 1 holds key frames 1 to 30 and map 2 holds 31 to 60,
    // and 60 - 31 + 1 = 30.
    EXPECT_EQ(info.lastKeyFrameId - info.firstKeyFrameId + 1, 30u);
    EXPECT_EQ(+info.firstKeyFrameId, 31u);  // ids are unique across maps
}

TEST_F(SimFixture, MapDataRepliesCoverExactlyTheRequestedIds) {
    auto o = staticMaps(1, 40, 10000);
    o.mapPointsPerReply = 4000;
    startSim(o);
    const auto info = sim->maps().at(0).info;

    // Key frames: one combined reply per key frame, with both edge lists.
    auto kf = client->query("query/vslam/kf_info", mapQuery(1, {{3, 5}, {10, 10}, {39, 100}}));
    // Ids past the end of the map are left out without an error: 3 to 5 gives three replies, 10
    // gives one, and 39 to 100 gives 39 and 40, six in total.
    ASSERT_EQ(kf.replies.size(), 6u);
    std::vector<uint64_t> ids;
    for (const auto& r : kf.replies) {
        auto entries = entriesOf(r);
        ASSERT_EQ(entries.size(), 3u);
        wire::RemoteKeyFrameInfoPayload rec{};
        ASSERT_TRUE(wire::decodeKeyFrameRecord(entries[0].object.body(), entries[0].object.bodySize(), rec));
        ids.push_back(rec.id);
        EXPECT_EQ(+rec.mapId, 1u);
        for (int k = 1; k < 3; ++k) {
            // Starts at a value that is no valid kind here, so a decoder that leaves it unwritten
            // fails the check below.
            uint8_t kind = 9;
            std::vector<uint64_t> edges;
            ASSERT_TRUE(wire::decodeKeyFrameEdgeList(entries[k].object.body(), entries[k].object.bodySize(), kind, edges));
            EXPECT_EQ(kind, k - 1);
            if (kind == 1) {
                // A key frame links to neighbours at most two ids away and not to itself; for key
                // frame 10 that allows 8, 9, 11 and 12. The lower bound is written as e + 2
                // because rec.id - 2 would wrap around for an unsigned id below 2.
                for (uint64_t e : edges) EXPECT_TRUE(e != rec.id && e + 2 >= rec.id && e <= rec.id + 2);
            }
        }
    }
    // Comparing vectors also fixes the order: replies arrive by ascending id.
    EXPECT_EQ(ids, (std::vector<uint64_t>{3, 4, 5, 10, 39, 40}));

    // Map points: chunked replies, every requested id once.
    auto mp = client->query("query/vslam/mp_info", mapQuery(1, {{info.firstMapPointId, info.lastMapPointId}}));
    // 10000 points at up to 4000 per reply make 4000 + 4000 + 2000.
    ASSERT_EQ(mp.replies.size(), 3u);
    std::set<uint64_t> seen;
    for (const auto& r : mp.replies) {
        ASSERT_TRUE(wire::acceptMessage(r.data(), r.size(), wire::msgtype::kMapPointList));
        std::vector<wire::RemoteMapPointInfo> pts;
        ASSERT_TRUE(wire::decodeMapPointList(r.data() + 12, r.size() - 12, pts));
        for (const auto& p : pts) {
            // insert reports false for an id already in the set, so a point sent in two chunks
            // fails here, while the size check after the loop finds missing ones.
            EXPECT_TRUE(seen.insert(uint64_t(p.id)).second);
            EXPECT_TRUE(p.position[2] > 0 && p.position[2] < 6.0f);
        }
    }
    EXPECT_EQ(seen.size(), 10000u);

    // LIDAR scans: one per key frame, stamped with the key frame's time.
    auto scans = client->query("query/vslam/kf_correlated_lidar_frame_info", mapQuery(1, {{1, 2}}));
    ASSERT_EQ(scans.replies.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& r = scans.replies[i];
        ASSERT_TRUE(wire::acceptMessage(r.data(), r.size(), wire::msgtype::kLidarScan));
        qz::varnelcore::tools::remote::datatype::SingleLayerLidarScanInfo scan;
        ASSERT_TRUE(wire::decodeLidarScan(r.data() + 12, r.size() - 12, scan));
        // Key frame ids start at 1, so reply i belongs to key frame i + 1.
        EXPECT_EQ(scan.id, i + 1);
        EXPECT_GT(scan.points.size(), 300u);
        const double seconds = sim->keyFrame(i + 1)->timestamp;
        // The first eight bytes of a message hold its time in nanoseconds; the factor turns it
        // into the seconds that the key frame keeps.
        EXPECT_NEAR(double(wire::readLE<uint64_t>(r.data())) * 1e-9, seconds, 1e-6);
    }

    // Map description; unknown maps and missing parameters get no reply.
    auto mi = client->query("query/vslam/map_info", {{"map_id", le32(1)}});
    ASSERT_EQ(mi.replies.size(), 1u);
    EXPECT_TRUE(wire::acceptMessage(mi.replies[0].data(), mi.replies[0].size(), wire::msgtype::kMapInfo));
    EXPECT_TRUE(client->query("query/vslam/map_info", {{"map_id", le32(7)}}).replies.empty());
    EXPECT_TRUE(client->query("query/vslam/kf_info", {{"map_id", le32(1)}}).replies.empty());
    // The counter includes queries that got no reply: the one with ranges above and the one just
    // sent without id_range.
    EXPECT_EQ(sim->queryCount("query/vslam/kf_info"), 2u);
}

TEST(DeviceSimDeterminism, TheSameSeedGivesTheSameMapsAndAnotherSeedDoesNot) {
    auto make = [](uint64_t seed) {
        auto o = staticMaps(1, 20, 500);
        o.seed = seed;
        // Port 0 again, since the three devices below are alive at the same time.
        o.port = 0;
        o.realtime = false;
        return DeviceSim::start(o);
    };
    auto a = make(5), b = make(5), c = make(6);
    ASSERT_TRUE(a && b && c);
    auto same = [](const DeviceSim& x, const DeviceSim& y, uint64_t id) {
        const auto p = *x.mapPoint(id), q = *y.mapPoint(id);
        // Compares the raw bytes of the two copies, so equal seeds must give identical bits and
        // not just close values.
        return std::memcmp(&p, &q, sizeof p) == 0;
    };
    // The first, a middle and the last of the 500 points.
    for (uint64_t id : {1, 250, 500}) EXPECT_TRUE(same(*a, *b, id));
    EXPECT_FALSE(same(*a, *c, 250));
}

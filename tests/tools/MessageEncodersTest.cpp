// The simulated device's encoders against the visualizer's decoders: what
// one writes the other reads back unchanged.
#include "tools/devicesim/CameraRenderer.h"
#include "tools/devicesim/MessageEncoders.h"

#include "remote/protocol/MessageAcceptance.h"
#include "remote/protocol/MessageDecoders.h"
#include "remote/protocol/RemoteObjectUnwrapper.h"
#include "remote/protocol/StereoImageDecoder.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

using namespace qz::varnelcore::tools::devicesim;
namespace wire = qz::varnelcore::slam::event::remote;

// Encodes known values, decodes the bytes and compares the fields. Most encoders return just an
// object's body, which goes straight to its decoder. Where makeMessage or CombinedBuilder wraps
// bodies into a message, the acceptance check sees the whole of it and the decoder starts after
// the first 12 bytes. Values that floats or integers hold exactly are compared for equality, and
// rounded ones with a tolerance.
TEST(MessageEncoders, FixedLayoutsRoundTrip) {
    // Pose.
    const Eigen::Quaternionf q(Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()));
    const Bytes pose = encodePose(posePayload(q, {1.5f, -2.f, 3.25f}));
    wire::SE3f p;
    ASSERT_TRUE(wire::decodePose(pose.data(), pose.size(), p));
    // A rotation is compared by angle, because normalising may change the last bits of the
    // components.
    EXPECT_LT(p.unitQuaternion().angularDistance(q), 1e-6f);
    EXPECT_EQ(p.translation(), Eigen::Vector3f(1.5f, -2.f, 3.25f));

    // IMU, 16.16 fixed point (and saturation far out of range).
    const Bytes imu = makeMessage(77, wire::msgtype::kRawImu, encodeRawImu(3, 2, 36.5, {0.5, -1.02, 1e9}, {0.01, -0.02, 0.03}));
    ASSERT_TRUE(wire::acceptMessage(imu.data(), imu.size(), wire::msgtype::kRawImu));
    wire::RawImuSample s;
    ASSERT_TRUE(wire::decodeRawImu(imu.data() + 12, imu.size() - 12, s));
    EXPECT_EQ(s.imuId, 3u);
    EXPECT_EQ(s.boundId, 2);
    // 36.5 has an exact binary fraction and comes back equal, while -1.02 does not and is allowed
    // an error of one fixed-point step, 1/65536.
    EXPECT_DOUBLE_EQ(s.temperature, 36.5);
    EXPECT_NEAR(s.acc[1], -1.02, 1.0 / 65536);
    // 1e9 does not fit into 16 integer bits, so it is held at INT32_MAX / 65536, just under 32768,
    // and does not wrap to some other value.
    EXPECT_NEAR(s.acc[2], 32767.99, 0.01);
    EXPECT_NEAR(s.gyro[2], 0.03, 1.0 / 65536);
    // The same limit at the negative end.
    EXPECT_EQ(toFixed16(-1e12), INT32_MIN);

    // Global status with its map list.
    const uint32_t ids[] = {4, 9};
    // The flags 0x10001 set one bit in each half of the 32-bit word, so losing either half would
    // show.
    const Bytes gs = encodeGlobalMapStatus(9, 0x10001, ids);
    wire::GlobalMapStatus g;
    ASSERT_TRUE(wire::decodeGlobalMapStatus(gs.data(), gs.size(), g));
    EXPECT_EQ(g.activeMapId, 9u);
    EXPECT_EQ(g.slamStatusFlags, 0x10001u);
    EXPECT_EQ(g.mapIds, (std::vector<uint32_t>{4, 9}));

    // System event data; command reply data.
    const uint8_t data[] = {1, 2, 3};
    const Bytes ev = encodeSystemEvent(13, data);
    wire::SystemEvent e;
    ASSERT_TRUE(wire::decodeSystemEvent(ev.data(), ev.size(), e));
    EXPECT_EQ(e.code, 13u);
    EXPECT_EQ(e.dataSize, 3u);
    const Bytes cr = makeMessage(1, wire::msgtype::kCommandResponse, encodeCommandReply(0x2000, 0, data));
    ASSERT_TRUE(wire::acceptMessage(cr.data(), cr.size(), wire::msgtype::kCommandResponse));
    wire::CommandReply c;
    ASSERT_TRUE(wire::decodeCommandReply(cr.data() + 12, cr.size() - 12, c));
    EXPECT_EQ(c.resultCode, 0u);
    // The reply gives its data as a pointer and a size, so both sides are copied into Bytes to
    // compare the contents.
    EXPECT_EQ(Bytes(c.data, c.data + c.dataSize), Bytes(data, data + 3));
}

TEST(MessageEncoders, ListsAndIdSetsRoundTrip) {
    // Key points with two flag bitmaps.
    std::vector<KeyPointOut> pts(11);
    // The flags run through 0 to 3, which covers the four combinations of two bits. Eleven points
    // are not a multiple of eight, so the last byte of a bitmap is partly filled.
    for (size_t i = 0; i < pts.size(); ++i) pts[i] = {float(i), float(2 * i), uint8_t(i % 4)};
    // The flag bits to send, one bitmap for each.
    const uint8_t bits[] = {0, 1};
    const Bytes kp = encodeKeyPointList(1, pts, bits);
    uint8_t index = 0;
    std::vector<wire::KeyPoint2D> out;
    ASSERT_TRUE(wire::decodeKeyPointList(kp.data(), kp.size(), index, out));
    EXPECT_EQ(index, 1);
    ASSERT_EQ(out.size(), pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_EQ(out[i].flags, pts[i].flags);
        EXPECT_EQ(out[i].y, pts[i].y);
    }

    // Working update and edge list: ranges and single ids.
    const IdRangeList ranges{{3, 3}, {7, 10}, {12, 12}, {20, 29}};
    const Bytes wu = encodeWorkingUpdate(2, 1, ranges);
    wire::WorkingUpdateEntry w;
    ASSERT_TRUE(wire::decodeWorkingUpdate(wu.data(), wu.size(), w));
    EXPECT_EQ(w.changeKind, 2);
    EXPECT_EQ(w.objectKind, 1);
    // The ranges must come back as they were given, with the single ids 3 and 12 still as ranges
    // of one.
    EXPECT_EQ(w.ranges, ranges);
    const Bytes el = encodeKeyFrameEdgeList(5, 1, {{1, 3}, {8, 8}});
    uint8_t kind = 0;
    std::vector<uint64_t> edges;
    ASSERT_TRUE(wire::decodeKeyFrameEdgeList(el.data(), el.size(), kind, edges));
    EXPECT_EQ(kind, 1);
    // Unlike the working update, the edge list decoder expands ranges into ids: 1 to 3 and 8
    // become four entries.
    EXPECT_EQ(edges, (std::vector<uint64_t>{1, 2, 3, 8}));

    // Map points, and a LIDAR scan without per-point bytes.
    std::vector<wire::RemoteMapPointInfo> mps(3);
    // Just the middle point has its flag set and each has its own height, so a record read at the
    // wrong offset shows up below.
    for (size_t i = 0; i < mps.size(); ++i) mps[i] = {100 + i, 2, uint8_t(i == 1), {}, {1.f, 2.f, float(i)}};
    const Bytes mpl = encodeMapPointList(mps);
    std::vector<wire::RemoteMapPointInfo> mpOut;
    ASSERT_TRUE(wire::decodeMapPointList(mpl.data(), mpl.size(), mpOut));
    ASSERT_EQ(mpOut.size(), 3u);
    EXPECT_EQ(mpOut[1].flags, 1);
    EXPECT_EQ(+mpOut[2].position[2], 2.f);
    const LidarPointOut lp[] = {{1.f, 0.f}, {2.f, 0.5f}};
    const Bytes scan = makeMessage(5, wire::msgtype::kLidarScan, encodeLidarScan(42, 0.1f, 7, lp));
    ASSERT_TRUE(wire::acceptMessage(scan.data(), scan.size(), wire::msgtype::kLidarScan));
    qz::varnelcore::tools::remote::datatype::SingleLayerLidarScanInfo info;
    ASSERT_TRUE(wire::decodeLidarScan(scan.data() + 12, scan.size() - 12, info));
    EXPECT_EQ(info.id, 42u);
    EXPECT_FLOAT_EQ(info.angle(), 0.1f);
    EXPECT_EQ(info.extra, 7u);
    // Without per-point bytes the decoder must say so; scans from the running device do carry
    // them.
    EXPECT_FALSE(info.pointBytes);
    EXPECT_EQ(info.points[1].bearing, 0.5f);
}

TEST(MessageEncoders, CombinedMessagesAndStereoPairsRoundTrip) {
    const Building building;
    const Walk walk;
    // One rendered pair goes into the message twice, as raw pixels and as PNG, so that the two
    // encodings can be checked against each other.
    const StereoFrame f = renderStereo(building, walk.bodyPose(3.0), 64, 48);
    CombinedBuilder b;
    b.add(wire::msgtype::kStereoImage, encodeStereoRaw(64, 48, f.left, f.right));
    b.add(wire::msgtype::kStereoImage,
          encodeStereoEncoded(64, 48, encodePng(f.left, 64, 48), encodePng(f.right, 64, 48)));
    b.add(wire::msgtype::kFrameValue, encodeFrameValue(99));
    const Bytes msg = b.finish(123);
    ASSERT_TRUE(wire::acceptCombinedMessage(msg.data(), msg.size()));
    std::vector<wire::CombinedEntry> entries;
    ASSERT_TRUE(wire::parseCombinedBody(msg.data() + 12, msg.size() - 12, entries));
    ASSERT_EQ(entries.size(), 3u);
    cv::Mat raw[2], png[2];
    // The same decoder call reads both forms, so the body itself has to tell which encoding it
    // holds.
    ASSERT_TRUE(wire::decodeStereoImages(entries[0].object.body(), entries[0].object.bodySize(), raw[0], raw[1]));
    ASSERT_TRUE(wire::decodeStereoImages(entries[1].object.body(), entries[1].object.bodySize(), png[0], png[1]));
    // NORM_INF is the largest difference at a single pixel, so 0 means the images are identical.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(cv::norm(raw[i], png[i], cv::NORM_INF), 0.0);  // PNG is lossless
    // The small value after two large images shows that entries keep their order and that their
    // sizes are read correctly.
    EXPECT_EQ(wire::decodeFrameValue(entries[2].object.body(), entries[2].object.bodySize()), 99u);
}

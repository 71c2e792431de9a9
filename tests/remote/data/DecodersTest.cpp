/*
 * Builds message bodies field by field with the Bytes helper and compares what the decoders make
 * of them with values worked out by hand. The decoders take a pointer and a size and fill an
 * output argument, returning false for a body they refuse; decodeFrameValue instead returns the
 * value itself. Many tests cut one byte off a good body to prove that the length is checked before
 * reading. Output objects are reused between calls, so a successful decode must also replace what
 * the previous one left there.
 */
#include "remote/protocol/ByteReader.h"
#include "remote/protocol/MessageDecoders.h"
#include "tests/remote/data/MessageBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::varnelcore::slam::event::remote;
using wiretest::Bytes;
using wiretest::poseBody;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PoseDecoder, RejectsNaNAndZeroNormalisesTheRest) {
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        bool ok;
    };
    // A body is seven floats: the quaternion with w first, then the translation. That makes 28
    // bytes, so the 27-byte case is just one short.
    const Case cases[] = {
        {"identity", poseBody(1, 0, 0, 0, 1, 2, 3), true},
        {"(2,0,0,0) is the identity", poseBody(2, 0, 0, 0, 1, 2, 3), true},
        {"zero quaternion", poseBody(0, 0, 0, 0, 1, 2, 3), false},
        {"tiny quaternion", poseBody(1e-6f, 0, 0, 0, 0, 0, 0), false},
        {"NaN in w", poseBody(kNaN, 0, 0, 0, 0, 0, 0), false},
        {"NaN in z", poseBody(1, 0, 0, kNaN, 0, 0, 0), false},
        {"NaN in translation", poseBody(1, 0, 0, 0, 0, kNaN, 0), false},
        {"infinite quaternion", poseBody(INFINITY, 0, 0, 0, 0, 0, 0), false},
        {"27 bytes", std::vector<uint8_t>(27, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SE3f p;
        ASSERT_EQ(decodePose(c.body.data(), c.body.size(), p), c.ok);
        if (c.ok) {
            EXPECT_TRUE(p.unitQuaternion().isApprox(Eigen::Quaternionf::Identity()));
            EXPECT_TRUE(p.translation().isApprox(Eigen::Vector3f(1, 2, 3)) || p.translation().isZero());
        }
    }
    // A 90 degree turn about z, sent with norm 2.
    auto b = poseBody(2 * std::cos(M_PI / 4), 0, 0, 2 * std::sin(M_PI / 4), 0, 0, 0);
    SE3f p;
    ASSERT_TRUE(decodePose(b.data(), b.size(), p));
    EXPECT_NEAR(p.unitQuaternion().norm(), 1.0f, 1e-6f);
    // Each non-zero component is sent as 1.414; dividing by the norm 2 gives 0.7071, the unit
    // quaternion that turns x into y. Without that division the point would also be scaled.
    EXPECT_TRUE((p * Eigen::Vector3f(1, 0, 0)).isApprox(Eigen::Vector3f(0, 1, 0), 1e-5f));
}

// Writes the id slots and then the bitmap, without a count, because decodeIdSet gets the count as
// an argument.
std::vector<uint8_t> idSetBytes(const std::vector<uint64_t>& ids, const std::vector<uint8_t>& bitmap) {
    Bytes b;
    for (auto id : ids) b.u64(id);
    for (auto byte : bitmap) b.u8(byte);
    return b.b;
}

TEST(IdSet, DecodesRangesAndStopsAtAStrayClosingBit) {
    std::vector<IdRange> out;
    // Bit i belongs to slot i, lowest bit first, and a set bit says that the slot closes the range
    // opened by the slot before it. Here bit 1 makes 9 the end of 5, while 12 stands alone as {12,
    // 12}.
    auto a = idSetBytes({5, 9, 12}, {0b010});
    ASSERT_TRUE(decodeIdSet(a.data(), a.size(), 3, out));
    EXPECT_EQ(out, (std::vector<IdRange>{{5, 9}, {12, 12}}));

    // Bit 0 closes a range that no slot has opened. Decoding stops there but still succeeds, and
    // the ranges from the previous call must be gone.
    auto b = idSetBytes({5, 9, 12}, {0b001});
    ASSERT_TRUE(decodeIdSet(b.data(), b.size(), 3, out));
    EXPECT_TRUE(out.empty());

    // Bytes missing for the bitmap, or a count far beyond the data.
    EXPECT_FALSE(decodeIdSet(a.data(), a.size() - 1, 3, out));
    EXPECT_FALSE(decodeIdSet(a.data(), a.size(), 0xFFFFFFFFull, out));
    // With this count, count + 7 wraps to 6, so a bitmap length computed as (count + 7) / 8 would
    // come out as 0. The call must be refused all the same.
    EXPECT_FALSE(decodeIdSet(a.data(), a.size(), ~uint64_t(0), out));
    // Zero slots need no bytes, so a null pointer is valid input here.
    EXPECT_TRUE(decodeIdSet(nullptr, 0, 0, out));
    EXPECT_TRUE(out.empty());
}

TEST(IdSet, EncodesAndRoundTrips) {
    auto enc = encodeIdSet({{3, 3}, {7, 10}});
    // A single id takes one slot and a longer range two, which gives slots 3, 7, 10 with bit 2 set
    // for the closing 10. An empty list is the count alone, with no bitmap byte.
    EXPECT_EQ(enc, Bytes().u32(3).u64(3).u64(7).u64(10).u8(0b100).b);
    EXPECT_EQ(encodeIdSet({}), Bytes().u32(0).b);

    // Seven slots, with bits 2 and 6 closing at 5 and at the largest id. {7, 7} and {8, 8} touch
    // but must come back as two ranges.
    const IdRangeList ranges{{0, 0}, {2, 5}, {7, 7}, {8, 8}, {100, ~uint64_t(0)}};
    auto bytes = encodeIdSet(ranges);
    std::vector<IdRange> back;
    // The encoder puts a 4-byte count in front that decodeIdSet does not expect, so it is read
    // separately and skipped.
    ASSERT_TRUE(decodeIdSet(bytes.data() + 4, bytes.size() - 4, readLE<uint32_t>(bytes.data()), back));
    EXPECT_EQ(back, std::vector<IdRange>(ranges.begin(), ranges.end()));
}

TEST(KeyFrameEdgeList, ExpandsRangesWithinItsBound) {
    auto body = Bytes().u64(0).u8(1).u32(3).u64(5).u64(8).u64(20).u8(0b010).b;
    // Starts at a value the body does not contain, so that the 1 checked below must come from the
    // decoder.
    uint8_t kind = 9;
    std::vector<uint64_t> ids;
    ASSERT_TRUE(decodeKeyFrameEdgeList(body.data(), body.size(), kind, ids));
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(ids, (std::vector<uint64_t>{5, 6, 7, 8, 20}));

    // Range ending at 2^64 - 1 does not wrap.
    const uint64_t top = ~uint64_t(0);
    // A loop testing id <= last would never end here, since every uint64_t is at most 2^64 - 1.
    auto edge = Bytes().u64(0).u8(0).u32(2).u64(top - 2).u64(top).u8(0b10).b;
    ASSERT_TRUE(decodeKeyFrameEdgeList(edge.data(), edge.size(), kind, ids));
    EXPECT_EQ(ids, (std::vector<uint64_t>{top - 2, top - 1, top}));

    // A hostile range of 2^64 ids is refused instead of expanded.
    auto huge = Bytes().u64(0).u8(0).u32(2).u64(0).u64(top).u8(0b10).b;
    EXPECT_FALSE(decodeKeyFrameEdgeList(huge.data(), huge.size(), kind, ids));
    // The fields before the first id take 8 + 1 + 4 = 13 bytes, so 12 cuts into the count.
    EXPECT_FALSE(decodeKeyFrameEdgeList(huge.data(), 12, kind, ids));
    EXPECT_FALSE(decodeKeyFrameEdgeList(huge.data(), huge.size() - 1, kind, ids));
}

TEST(WorkingUpdate, JoinsIdsIntoSortedRanges) {
    // Slots 9, [1, 4], 5 become sorted ranges; touching ranges stay apart.
    auto body = Bytes().u8(2).u8(1).u32(4).u64(9).u64(1).u64(4).u64(5).u8(0b0100).b;
    WorkingUpdateEntry w;
    ASSERT_TRUE(decodeWorkingUpdate(body.data(), body.size(), w));
    EXPECT_EQ(w.changeKind, 2);
    EXPECT_EQ(w.objectKind, 1);
    EXPECT_EQ(w.ranges, (IdRangeList{{1, 4}, {5, 5}, {9, 9}}));
    EXPECT_FALSE(decodeWorkingUpdate(body.data(), body.size() - 1, w));
}

TEST(KeyPointList, FlagsFromBitmaps) {
    // 3 points, bitmaps: bit 0 over {0,2}; bit 7 over {1} with k = 9 (2 bytes);
    // bit 9 (above 7, ignored); bit 3 with k = 1 limits to point 0.
    Bytes b;
    // After the list number and a zero byte come the number of bitmaps (4) and of points (3). Each
    // bitmap then has its bit number, three padding bytes, its length k in bits, and k rounded up
    // to whole bytes.
    b.u8(1).u8(0).u16(4).u32(3);
    b.f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
    b.u8(0).zeros(3).u32(3).u8(0b101);
    // The second byte covers points 8 to 15, which do not exist. It sets no flags but must still
    // be stepped over, or the next bitmap would be read from the wrong offset.
    b.u8(7).zeros(3).u32(9).u8(0b010).u8(0xFF);
    b.u8(9).zeros(3).u32(3).u8(0b111);
    b.u8(3).zeros(3).u32(1).u8(0b111);
    uint8_t list = 0;
    std::vector<KeyPoint2D> pts;
    ASSERT_TRUE(decodeKeyPointList(b.data(), b.size(), list, pts));
    EXPECT_EQ(list, 1);
    ASSERT_EQ(pts.size(), 3u);
    // Point 0 collects bit 0 from the first bitmap and bit 3 from the last.
    EXPECT_EQ(pts[0].flags, 0b1001);
    EXPECT_EQ(pts[1].flags, 0b10000000);
    EXPECT_EQ(pts[2].flags, 0b1);
    EXPECT_FLOAT_EQ(pts[2].x, 5);
    EXPECT_FLOAT_EQ(pts[2].y, 6);

    // Last bitmap's byte missing; byte 1 not zero; huge k.
    EXPECT_FALSE(decodeKeyPointList(b.data(), b.size() - 1, list, pts));
    auto bad = b.b;
    bad[1] = 1;
    EXPECT_FALSE(decodeKeyPointList(bad.data(), bad.size(), list, pts));
    Bytes hk;
    // In 32 bits, k + 7 wraps to 6 and would ask for no bitmap bytes at all; the body must be
    // refused.
    hk.u8(0).u8(0).u16(1).u32(0).u8(0).zeros(3).u32(0xFFFFFFFFu).u8(1);
    EXPECT_FALSE(decodeKeyPointList(hk.data(), hk.size(), list, pts));
    Bytes many;
    // Only the 8-byte header is present. Reserving room for that many points before checking the
    // size would ask for about 32 GiB.
    many.u8(0).u8(0).u16(0xFFFF).u32(0xFFFFFFFFu);
    EXPECT_FALSE(decodeKeyPointList(many.data(), many.size(), list, pts));
}

TEST(LidarScan, CopiesPointsAndOptionalBytes) {
    Bytes b;
    b.u64(42).f32(0.05f).u32(1).u32(77).u32(2).f32(1.5f).f32(0.1f).f32(2.5f).f32(-0.1f).u8(200).u8(7);
    qz::varnelcore::tools::remote::datatype::SingleLayerLidarScanInfo s;
    ASSERT_TRUE(decodeLidarScan(b.data(), b.size(), s));
    EXPECT_EQ(s.id, 42u);
    EXPECT_FLOAT_EQ(s.angle(), 0.05f);
    EXPECT_EQ(s.flags, 1u);
    EXPECT_EQ(s.extra, 77u);
    ASSERT_EQ(s.points.size(), 2u);
    EXPECT_FLOAT_EQ(s.points[1].range, 2.5f);
    EXPECT_FLOAT_EQ(s.points[1].bearing, -0.1f);
    ASSERT_TRUE(s.pointBytes);
    EXPECT_EQ(*s.pointBytes, (std::vector<uint8_t>{200, 7}));
    EXPECT_FALSE(decodeLidarScan(b.data(), b.size() - 1, s));

    auto noBytes = b.b;
    // The flags follow the 8-byte id and the 4-byte angle, so offset 12 is their low byte.
    noBytes[12] = 0;  // flags
    // With the flags cleared, the two bytes after the points are not expected, so the shorter body
    // is complete. The bytes decoded into s earlier must be reset.
    ASSERT_TRUE(decodeLidarScan(noBytes.data(), noBytes.size() - 2, s));
    EXPECT_FALSE(s.pointBytes);
}

TEST(SmallDecoders, StatusEventsRepliesAndImu) {
    GlobalMapStatus g;
    auto status = Bytes().u32(2).u32(5).u32(0x30005).zeros(8).u32(5).u32(6).b;
    ASSERT_TRUE(decodeGlobalMapStatus(status.data(), status.size(), g));
    EXPECT_EQ(g.activeMapId, 5u);
    EXPECT_EQ(g.slamStatusFlags, 0x30005u);
    EXPECT_EQ(g.mapIds, (std::vector<uint32_t>{5, 6}));
    EXPECT_FALSE(decodeGlobalMapStatus(status.data(), status.size() - 1, g));

    // An event whose data size exceeds the body is limited to the bytes present.
    SystemEvent e;
    auto ev = Bytes().u32(7).u16(100).u8(1).u8(2).b;
    ASSERT_TRUE(decodeSystemEvent(ev.data(), ev.size(), e));
    EXPECT_EQ(e.code, 7u);
    EXPECT_EQ(e.dataSize, 2u);

    CommandReply r;
    // The fixed part is 8 + 4 + 8 = 20 bytes and whatever follows counts as data, here one byte. A
    // size of 19 is therefore refused.
    auto reply = Bytes().u64(0).u32(3).zeros(8).u8(9).b;
    ASSERT_TRUE(decodeCommandReply(reply.data(), reply.size(), r));
    EXPECT_EQ(r.resultCode, 3u);
    EXPECT_EQ(r.dataSize, 1u);
    EXPECT_FALSE(decodeCommandReply(reply.data(), 19, r));

    EXPECT_EQ(decodeFrameValue(Bytes().u64(99).b.data(), 8), 99u);
    // A body too short for the value gives 0, which a caller cannot tell from a real 0.
    EXPECT_EQ(decodeFrameValue(Bytes().u32(99).b.data(), 4), 0u);

    RawImuSample imu;
    // Acceleration and turn rate are 16.16 fixed point: 1 << 16 is 1.0 and -(1 << 15) is -0.5. The
    // temperature -32 reads as -2.0, a scale of 1/16.
    auto i = Bytes().u32(3).u8(0).u8(1).put<int16_t>(-32).put<int32_t>(1 << 16).put<int32_t>(-(1 << 15)).put<int32_t>(0)
                 .put<int32_t>(3 << 16).put<int32_t>(0).put<int32_t>(0).zeros(12).b;
    ASSERT_TRUE(decodeRawImu(i.data(), i.size(), imu));
    EXPECT_EQ(imu.boundId, 1);
    EXPECT_DOUBLE_EQ(imu.temperature, -2.0);
    EXPECT_DOUBLE_EQ(imu.acc[0], 1.0);
    EXPECT_DOUBLE_EQ(imu.acc[1], -0.5);
    EXPECT_DOUBLE_EQ(imu.gyro[0], 3.0);

    CameraCalibration c;
    // The layout is 4 + 28 + 24 + 24 = 80 bytes, so the 5 at offset 56 opens the last block. The
    // first byte is 3 but flags must read 1, so it is not passed on unchanged.
    auto cal = Bytes().u8(3).zeros(3).raw(poseBody(1, 0, 0, 0, 0, 0, 0)).zeros(24).u8(5).zeros(23).b;
    ASSERT_TRUE(decodeCameraCalibration(cal.data(), cal.size(), c));
    EXPECT_EQ(c.flags, 1);
    EXPECT_EQ(c.block1[0], 5);
    EXPECT_FALSE(decodeCameraCalibration(cal.data(), 79, c));
    // This body has the full 80 bytes, so only the NaN in its pose can cause the refusal.
    auto calNaN = Bytes().u8(0).zeros(3).raw(poseBody(kNaN, 0, 0, 0, 0, 0, 0)).zeros(48).b;
    EXPECT_FALSE(decodeCameraCalibration(calNaN.data(), calNaN.size(), c));

    std::vector<RemoteMapPointInfo> mps;
    Bytes mp;
    // After the 2-byte count, an entry takes 8 + 4 + 1 + 27 + 12 = 52 bytes, with the position in
    // its last three floats.
    mp.u16(1).u64(11).u32(2).u8(0).zeros(27).f32(1).f32(2).f32(3);
    ASSERT_TRUE(decodeMapPointList(mp.data(), mp.size(), mps));
    ASSERT_EQ(mps.size(), 1u);
    EXPECT_EQ(mps[0].id, 11u);
    EXPECT_FLOAT_EQ(mps[0].position[2], 3);
    EXPECT_FALSE(decodeMapPointList(mp.data(), mp.size() - 1, mps));
}

}  // namespace

/*
 * Feeds hand-built messages to the acceptance functions and checks that a body of exactly the
 * needed size passes while one byte less is refused. Tables drive the fixed minimums and the sizes
 * that depend on counts, while combined messages and the unwrapper have tests of their own.
 * Offsets of 12 in the tests skip the message header. Several cases carry counts or lengths near
 * the integer limits, where a wrapped sum or product would look small enough to fit.
 */
#include "remote/protocol/MessageAcceptance.h"
#include "tests/remote/data/MessageBuilder.h"

#include <gtest/gtest.h>

using namespace qz::varnelcore::slam::event::remote;
using wiretest::Bytes;
using wiretest::message;

namespace {

struct MinimumCase {
    uint16_t type;
    uint64_t minimum;
};

// Fixed-size types (counts zero for the variable ones): the minimum body is
// accepted, one byte less is not.
TEST(MessageAcceptance, EveryTypeAtAndBelowItsMinimum) {
    const MinimumCase cases[] = {
        {msgtype::kStereoImage, 16},  {msgtype::kRawImu, 44},           {msgtype::kKeyPointList, 8},
        {msgtype::kPose, 28},         {msgtype::kGlobalMapStatus, 20},  {msgtype::kMapInfo, 56},
        {msgtype::kKeyFrameInfo, 68}, {msgtype::kMapPointList, 2},      {msgtype::kWorkingUpdate, 6},
        {msgtype::kKeyFrameEdgeList, 13}, {msgtype::kSystemEvent, 6},   {msgtype::kFrameValue, 8},
        {msgtype::kCameraCalibration, 80}, {msgtype::kCalibrationPose, 28}, {msgtype::kLidarScan, 24},
        {msgtype::kCommandResponse, 20},
    };
    // The documented minimums above and the list the acceptance test, the
    // fuzzer and the decoders share hold the same rows: a row missing from the
    // shared list fails here.
    ASSERT_EQ(std::size(cases), kSizedMessageTypes.size());
    // The size check above ends the test on a mismatch, so i stays in range for both lists. Rows
    // are compared by position, so a new type has to go into the same place in both.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(kSizedMessageTypes[i].type, cases[i].type) << "row " << i;
        EXPECT_EQ(kSizedMessageTypes[i].minimumBodySize, cases[i].minimum) << "row " << i;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(minimumBodySize(c.type), c.minimum);
        auto ok = message(c.type, std::vector<uint8_t>(c.minimum, 0));
        EXPECT_TRUE(acceptMessage(ok.data(), ok.size(), c.type));
        // The minimum is a lower bound and not an exact size: with all counts zero, the extra byte
        // is unused and still accepted.
        auto bigger = message(c.type, std::vector<uint8_t>(c.minimum + 1, 0));
        EXPECT_TRUE(acceptMessage(bigger.data(), bigger.size(), c.type));
        // The minimum is unsigned, so without this test a minimum of 0 would wrap to a huge vector
        // size.
        if (c.minimum > 0) {
            auto shortMsg = message(c.type, std::vector<uint8_t>(c.minimum - 1, 0));
            EXPECT_FALSE(acceptMessage(shortMsg.data(), shortMsg.size(), c.type));
        }
        // The header type must match exactly.
        EXPECT_FALSE(acceptMessage(ok.data(), ok.size(), static_cast<uint16_t>(c.type + 1)));
    }
}

TEST(MessageAcceptance, ShortPayloadsAndNull) {
    // Eleven bytes are one short of the header. The buffer is all zeros and the type asked for is
    // 0, so the refusal has to come from the length and not from a type mismatch.
    std::vector<uint8_t> eleven(11, 0);
    EXPECT_FALSE(acceptMessage(eleven.data(), eleven.size(), 0));
    EXPECT_FALSE(acceptCombinedMessage(eleven.data(), eleven.size()));
    EXPECT_FALSE(acceptMessage(nullptr, 0, 2));
    // acceptMessageAs gets no type argument: the payload type selects both the expected message
    // type and the minimum, here 44 bytes.
    auto imu43 = message(msgtype::kRawImu, std::vector<uint8_t>(43, 0));
    EXPECT_FALSE(acceptMessageAs<RemoteRawIMUMsgPayload>(imu43.data(), imu43.size()));
    auto imu44 = message(msgtype::kRawImu, std::vector<uint8_t>(44, 0));
    EXPECT_TRUE(acceptMessageAs<RemoteRawIMUMsgPayload>(imu44.data(), imu44.size()));
}

// The body is stored without a header, and accepted is the answer expected both for the bare body
// and for the body inside a message.
struct SizedCase {
    const char* name;
    uint16_t type;
    std::vector<uint8_t> body;
    bool accepted;
};

// The head is 8 + 4 + 4 + 4 + 4 = 24 bytes. dataBytes is independent of n, so a case can claim
// more points than it carries: 100 points with flags 1 need 900 bytes, with flags 0 only 800.
std::vector<uint8_t> lidarBody(uint32_t flags, uint32_t n, size_t dataBytes) {
    Bytes b;
    b.u64(7).f32(0.1f).u32(flags).u32(0).u32(n).zeros(dataBytes);
    return b.b;
}

// Writes the 16-byte image head with encoding 0, then dataBytes zeros. Two images of 4 x 3 at one
// byte per pixel need 2 * 12 = 24 bytes, whatever dataBytes says.
std::vector<uint8_t> rawImageBody(uint32_t w, uint32_t h, uint16_t bpp, uint8_t count, size_t dataBytes) {
    Bytes b;
    b.u32(w).u32(h).u16(bpp).u8(0).u8(0).u8(0).u8(count).u16(0).zeros(dataBytes);
    return b.b;
}

// Writes a 16-byte head with encoding 1 and two images, then L1, the first image's bytes and L2,
// and finally cuts or pads the whole to present bytes. For lengths 10 and 5 the full size is 16 +
// 8 + 10 + 8 + 5 = 47.
std::vector<uint8_t> encodedImageBody(uint64_t l1, uint64_t l2, size_t present) {
    Bytes b;
    b.u32(4).u32(4).u16(1).u8(0).u8(1).u8(0).u8(2).u16(0).u64(l1);
    // Put L2 right after L1 bytes when the caller provides them.
    Bytes tail;
    // A length of 1000 or more is only claimed and gets no bytes, which keeps the huge cases from
    // allocating that much memory.
    tail.zeros(l1 < 1000 ? l1 : 0).u64(l2);
    b.raw(tail.b);
    // The second image's bytes come from this padding. A small present cuts instead: 20 leaves
    // only 4 of the 8 bytes of L1.
    b.b.resize(present, 0);
    return b.b;
}

TEST(MessageAcceptance, CountsAndLengthsMustFitTheBody) {
    const uint64_t kHuge = ~uint64_t(0);
    // The huge lengths are picked so that a careless 64-bit sum wraps: with L1 = kHuge - 8, L1 +
    // 16 becomes 7, and with L1 = 10 and L2 = kHuge - 20, L1 + L2 + 16 becomes 5. Both would seem
    // to fit. For bit flags, n = 9 needs 72 + 2 bytes, as the ninth flag starts a second byte.
    const SizedCase cases[] = {
        // 2D LIDAR: 8 bytes per point, 9 with per-point bytes.
        {"lidar 100 pts with bytes", msgtype::kLidarScan, lidarBody(1, 100, 900), true},
        {"lidar 100 pts with bytes, one short", msgtype::kLidarScan, lidarBody(1, 100, 899), false},
        {"lidar 100 pts no bytes", msgtype::kLidarScan, lidarBody(0, 100, 800), true},
        {"lidar huge count", msgtype::kLidarScan, lidarBody(1, 0xFFFFFFFFu, 64), false},
        // Map points: 2 + 52n.
        {"map points 2", msgtype::kMapPointList, Bytes().u16(2).zeros(104).b, true},
        {"map points 2 short", msgtype::kMapPointList, Bytes().u16(2).zeros(103).b, false},
        {"map points 65535", msgtype::kMapPointList, Bytes().u16(0xFFFF).zeros(52).b, false},
        // Raw images: count x bpp x h x w bytes after the 16-byte head.
        {"raw 2x(4x3)", msgtype::kStereoImage, rawImageBody(4, 3, 1, 2, 24), true},
        {"raw 2x(4x3) short", msgtype::kStereoImage, rawImageBody(4, 3, 1, 2, 23), false},
        {"raw product overflows", msgtype::kStereoImage, rawImageBody(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, 255, 8), false},
        // Encoded: L1 + 16 <= s - 16, then L1 + L2 + 16 <= s - 16.
        {"encoded fits", msgtype::kStereoImage, encodedImageBody(10, 5, 16 + 8 + 10 + 8 + 5), true},
        {"encoded L2 one short", msgtype::kStereoImage, encodedImageBody(10, 5, 16 + 8 + 10 + 8 + 4), false},
        {"encoded L1 field missing", msgtype::kStereoImage, encodedImageBody(10, 5, 20), false},
        {"encoded L1 huge", msgtype::kStereoImage, encodedImageBody(kHuge - 8, 0, 48), false},
        {"encoded L1+L2 wraps", msgtype::kStereoImage, encodedImageBody(10, kHuge - 20, 16 + 8 + 10 + 8), false},
        // Other encodings pass this test (the decoder refuses them).
        {"encoding 7", msgtype::kStereoImage, Bytes().u32(1).u32(1).u16(1).u8(0).u8(7).u8(0).u8(2).u16(0).b, true},
        // Global map status: 20 + 4n.
        {"status 2 maps", msgtype::kGlobalMapStatus, Bytes().u32(2).zeros(16).u32(1).u32(2).b, true},
        {"status 2 maps short", msgtype::kGlobalMapStatus, Bytes().u32(2).zeros(16).u32(1).b, false},
        {"status huge count", msgtype::kGlobalMapStatus, Bytes().u32(0xFFFFFFFFu).zeros(16).b, false},
        // Key points: 8 + 8(n + m).
        {"key points n=1 m=1", msgtype::kKeyPointList, Bytes().u8(0).u8(0).u16(1).u32(1).zeros(16).b, true},
        {"key points n=1 m=1 short", msgtype::kKeyPointList, Bytes().u8(0).u8(0).u16(1).u32(1).zeros(15).b, false},
        // Working update: 6 + 8n + ceil(n/8); edge list: 13 + 8n + ceil(n/8).
        {"working update n=9", msgtype::kWorkingUpdate, Bytes().u8(1).u8(0).u32(9).zeros(72 + 2).b, true},
        {"working update n=9 short", msgtype::kWorkingUpdate, Bytes().u8(1).u8(0).u32(9).zeros(72 + 1).b, false},
        {"working update huge n", msgtype::kWorkingUpdate, Bytes().u8(1).u8(0).u32(0xFFFFFFFFu).zeros(8).b, false},
        {"edge list n=1", msgtype::kKeyFrameEdgeList, Bytes().u64(0).u8(0).u32(1).zeros(9).b, true},
        {"edge list n=1 short", msgtype::kKeyFrameEdgeList, Bytes().u64(0).u8(0).u32(1).zeros(8).b, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same answer is expected with and without the header, which shows that its 12 bytes
        // are not counted as body.
        EXPECT_EQ(bodySizeAcceptable(c.type, c.body.data(), c.body.size()), c.accepted);
        auto m = message(c.type, c.body);
        EXPECT_EQ(acceptMessage(m.data(), m.size(), c.type), c.accepted);
    }
}

TEST(MessageAcceptance, CombinedDirectoryMustFit) {
    // Count 0 with a 4-byte body: valid, no entries.
    auto empty = message(999, Bytes().u32(0).b);
    EXPECT_TRUE(acceptMessageAs<RemoteMessageCombinedDesc>(empty.data(), empty.size()));
    std::vector<CombinedEntry> entries;
    // Past the header only the 4-byte count is left, so a directory of no entries ends exactly at
    // the end of the body.
    EXPECT_TRUE(parseCombinedBody(empty.data() + 12, 4, entries));
    EXPECT_TRUE(entries.empty());

    auto body = wiretest::combinedBody({{4, wiretest::poseBody(1, 0, 0, 0, 1, 2, 3)}, {101, Bytes().u64(77).b}});
    auto ok = message(0, body);
    EXPECT_TRUE(acceptCombinedMessage(ok.data(), ok.size()));
    ASSERT_TRUE(parseCombinedBody(ok.data() + 12, ok.size() - 12, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].object.type, 4);
    EXPECT_EQ(entries[0].object.bodySize(), 28u);
    EXPECT_EQ(entries[1].object.type, 101);
    // The second body starts at 4 + 2 * 8 + 28 = 48 within the combined body, so reading 77 there
    // shows that the sizes of earlier entries were added up correctly.
    EXPECT_EQ(readLE<uint64_t>(entries[1].object.body()), 77u);

    // Entry sizes adding up to one byte more than the body holds.
    auto oneShort = ok;
    oneShort.pop_back();
    EXPECT_FALSE(acceptCombinedMessage(oneShort.data(), oneShort.size()));
    EXPECT_FALSE(parseCombinedBody(oneShort.data() + 12, oneShort.size() - 12, entries));

    // Hostile: directory sizes that wrap a 32-bit sum, a count far beyond the body, a 3-byte body.
    auto wrap = message(0, Bytes().u32(2).u16(1).u16(0).u32(0xFFFFFFFFu).u16(1).u16(0).u32(2).zeros(1).b);
    // In 32 bits 0xFFFFFFFF + 2 is 1, which is exactly the one byte that follows the directory, so
    // the sum has to be taken in a wider type.
    EXPECT_FALSE(acceptCombinedMessage(wrap.data(), wrap.size()));
    auto hugeCount = message(0, Bytes().u32(0xFFFFFFFFu).zeros(16).b);
    EXPECT_FALSE(acceptCombinedMessage(hugeCount.data(), hugeCount.size()));
    auto tiny = message(0, Bytes().u16(0).u8(0).b);
    EXPECT_FALSE(acceptCombinedMessage(tiny.data(), tiny.size()));
}

TEST(MessageAcceptance, UnwrapperViews) {
    auto m = message(msgtype::kPose, wiretest::poseBody(1, 0, 0, 0, 0, 0, 0), 42);
    auto u = RemoteObjectUnwrapper::fromMessage(m.data(), m.size());
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->hasHeader);
    EXPECT_EQ(u->type, msgtype::kPose);
    EXPECT_EQ(u->bodySize(), 28u);
    // The unwrapper points into the message and copies nothing, so m has to outlive both u and the
    // view below.
    EXPECT_EQ(u->body(), m.data() + 12);
    EXPECT_TRUE(acceptSubObject(*u));
    RemoteMessage<RemotePosePayload> view{m.data(), m.size()};
    EXPECT_EQ(view.timestamp(), 42u);
    EXPECT_EQ(view.type(), msgtype::kPose);
    // With 11 bytes there is no room for a header, and the result is empty.
    EXPECT_FALSE(RemoteObjectUnwrapper::fromMessage(m.data(), 11));
}

}  // namespace

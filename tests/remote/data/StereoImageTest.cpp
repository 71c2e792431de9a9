/*
 * Builds stereo image bodies, encoded as PNG or raw, and checks what decodeStereoImages makes of
 * them. A body is a 16-byte head followed either by two images, each after its 64-bit length, or
 * by the plain pixels of both. PNG loses nothing, so decoded images are compared exactly. Raw
 * images are views, so the body has to live as long as they are used.
 */
#include "remote/protocol/StereoImageDecoder.h"
#include "tests/remote/data/MessageBuilder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

using namespace qz::varnelcore::slam::event::remote;
using wiretest::Bytes;

namespace {

cv::Mat gradient(int w, int h, int seed) {
    cv::Mat m(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<uint8_t>(y, x) = static_cast<uint8_t>(x * 7 + y * 3 + seed);
    return m;
}

std::vector<uint8_t> png(const cv::Mat& m) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(cv::imencode(".png", m, out));
    return out;
}

Bytes head(uint32_t w, uint32_t h, uint16_t bpp, uint8_t encoding, uint8_t count) {
    Bytes b;
    b.u32(w).u32(h).u16(bpp).u8(0).u8(encoding).u8(0).u8(count).u16(0);
    return b;
}

std::vector<uint8_t> encodedPair(uint32_t w, uint32_t h, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return head(w, h, 1, 1, 2).u64(a.size()).raw(a).u64(b.size()).raw(b).b;
}

TEST(StereoImages, EncodedPngPairDecodes) {
    const cv::Mat l = gradient(32, 20, 0), r = gradient(32, 20, 50);
    auto body = encodedPair(32, 20, png(l), png(r));
    cv::Mat left, right;
    ASSERT_TRUE(decodeStereoImages(body.data(), body.size(), left, right));
    EXPECT_EQ(cv::norm(left, l, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(right, r, cv::NORM_INF), 0);
}

TEST(StereoImages, EncodedPairsThatMustFail) {
    const auto a = png(gradient(32, 20, 0));
    // This is a valid PNG one column narrower, so it decodes and has to be refused by the
    // comparison of sizes.
    const auto other = png(gradient(31, 20, 0));
    std::vector<uint8_t> garbage(40, 0xAB);
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
    };
    // Most cases change one thing in a pair that would decode. The one with three images changes
    // just the count in the head and still carries two.
    const Case cases[] = {
        {"second image of another size", encodedPair(32, 20, a, other)},
        {"size in the head differs", encodedPair(32, 21, a, a)},
        {"first image not an image", encodedPair(32, 20, garbage, a)},
        {"second image empty", encodedPair(32, 20, a, {})},
        {"truncated", [&] { auto b = encodedPair(32, 20, a, a); b.pop_back(); return b; }()},
        {"three images", head(32, 20, 1, 1, 3).u64(a.size()).raw(a).u64(a.size()).raw(a).b},
        {"two bytes per pixel", head(32, 20, 2, 1, 2).u64(a.size()).raw(a).u64(a.size()).raw(a).b},
        {"unknown encoding", head(32, 20, 1, 2, 2).zeros(64).b},
        {"L1 field missing", head(32, 20, 1, 1, 2).u32(0).b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat left, right;
        EXPECT_FALSE(decodeStereoImages(c.body.data(), c.body.size(), left, right));
    }
}

TEST(StereoImages, RawPairIsAViewIntoTheBody) {
    Bytes b = head(4, 3, 1, 0, 2);
    for (int i = 0; i < 24; ++i) b.u8(static_cast<uint8_t>(i));
    cv::Mat left, right;
    ASSERT_TRUE(decodeStereoImages(b.data(), b.size(), left, right));
    EXPECT_EQ(left.cols, 4);
    EXPECT_EQ(left.rows, 3);
    // Row 2, column 3 is byte 2 * 4 + 3 = 11, the last of the left image; the right one starts at
    // byte 12.
    EXPECT_EQ(left.at<uint8_t>(2, 3), 11);
    EXPECT_EQ(right.at<uint8_t>(0, 0), 12);
    EXPECT_EQ(left.data, b.data() + 16);

    cv::Mat l2, r2;
    EXPECT_FALSE(decodeStereoImages(b.data(), b.size() - 1, l2, r2));
    // A zero side needs no pixel bytes, so a length check alone would let it pass. A side of
    // 0x80000000 does not fit a signed 32-bit int, and two such images take 2^32 bytes, which is 0
    // in 32 bits.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 3}, {4, 0}, {0x80000000u, 1}, {1, 0x80000000u}}) {
        SCOPED_TRACE(w);
        auto bad = head(w, h, 1, 0, 2).zeros(64).b;
        EXPECT_FALSE(decodeStereoImages(bad.data(), bad.size(), l2, r2));
    }
}

}  // namespace

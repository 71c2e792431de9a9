// Depth frame flattening: column and degree scans, the height band, the
// 3 x 3 filters, and frames or intrinsics that must not index out of range.
#include "norg/features/system_resource/DepthScanFlattening.h"
#include "tests/norg/features/DepthTestFrames.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace norg::features::system_resource;

namespace {

DepthCameraImage image(int width, int height, std::vector<float> depth) {
    return norg::test::depthFrame(width, height, std::move(depth));
}

// Turns the morphology filter off so that expected distances follow from the raw depths, not from
// neighbouring pixels.
DepthCameraConfig mounted(float height, float pitch) {
    DepthCameraConfig config;
    config.enable_use_morphology_filter = false;
    config.installation_pose.z = height;
    config.installation_pose.pitch = pitch;
    config.min_filter_height = 0.1f;
    config.max_filter_height = 2.0f;
    return config;
}

TEST(DepthScanFlattening, ColumnScans) {
    std::vector<FlattenedScanPoint> out(4);
    flattenDepthScan(image(0, 3, {}), out);
    EXPECT_TRUE(out.empty());
    flattenDepthScanByColumn(image(0, 3, {}), mounted(0.5f, 0), out);
    EXPECT_TRUE(out.empty());

    flattenDepthScan(image(1, 1, {0}), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].angle, 0.6f);
    EXPECT_EQ(out[0].distance, 0);  // depth 0 is below the min depth

    // Column 1 is the principal column: 2.0 then 1.5 leaves 1.5.
    flattenDepthScan(image(3, 2, {0, 2.0f, 0, 0, 1.5f, 0}), out);
    // A zero depth does not count as the nearest point, so columns 0 and 2 report distance 0,
    // meaning no range, and still keep their angle. Angles fall from left to right.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FLOAT_EQ(out[1].distance, 1.5f);
    EXPECT_EQ(out[1].angle, 0.0f);
    EXPECT_EQ(out[0].distance, 0);
    EXPECT_FLOAT_EQ(out[0].angle, 0.6f);
    EXPECT_FLOAT_EQ(out[2].angle, -0.6f);
}

TEST(DepthScanFlattening, HeightBandAndInversion) {
    // Three rows at 45 degrees up, level and 45 degrees down (fy = 1).
    DepthCameraImage frame = image(3, 3, {0, 0.8f, 0, 0, 1.0f, 0, 0, 1.2f, 0});
    frame.fy = 1;
    struct Case {
        bool inversion;
        float distance, height, visible;
    };
    // With the mount at 0.5 m, the rows lie at 0.5 + 0.8 = 1.3, 0.5 and 0.5 - 1.2 = -0.7 m; the
    // last is outside the band, and 0.8 is the nearest left. Inverted, they lie at -0.3, 0.5 and
    // 1.7 m, so the 0.8 point drops out and 1.0 beats 1.2.
    const Case cases[] = {
        {false, 0.8f, 1.3f, 0.8f / std::tan(0.5f)},  // the upper point: above the mount, nearer
        {true, 1.0f, 0.5f, 0.1f},                    // upside down the upper row points to the floor
    };
    for (const auto& c : cases) {
        DepthCameraConfig config = mounted(0.5f, 0);
        config.inversion = c.inversion;
        std::vector<FlattenedScanPoint> out;
        flattenDepthScanByColumn(frame, config, out);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_NEAR(out[1].distance, c.distance, 1e-5f) << c.inversion;
        EXPECT_NEAR(out[1].height, c.height, 1e-5f) << c.inversion;
        EXPECT_NEAR(out[1].nearestVisibleDistance, c.visible, 1e-4f) << c.inversion;
        EXPECT_EQ(out[0].distance, 0) << c.inversion;
    }
}

TEST(DepthScanFlattening, DegreeScanIsTrimmedToTheColumns) {
    // 641 columns with cx = fx = 320 see from +45 to -45 degrees.
    DepthCameraImage frame = image(641, 2, std::vector<float>(641 * 2, 1.0f));
    frame.fx = frame.fy = 320;
    std::vector<FlattenedScanPoint> out;
    flattenDepthScanByDegree(frame, mounted(0.5f, 0.2f), out);
    // The view is 90 degrees wide at one bin per degree, with slack for rounding at both ends.
    ASSERT_GE(out.size(), 90u);
    ASSERT_LE(out.size(), 93u);
    EXPECT_NEAR(out.front().angle, std::atan(1.0f), 0.018f);
    EXPECT_NEAR(out.back().angle, -std::atan(1.0f) - 0.0175f, 0.018f);
    for (const auto& item : out) EXPECT_TRUE(std::isfinite(item.distance));

    // A camera pitched beyond 90 degrees leaves the output as it was.
    std::vector<FlattenedScanPoint> untouched(2);
    // 1.6 rad is just past pi / 2 = 1.5708. This exit does not clear the vector as malformed
    // frames do, so a caller that reuses one keeps its old points.
    flattenDepthScanByDegree(frame, mounted(0.5f, 1.6f), untouched);
    EXPECT_EQ(untouched.size(), 2u);
}

TEST(DepthScanFlattening, MalformedFramesGiveEmptyScans) {
    using Flatten = void (*)(const DepthCameraImage&, std::vector<FlattenedScanPoint>&);
    const Flatten routines[] = {
        flattenDepthScan,
        [](const DepthCameraImage& f, std::vector<FlattenedScanPoint>& o) { flattenDepthScanByColumn(f, mounted(0.5f, 0), o); },
        [](const DepthCameraImage& f, std::vector<FlattenedScanPoint>& o) { flattenDepthScanByDegree(f, mounted(0.5f, 0), o); },
    };
    // 15 values are one short of 4 x 4. The product of -4 and -4 is 16 and matches the buffer, so
    // the sign needs its own check. 65536 x 65536 is 2^32, which wraps to 0 in 32 bits and would
    // match the empty buffer.
    const DepthCameraImage frames[] = {image(4, 4, std::vector<float>(15, 1.0f)), image(-4, -4, std::vector<float>(16, 1.0f)),
                                       image(65536, 65536, {})};
    for (std::size_t r = 0; r < 3; ++r)
        for (const auto& frame : frames) {
            std::vector<FlattenedScanPoint> out(3);
            routines[r](frame, out);
            EXPECT_TRUE(out.empty()) << r << " " << frame.width;
        }
}

TEST(DepthScanFlattening, ExtremeIntrinsicsStayInRange) {
    // Columns at nearly +-90 degrees (tiny fx), fx = 0, and a huge fx.
    for (float fx : {1e-6f, 0.0f, -1e-6f, 1e30f}) {
        DepthCameraImage frame = image(5, 3, std::vector<float>(15, 1.0f));
        frame.fx = fx;
        frame.fy = 1;
        std::vector<FlattenedScanPoint> out;
        flattenDepthScanByDegree(frame, mounted(0.5f, 0), out);
        EXPECT_LE(out.size(), 180u) << fx;
        flattenDepthScanByColumn(frame, mounted(0.5f, 0), out);
        EXPECT_EQ(out.size(), 5u) << fx;
        flattenDepthScan(frame, out);
        EXPECT_EQ(out.size(), 5u) << fx;
    }
}

TEST(DepthScanFlattening, MinMaxFilters) {
    std::vector<float> ones(9, 1.0f);
    ones[4] = 0;
    minFilter3x3(3, 3, ones);
    EXPECT_EQ(ones, std::vector<float>(9, 0.0f));

    std::vector<float> zeros(9, 0.0f);
    zeros[4] = 1;
    maxFilter3x3(3, 3, zeros);
    EXPECT_EQ(zeros, std::vector<float>(9, 1.0f));

    // Index 15 is row 3, column 3, so its neighbours are 10, 11 and 14. Index 13 must stay 0: a
    // filter that read its own fresh output would see the new 1 at 10 and pass it on.
    std::vector<float> corner(16, 0.0f);
    corner[15] = 1;
    maxFilter3x3(4, 4, corner);
    std::vector<float> expected(16, 0.0f);
    for (std::size_t k : {10, 11, 14, 15}) expected[k] = 1;
    EXPECT_EQ(corner, expected);

    // The filters need at least three rows, three columns and a buffer of matching size; otherwise
    // the data stays as it was. For -3 x -3 the product 9 matches the size, so the signs matter.
    for (auto [rows, columns, count] : {std::tuple{2, 5, 10}, {5, 2, 10}, {4, 4, 15}, {-3, -3, 9}}) {
        std::vector<float> values(std::size_t(count), 0.0f);
        values[0] = 1;
        const auto before = values;
        maxFilter3x3(rows, columns, values);
        minFilter3x3(rows, columns, values);
        EXPECT_EQ(values, before) << rows << "x" << columns;
    }
}

}  // namespace

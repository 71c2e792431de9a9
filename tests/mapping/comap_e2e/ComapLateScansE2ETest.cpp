// The live 2D map equals a full map of the same store once the fetch is
// complete, also when the last batch of key-frame scans arrives after the
// preview's rebuild (the preview started first, as the program does).
#include "tests/mapping/common/LateScanFetch.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace qz::varnelcore::mapping::test;
using namespace std::chrono_literals;

TEST(ComapLateScansE2E, PreviewEqualsTheFullMapAfterTheLastScansCameLate)
{
    // Two key-frame batches: the last one's scans come in the pass after
    // every key frame is held, 2 s late.
    constexpr uint64_t kKeyFrames = 700;
    LateScanFetch fetch;
    std::string error;
    ASSERT_TRUE(fetch.start(kKeyFrames, 2000ms, error)) << error;
    ASSERT_TRUE(fetch.waitFetched(kKeyFrames, 60s));

    const CellComparison c = fetch.waitPreviewEqualsFull(20s);
    ASSERT_TRUE(c.comparable);
    EXPECT_GT(c.known, 10000u);
    EXPECT_EQ(c.differing, 0u) << "of " << c.known << " known cells";
    std::printf("%llu of %llu known cells differ\n", (unsigned long long)c.differing, (unsigned long long)c.known);
    fetch.stop();
}

// A full map asked for while the key frames are held but their scans are
// still on the way waits for the scans: it is not a map without walls.
TEST(ComapLateScansE2E, AFullMapWaitsForTheScansOfItsKeyFrames)
{
    constexpr uint64_t kKeyFrames = 700;
    LateScanFetch fetch;
    std::string error;
    ASSERT_TRUE(fetch.start(kKeyFrames, 3000ms, error)) << error;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (fetch.store().getStatistics().keyFramesHeld < kKeyFrames && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    const auto asked = fetch.store().getStatistics();
    ASSERT_EQ(asked.keyFramesHeld, kKeyFrames);
    ASSERT_GT(asked.pendingLidarFrames, kKeyFrames / 5) << "the last batch's scans are meant to be on the way";

    qz::varnelcore::tools::remote::LIDAR2DComapGeneratingOptions o;
    fetch.manager().getPreviewOptions(o);
    const auto early = fetch.manager().generateFullComap(o, true, 30000);
    ASSERT_TRUE(early);
    const auto atBuild = fetch.store().getStatistics();
    EXPECT_LE(atBuild.pendingLidarFrames * 10, kKeyFrames) << "built with scans still on the way";
    ASSERT_TRUE(fetch.waitFetched(kKeyFrames, 60s));
    const auto complete = fetch.manager().generateFullComap(o, false, 0);
    ASSERT_TRUE(complete);
    const CellComparison c = compareCells(*early, *complete, o.extentX);
    ASSERT_TRUE(c.comparable);
    EXPECT_GT(c.known, 10000u);
    EXPECT_LT(c.differing * 50, c.known) << c.differing << " of " << c.known << " known cells differ";
    std::printf("%llu of %llu known cells differ\n", (unsigned long long)c.differing, (unsigned long long)c.known);
    fetch.stop();
}

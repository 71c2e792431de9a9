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

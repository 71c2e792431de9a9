// The map builder on a filled store: posing scans between key frames, the
// entry checks, rebuild and incremental update.
#include "mapping/builders/FastLIDARMapBuilder.h"
#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/handle/OccupancyMapImpl.h"
#include "tests/mapping/common/FilledStore.h"

#include <gtest/gtest.h>

using namespace qz::varnelcore::mapping;
using namespace qz::varnelcore::mapping::test;
using qz::varnelcore::tools::remote::LIDAR2DComapGeneratingOptions;
using norg::core::RectangleF;

namespace {

class BuilderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(map.resetGrid(-20, -20, 20, 20, 0.05f));
        data.addMap(1);
        data.setActive(1, {1});
    }
    std::vector<double> entryXs() const
    {
        std::vector<double> xs;
        for (const auto& e : builder.lastEntries())
            xs.push_back(e.pose[0]);
        return xs;
    }
    int8_t cellAt(float x, float y)
    {
        float ox, oy;
        int c, r;
        uint8_t b = 0;
        map.readCells(x, y, 0.05f, 0.05f, ox, oy, c, r, &b, 1, false, true);
        return int8_t(b);
    }

    OccupancyMapImpl map;
    FilledStore data;
    FastLIDARMapBuilder builder{map};
    LIDAR2DComapGeneratingOptions options;
};

const auto kWall = wallScan(2.02f, 1.0f, 200);

}  // namespace

TEST_F(BuilderFixture, ScansArePosedBetweenRememberedKeyFrames)
{
    // First key frame: scan at its own time takes its pose.
    data.addScannedKeyFrame(1, 1, 10.0, {0, 0, 0}, kWall);
    // Scan 1 s after the key frame before, 4 s apart: f = 0.25.
    data.addKeyFrame(1, 2, 14.0, {4, 0, 0});
    data.attachScan(2, 11.0, kWall);
    // Scan later than every remembered key frame: skipped.
    data.addKeyFrame(1, 3, 15.0, {4, 1, 0});
    data.attachScan(3, 15.5, kWall);
    // Scan between two key frames 10.5 s apart: skipped.
    data.addKeyFrame(1, 4, 25.5, {4, 2, 0});
    data.attachScan(4, 20.0, kWall);
    // A key frame without a scan is not remembered.
    data.addKeyFrame(1, 5, 26.0, {9, 9, 0});

    RectangleF touched;
    ASSERT_TRUE(builder.rebuild(data.store, options, touched, false));
    ASSERT_EQ(entryXs().size(), 2u);
    EXPECT_NEAR(entryXs()[0], 0.0, 1e-6);
    EXPECT_NEAR(entryXs()[1], 1.0, 1e-5);
    EXPECT_EQ(builder.highestKeyFrameId(), 4u);

    // The wall 2 m ahead of both posed scans is in the grid and in touched.
    EXPECT_LT(cellAt(2.02f, 0.02f), 0);
    EXPECT_LT(cellAt(3.02f, 0.52f), 0);
    EXPECT_GT(cellAt(1.02f, 0.02f), 0);
    EXPECT_LE(touched.x, 0.0f);
    EXPECT_GE(touched.x + touched.width, 2.9f);
    EXPECT_NEAR(touched.y, -1.0f, 0.05f);
}

TEST_F(BuilderFixture, EntryChecks)
{
    const auto rolled = [](double deg) {
        return Eigen::Quaternionf(Eigen::AngleAxisf(float(deg * M_PI / 180), Eigen::Vector3f::UnitX()));
    };
    data.addScannedKeyFrame(1, 1, 1.0, {0, 0, 1.0f}, kWall);
    data.addScannedKeyFrame(1, 2, 2.0, {0.5f, 0, 1.0f}, kWall, rolled(31));
    data.addScannedKeyFrame(1, 3, 3.0, {1.0f, 0, 1.0f}, kWall, rolled(29));
    data.addScannedKeyFrame(1, 4, 4.0, {1.5f, 0, 1.51f}, kWall);
    data.addKeyFrame(1, 5, 5.0, {2.0f, 0, 1.0f});
    data.attachScan(5, 5.0, kWall, 0.2f);  // scan plane tilted 11.5 degrees

    options.heightRangePresent = true;
    options.lowerHeight = 0.5f;
    options.upperHeight = 1.5f;
    RectangleF touched;
    ASSERT_TRUE(builder.rebuild(data.store, options, touched, false));
    std::vector<bool> inserted;
    for (const auto& e : builder.lastEntries())
        inserted.push_back(e.inserted);
    EXPECT_EQ(inserted, (std::vector<bool>{true, false, true, false, false}));

    KeyFrameScanEntry e = builder.lastEntries()[0];
    e.pose[0] = NAN;
    EXPECT_FALSE(FastLIDARMapBuilder::passesEntryChecks(e, options));
}

TEST_F(BuilderFixture, RebuildWithoutActiveMapClearsAndFails)
{
    data.addScannedKeyFrame(1, 1, 1.0, {0, 0, 0}, kWall);
    RectangleF touched;
    ASSERT_TRUE(builder.rebuild(data.store, options, touched, false));
    ASSERT_LT(cellAt(2.02f, 0.02f), 0);

    data.setActive(0, {1});  // no active map any more
    EXPECT_FALSE(builder.rebuild(data.store, options, touched, false));
    EXPECT_EQ(cellAt(2.02f, 0.02f), 0);
    EXPECT_FALSE(builder.update(data.store, options, touched));

    // All maps: the inactive map is still drawn.
    options.activeMapOnly = false;
    EXPECT_TRUE(builder.rebuild(data.store, options, touched, false));
    EXPECT_LT(cellAt(2.02f, 0.02f), 0);
}

// The store now holds other maps (another device, or the same device back
// with other maps): a rebuild's extent is what it draws, not what the grid
// showed before.
TEST_F(BuilderFixture, RebuildStartsTheObservedAreaAgain)
{
    data.addScannedKeyFrame(1, 1, 1.0, {12, 12, 0}, kWall);
    RectangleF touched;
    ASSERT_TRUE(builder.rebuild(data.store, options, touched, false));
    MapArea wide;
    map.getObservedArea(wide);
    ASSERT_GT(wide.maxX, 13.5f);

    data.store.clear();
    data.addMap(2);
    data.setActive(2, {2});
    data.addScannedKeyFrame(2, 1, 1.0, {0, 0, 0}, kWall);
    ASSERT_TRUE(builder.rebuild(data.store, options, touched, false));
    MapArea area;
    map.getObservedArea(area);
    EXPECT_LT(area.maxX, 2.5f) << "the old map's extent is gone";
    EXPECT_LT(area.maxY, 1.5f);
    EXPECT_GT(area.maxX, 1.9f) << "the new map's wall is inside";
    EXPECT_LT(cellAt(2.02f, 0.02f), 0);
}

TEST_F(BuilderFixture, UpdateInsertsOnlyNewerKeyFrames)
{
    for (uint64_t id = 1; id <= 120; ++id)
        data.addScannedKeyFrame(1, id, double(id), {0.01f * id, 0, 0}, kWall);
    RectangleF touched;
    ASSERT_TRUE(builder.rebuild(data.store, options, touched, true));
    EXPECT_EQ(builder.lastEntries().size(), 120u);
    RectangleF later;
    EXPECT_FALSE(builder.update(data.store, options, later));
    EXPECT_TRUE(later.empty());

    data.addScannedKeyFrame(1, 121, 121.0, {1.3f, 0, 0}, kWall);
    EXPECT_TRUE(builder.update(data.store, options, later));
    ASSERT_EQ(builder.lastEntries().size(), 1u);
    EXPECT_NEAR(builder.lastEntries()[0].pose[0], 1.3, 1e-5);
    EXPECT_NEAR(later.x + later.width, 3.32f, 0.01f);
    EXPECT_EQ(builder.highestKeyFrameId(), 121u);
}

TEST_F(BuilderFixture, ScansAreNeverPosedBetweenTwoMaps)
{
    data.addMap(2);
    data.setActive(2, {1, 2});
    data.addScannedKeyFrame(1, 1, 10.0, {0, 0, 0}, kWall);
    // Map 2's first key frame has a scan taken before it: with map 1's key
    // frame still remembered it would be interpolated between the two maps.
    data.addKeyFrame(2, 2, 12.0, {8, 0, 0});
    data.attachScan(2, 11.0, kWall);
    options.activeMapOnly = false;
    RectangleF touched;
    ASSERT_TRUE(builder.rebuild(data.store, options, touched, false));
    EXPECT_EQ(entryXs(), (std::vector<double>{0.0}));
}

TEST_F(BuilderFixture, StopFlagEndsRebuildAndUpdateBeforeTheNextKeyFrame)
{
    data.addScannedKeyFrame(1, 1, 1.0, {0, 0, 0}, kWall);
    std::atomic<bool> keepRunning{false};
    builder.setKeepRunning(&keepRunning);
    RectangleF touched;
    EXPECT_FALSE(builder.rebuild(data.store, options, touched, false));
    EXPECT_TRUE(builder.lastEntries().empty());
    EXPECT_EQ(cellAt(2.02f, 0.02f), 0);  // cleared, nothing drawn
    data.addScannedKeyFrame(1, 2, 2.0, {0, 0, 0}, kWall);
    EXPECT_FALSE(builder.update(data.store, options, touched));
    EXPECT_EQ(cellAt(2.02f, 0.02f), 0);

    keepRunning = true;
    EXPECT_TRUE(builder.rebuild(data.store, options, touched, false));
    EXPECT_LT(cellAt(2.02f, 0.02f), 0);
}

// Mend: the builder cleared its target's cells as it was made, before it had
// the stop flag: a 2D map generation given up at the program's exit spent
// seconds clearing a large grid it no longer wanted. Made with the flag down,
// it leaves the cells as they were.
TEST_F(BuilderFixture, ABuilderMadeWithTheStopFlagDownClearsNothing)
{
    map.grid()->setCell(10, 10, GridCell(-40));
    const std::atomic<bool> keepRunning{false};
    FastLIDARMapBuilder stopped(map, &keepRunning);
    EXPECT_EQ(map.grid()->cell(10, 10), GridCell(-40));
    FastLIDARMapBuilder running(map);
    EXPECT_NE(map.grid()->cell(10, 10), GridCell(-40));
}

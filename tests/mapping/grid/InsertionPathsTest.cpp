// The widening-beam and range-sensor (sonar) insertions, against MRPT's own
// grid on the same observations, and their window and input rules.
#include "GridTestUtil.h"
#include "norg/core/log/LogSource.h"
#include "tests/norg/core/LogCapture.h"

#include <mrpt/maps/COccupancyGridMap2D.h>
#include <mrpt/obs/CObservationRange.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using namespace qz::varnelcore::mapping;
using namespace qz::varnelcore::mapping::test;

namespace {

constexpr float kRes = 0.05f;
constexpr double kPi = 3.14159265358979323846;

// A scan of 360 rays over the full turn (so a beam's half width, aperture /
// 720, is MRPT's half ray spacing) with only the rays in `ranges` valid.
mrpt::obs::CObservation2DRangeScan beamScan(const std::vector<std::pair<size_t, float>>& ranges)
{
    mrpt::obs::CObservation2DRangeScan scan;
    scan.aperture = static_cast<float>(2 * kPi);
    scan.rightToLeft = true;
    scan.resizeScan(360);
    for (size_t i = 0; i < 360; ++i) {
        scan.setScanRange(i, 0.0f);
        scan.setScanRangeValidity(i, false);
    }
    for (const auto& [i, r] : ranges) {
        scan.setScanRange(i, r);
        scan.setScanRangeValidity(i, r > 0);
    }
    return scan;
}

mrpt::obs::CObservationRange sonar(const std::vector<float>& distances, float apertureDeg, double sensorYaw = 0)
{
    mrpt::obs::CObservationRange obs;
    obs.sensorConeApperture = static_cast<float>(apertureDeg * kPi / 180.0);
    obs.maxSensorDistance = 30;
    for (const float d : distances) {
        mrpt::obs::CObservationRange::TMeasurement m;
        m.sensorPose = mrpt::math::TPose3D(0, 0, 0, sensorYaw, 0, 0);
        m.sensedDistance = d;
        obs.sensedData.push_back(m);
    }
    return obs;
}

struct Difference {
    size_t freeOnlyOurs = 0, freeOnlyTheirs = 0, occOnlyOurs = 0, occOnlyTheirs = 0;
    size_t freeCells = 0, occCells = 0;
    size_t total() const { return freeOnlyOurs + freeOnlyTheirs + occOnlyOurs + occOnlyTheirs; }
};

// Free and occupied cell sets of two grids of the same bounds.
Difference compare(const COccupancyGridMap2D& ours, const mrpt::maps::COccupancyGridMap2D& theirs)
{
    Difference d;
    for (uint32_t cy = 0; cy < ours.rowCount(); ++cy)
        for (uint32_t cx = 0; cx < ours.columnCount(); ++cx) {
            const float pt = theirs.getCell(static_cast<int>(cx), static_cast<int>(cy));
            const GridCell v = ours.cell(cx, cy);
            d.freeOnlyOurs += v > 0 && !(pt > 0.5f);
            d.freeOnlyTheirs += pt > 0.5f && !(v > 0);
            d.occOnlyOurs += v < 0 && !(pt < 0.5f);
            d.occOnlyTheirs += pt < 0.5f && !(v < 0);
            d.freeCells += v > 0;
            d.occCells += v < 0;
        }
    return d;
}

size_t changedCells(const COccupancyGridMap2D& g)
{
    size_t n = 0;
    for (uint32_t cy = 0; cy < g.rowCount(); ++cy)
        for (uint32_t cx = 0; cx < g.columnCount(); ++cx)
            n += g.cell(cx, cy) != 0;
    return n;
}

struct GridPair {
    GridPair(bool invalidAsFree = false) : ours(-10, 10, -10, 10, kRes), theirs(-10, 10, -10, 10, kRes)
    {
        ours.insertionOptions.wideningBeamsWithDistance = true;
        theirs.insertionOptions.wideningBeamsWithDistance = true;
        ours.insertionOptions.considerInvalidRangesAsFreeSpace = invalidAsFree;
        theirs.insertionOptions.considerInvalidRangesAsFreeSpace = invalidAsFree;
    }
    COccupancyGridMap2D ours;
    mrpt::maps::COccupancyGridMap2D theirs;
};

} // namespace

TEST(InsertionPaths, SingleWideningBeamMatchesMrpt)
{
    struct Case {
        const char* name;
        size_t ray;   // ray 0 points at yaw - pi, ray 180 along the yaw
        float range;
        double x, y, yaw;
        bool hit;
    };
    const Case cases[] = {
        {"along +x", 180, 3.02f, 0.01, 0.01, 0, true},
        {"diagonal", 225, 4.51f, 0.33, -0.41, 0, true},
        {"steep, robot turned", 100, 4.07f, -1.12, 2.26, 0.7, true},
        {"short", 300, 0.33f, 0.5, 0.5, 0, true},
        {"at the insertion limit: no hit", 40, 5.0f, 0.2, 0.1, 0, false},
        {"long and nearly flat", 181, 4.93f, -4.0, 0.02, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridPair g;
        g.ours.insertionOptions.maxDistanceInsertion = g.theirs.insertionOptions.maxDistanceInsertion = 5.0f;
        const auto scan = beamScan({{c.ray, c.range}});
        const mrpt::poses::CPose3D pose(c.x, c.y, 0, c.yaw, 0, 0);
        ASSERT_TRUE(g.ours.insertObservation(scan, pose));
        ASSERT_TRUE(g.theirs.insertObservation(scan, pose));
        ASSERT_NEAR(g.theirs.getXMin(), g.ours.xMin(), 1e-4);
        ASSERT_EQ(g.theirs.getSizeX(), g.ours.columnCount());
        const Difference d = compare(g.ours, g.theirs);
        EXPECT_GT(d.freeCells, 3u);
        EXPECT_EQ(d.occCells > 0, c.hit);
        EXPECT_EQ(d.total(), 0u) << "free only ours " << d.freeOnlyOurs << ", only theirs " << d.freeOnlyTheirs
                                 << "; occupied only ours " << d.occOnlyOurs << ", only theirs "
                                 << d.occOnlyTheirs;
    }
}

TEST(InsertionPaths, SingleSonarConeMatchesMrpt)
{
    // MRPT's published method centres the cone half an aperture to the right
    // of the heading; ours is centred on it. MRPT's sensor is turned by half
    // an aperture so both cover the same cone.
    struct Case {
        const char* name;
        float distance, apertureDeg;
        double yaw;
        bool invalidAsFree;
        size_t free, occupied;  // 0: only compared with MRPT
    };
    const Case cases[] = {
        {"20 degrees ahead", 3.01f, 20, 0, false, 0, 0},
        {"narrow, turned", 5.37f, 5, 2.1, false, 0, 0},
        {"wide, backwards", 1.52f, 60, -2.9, false, 0, 0},
        {"beyond the limit, invalid not free", 20.0f, 20, 0.3, false, 0, 0},
        {"beyond the limit, invalid as free", 20.0f, 20, 0.3, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridPair g(c.invalidAsFree);
        const double half = c.apertureDeg * kPi / 360.0;
        const mrpt::poses::CPose3D pose(0.21, -0.13, 0, c.yaw, 0, 0);
        const bool inserted = g.ours.insertObservation(sonar({c.distance}, c.apertureDeg), pose);
        ASSERT_EQ(inserted, g.theirs.insertObservation(sonar({c.distance}, c.apertureDeg, half), pose));
        const Difference d = compare(g.ours, g.theirs);
        EXPECT_EQ(d.total(), 0u) << "free only ours " << d.freeOnlyOurs << ", only theirs " << d.freeOnlyTheirs
                                 << "; occupied only ours " << d.occOnlyOurs << ", only theirs "
                                 << d.occOnlyTheirs;
        if (c.distance >= 15.0f) {
            EXPECT_EQ(d.occCells, 0u);
            EXPECT_EQ(d.freeCells > 0, c.invalidAsFree);
        } else {
            EXPECT_GT(d.occCells, 0u);
        }
    }
}

TEST(InsertionPaths, InvalidReadingsUseHalfTheLastValidRangeOnlyWhenFree)
{
    // A valid 4 m reading, then an invalid one: with invalid ranges as free
    // space the second cone frees up to 2 m and marks nothing.
    for (const bool invalidAsFree : {false, true}) {
        SCOPED_TRACE(invalidAsFree);
        GridPair g(invalidAsFree);
        const mrpt::poses::CPose3D pose(0.01, 0.01, 0, 0, 0, 0);
        ASSERT_TRUE(g.ours.insertObservation(sonar({4.0f, 40.0f}, 10), pose));
        ASSERT_TRUE(g.theirs.insertObservation(sonar({4.0f, 40.0f}, 10, 5 * kPi / 180), pose));
        EXPECT_EQ(compare(g.ours, g.theirs).total(), 0u);
        GridPair single(invalidAsFree);
        ASSERT_TRUE(single.ours.insertObservation(sonar({4.0f}, 10), pose));
        // The second cone lies inside the first: free cells are freed twice.
        const int cx = cellX(g.ours, 1.0f), cy = cellY(g.ours, 0.01f);
        EXPECT_EQ(g.ours.cell(uint32_t(cx), uint32_t(cy)), invalidAsFree ? 20 : 10);
        EXPECT_EQ(single.ours.cell(uint32_t(cx), uint32_t(cy)), 10);

        // The same with widening beams: the invalid ray frees half the range.
        GridPair b(invalidAsFree);
        const auto scan = beamScan({{180, 4.0f}, {270, -1.0f}});  // the invalid ray points up
        ASSERT_TRUE(b.ours.insertObservation(scan, pose));
        ASSERT_TRUE(b.theirs.insertObservation(scan, pose));
        // With invalid rays as free space all 360 beams are drawn, most of
        // them 7.5 m long (half the insertion limit, before the first valid
        // ray). MRPT sums the beam angle in single precision ray after ray,
        // we step it in double: a few tip cells of the fan fall differently.
        const Difference fan = compare(b.ours, b.theirs);
        EXPECT_LE(fan.total(), invalidAsFree ? fan.freeCells / 1000 : 0u);
        EXPECT_EQ(b.ours.cell(uint32_t(cellX(b.ours, 0.01f)), uint32_t(cellY(b.ours, 1.5f))) > 0, invalidAsFree);
        EXPECT_EQ(b.ours.cell(uint32_t(cellX(b.ours, 0.01f)), uint32_t(cellY(b.ours, 2.5f))), 0);
    }
}

TEST(InsertionPaths, MapAltitudeRuleAndUnknownObservations)
{
    struct Case {
        const char* name;
        double z;
        bool inserted;
    };
    const Case cases[] = {{"on the map altitude", 0.0005, true}, {"half a metre up", 0.5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridPair g;
        g.ours.insertionOptions.useMapAltitude = true;
        g.theirs.insertionOptions.useMapAltitude = true;
        const mrpt::poses::CPose3D pose(0.3, 0.2, c.z, 0.4, 0, 0);
        EXPECT_EQ(g.ours.insertObservation(sonar({2.0f}, 20), pose), c.inserted);
        EXPECT_EQ(g.theirs.insertObservation(sonar({2.0f}, 20, 10 * kPi / 180), pose), c.inserted);
        EXPECT_EQ(g.ours.insertObservation(beamScan({{180, 2.0f}}), pose), c.inserted);
        EXPECT_EQ(g.theirs.insertObservation(beamScan({{180, 2.0f}}), pose), c.inserted);
        EXPECT_EQ(changedCells(g.ours) > 0, c.inserted);
        EXPECT_EQ(compare(g.ours, g.theirs).total(), 0u);
    }
    COccupancyGridMap2D grid(-5, 5, -5, 5, kRes);
    mrpt::obs::CObservationRange empty;
    EXPECT_FALSE(grid.insertObservation(empty, mrpt::poses::CPose3D()));
    mrpt::obs::CObservation2DRangeScan none;
    grid.insertionOptions.wideningBeamsWithDistance = true;
    EXPECT_FALSE(grid.insertObservation(none, mrpt::poses::CPose3D()));
    EXPECT_EQ(changedCells(grid), 0u);
}

TEST(InsertionPaths, SonarHitCertaintyBelowOneHalfCapsHitCells)
{
    struct Case {
        float certainty;
        int hits;
        GridCell expected;  // the far edge's centre cell
    };
    const GridCell cap = probabilityToCell(0.3f);
    const Case cases[] = {
        {0.6f, 1, -30},  // no cap: the occupied update
        {0.6f, 2, -60},
        {0.3f, 1, cap},  // an unknown cell is set to the cap
        {0.3f, 2, GridCell(cap - 30)},  // a cell at the cap gets the occupied update
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.certainty) + " x" + std::to_string(c.hits));
        COccupancyGridMap2D grid(-5, 5, -5, 5, kRes);
        grid.insertionOptions.sonarHitCertainty = c.certainty;
        for (int i = 0; i < c.hits; ++i)
            ASSERT_TRUE(grid.insertObservation(sonar({2.01f}, 2), mrpt::poses::CPose3D(0.01, 0.01, 0, 0, 0, 0)));
        EXPECT_EQ(grid.cell(uint32_t(cellX(grid, 2.02f)), uint32_t(cellY(grid, 0.01f))), c.expected);
    }
}

TEST(InsertionPaths, ShapesOutsideTheWindowAreSkippedWithTheMessage)
{
    // The messages are at debug level, which the process-wide filter drops.
    const auto manager = norg::system::util::LogManager::instance();
    const norg::system::util::LogFilter saved = manager->filter();
    norg::system::util::LogFilter debug = saved;
    debug.minLevel = norg::system::util::LogDebug;
    manager->setFilter(debug);
    norg::test::ScopedCapture capture(debug);
    // A window 1 m tall cannot hold a cone 1.8 m wide: the window moves, the
    // cone stays partly outside and nothing is drawn.
    COccupancyGridMap2D grid(-1, 1, -0.5f, 0.5f, kRes);
    ASSERT_TRUE(grid.insertObservation(sonar({0.9f}, 170), mrpt::poses::CPose3D(0.01, 0.01, 0, 0, 0, 0)));
    EXPECT_EQ(changedCells(grid), 0u);

    // Beams 6 m up and 4.5 m down in a window 10 m tall: the window follows
    // the upper one (the larger overflow); the lower beam then ends outside,
    // is skipped and its side stays unknown.
    COccupancyGridMap2D beams(-5, 5, -5, 5, kRes);
    beams.insertionOptions.wideningBeamsWithDistance = true;
    beams.insertionOptions.considerInvalidRangesAsFreeSpace = false;
    ASSERT_TRUE(beams.insertObservation(beamScan({{90, 4.5f}, {270, 6.0f}}),
                                        mrpt::poses::CPose3D(0.01, 0.01, 0, 0, 0, 0)));
    size_t up = 0, down = 0;
    for (uint32_t cy = 0; cy < beams.rowCount(); ++cy)
        for (uint32_t cx = 0; cx < beams.columnCount(); ++cx) {
            const float y = beams.yMin() + (float(cy) + 0.5f) * kRes;
            if (beams.cell(cx, cy) != 0)
                ++(y > 0.1f ? up : y < -0.1f ? down : up);
        }
    EXPECT_GT(up, 20u) << beams.yMin() << " .. " << beams.yMax();
    EXPECT_EQ(down, 0u);

    // Both paths say so through the grid's one log source.
    size_t said = 0;
    for (const auto& r : capture.records()) {
        if (r.message != "Lidar observation out of the slide window. Please enlarge mapping area in config file.")
            continue;
        ++said;
        EXPECT_EQ(r.source, COccupancyGridMap2D::logSource().name());
    }
    EXPECT_GE(said, 2u);
    EXPECT_EQ(COccupancyGridMap2D::logSource().name(), "mrpt.slam.COccupancyGridMap2D");
    manager->setFilter(saved);
}

TEST(InsertionPaths, NonFiniteInputChangesNothing)
{
    const double nan = std::nan(""), inf = INFINITY;
    struct Case {
        const char* name;
        double x, yaw;
        float aperture;
    };
    const Case cases[] = {{"NaN x", nan, 0, 0.3f}, {"infinite x", inf, 0, 0.3f}, {"NaN yaw", 0, nan, 0.3f},
                          {"NaN aperture", 0, 0, std::nanf("")}, {"infinite aperture", 0, 0, INFINITY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COccupancyGridMap2D grid(-5, 5, -5, 5, kRes);
        const mrpt::poses::CPose3D pose(c.x, 0, 0, c.yaw, 0, 0);
        auto cone = sonar({2.0f}, 20);
        cone.sensorConeApperture = c.aperture;
        EXPECT_FALSE(grid.insertObservation(cone, pose));
        auto scan = beamScan({{180, 2.0f}});
        scan.aperture = c.aperture;
        grid.insertionOptions.wideningBeamsWithDistance = true;
        EXPECT_FALSE(grid.insertObservation(scan, pose));
        EXPECT_EQ(changedCells(grid), 0u);
        EXPECT_EQ(grid.observedArea().maxX, 0.0f);
    }
}

TEST(InsertionPaths, RandomObservationsStayInsideTheCellArray)
{
    // Run under ASan in the sanitizer build: any write outside the array fails.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto pick = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
    for (int round = 0; round < 150; ++round) {
        const float res = float(pick(0.01, 0.5));
        const float half = float(pick(0.2, 6));
        COccupancyGridMap2D grid(-half, half, -half * 0.7f, half * 0.7f, res);
        grid.insertionOptions.wideningBeamsWithDistance = true;
        grid.insertionOptions.considerInvalidRangesAsFreeSpace = round % 2 == 0;
        grid.insertionOptions.maxDistanceInsertion = float(pick(0.5, 40));
        for (int k = 0; k < 4; ++k) {
            const mrpt::poses::CPose3D pose(pick(-30, 30), pick(-30, 30), 0, pick(-10, 10), 0, 0);
            auto scan = beamScan({});
            scan.aperture = float(pick(-10, 10));
            for (size_t i = 0; i < 360; i += 7) {
                const double r = pick(-2, 60);
                scan.setScanRange(i, i % 49 == 0 ? INFINITY : float(r));
                scan.setScanRangeValidity(i, r > 0);
            }
            grid.insertObservation(scan, pose);
            auto cone = sonar({float(pick(-1, 50)), float(pick(0, 5)), std::nanf("")}, float(pick(0, 350)));
            grid.insertObservation(cone, pose);
        }
    }
    SUCCEED();
}

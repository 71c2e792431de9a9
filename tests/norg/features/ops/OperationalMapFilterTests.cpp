// The operational map filter: the window filters on small grids (signed
// cell order, guards) and the track-driven rewrite of a bitmap map.
#include "norg/features/location_provider/OperationalMapFilter.h"

#include <gtest/gtest.h>

#include <climits>

using namespace norg::features::location_provider;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Cells are stored as unsigned bytes but read as signed values, so -100 is stored as 156 and 200
// reads as -56.
std::uint8_t s8(int v) { return static_cast<std::uint8_t>(static_cast<std::int8_t>(v)); }

// A 3 x 3 window: the centre and its eight neighbours all set to around.
Bytes window3(int centre, int around) {
    // Index 4 is row 1, column 1, the only cell of a 3 x 3 grid whose whole window lies inside the
    // grid.
    Bytes cells(9, s8(around));
    cells[4] = s8(centre);
    return cells;
}

TEST(OperationalMapWindowFilters, FillFilterCentreCell) {
    struct Case {
        const char* what;
        Bytes cells;
        int expectedCentre;
    };
    auto with = [](Bytes cells, std::size_t k, int v) {
        cells[k] = s8(v);
        return cells;
    };
    // With eight cells of 50 around -100 the fifth of the nine sorted values is 50, and that
    // median replaces the centre. The limits are strict: the median must be above 22, and the
    // centre must be below -3, since it counts as part of its own window. In the last row 200
    // reads as -56, so the median is too low.
    const Case cases[] = {
        {"median 50 replaces -100", window3(-100, 50), 50},
        {"a 0 in the window keeps it", with(window3(-100, 50), 0, 0), -100},
        {"a 3 in the window keeps it", with(window3(-100, 50), 8, 3), -100},
        {"a -3 in the window keeps it", with(window3(-100, 50), 2, -3), -100},
        {"median exactly 22 changes nothing", window3(-100, 22), -100},
        {"median 23 replaces", window3(-100, 23), 23},
        {"-4 can be replaced", window3(-4, 50), 50},
        {"-3 never (its own window)", window3(-3, 50), -3},
        {"a positive centre stays", window3(10, 50), 10},
        {"bytes above 127 are negative", window3(-100, 200), -100},
    };
    for (const auto& c : cases) {
        Bytes cells = c.cells;
        // A window argument of 1 reaches one cell to each side, which gives nine cells. The filter
        // works in place, so the case's own cells stay as the reference for the edge check below.
        applyFillFilter(3, 3, 1, cells);
        EXPECT_EQ(static_cast<std::int8_t>(cells[4]), c.expectedCentre) << c.what;
        for (std::size_t k : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(cells[k], c.cells[k]) << c.what << " edge " << k;
    }
}

TEST(OperationalMapWindowFilters, MedianUsesSignedOrderAndKeepsEdges) {
    // Three each of 100, 200 (-56) and 10: the signed median is 10, the unsigned one 100.
    Bytes cells{100, 200, 10, 200, 100, 10, 10, 200, 100};
    applyMedianFilter(3, 3, 1, cells);
    EXPECT_EQ(cells[4], 10);

    // The values 0, 10, up to 150 turn negative from index 13 on, since 130 reads as -126. Only
    // cells 5, 6, 9 and 10 have a full window. For cell 10 the signed order puts 130, 140 and 150
    // first, which makes the fifth value 60; in unsigned order it would be 100.
    Bytes grid(16);
    for (std::size_t k = 0; k < grid.size(); ++k) grid[k] = std::uint8_t(k * 10);
    const Bytes before = grid;
    applyMedianFilter(4, 4, 1, grid);
    for (std::size_t k : {0, 1, 2, 3, 4, 7, 8, 11, 12, 13, 14, 15}) EXPECT_EQ(grid[k], before[k]) << k;
    EXPECT_EQ(grid[5], 50);   // window 0 10 20 40 50 60 80 90 100
    EXPECT_EQ(grid[10], 60);  // window 50 60 70 90 100 110 and 130 140 150, which are negative
}

TEST(OperationalMapWindowFilters, MinThenMaxIncludingEdges) {
    // Each clipped window holds at least one 0, so the minimum wipes out the lone 100 and the
    // maximum that follows has nothing left to spread. Unlike the median and the fill filter,
    // these two also write the edge cells.
    Bytes cells = window3(100, 0);
    applyMinFilter(3, 3, 1, cells);
    EXPECT_EQ(cells, Bytes(9, 0));
    applyMaxFilter(3, 3, 1, cells);
    EXPECT_EQ(cells, Bytes(9, 0));

    // 200 is -56: the minimum spreads it, the maximum ignores it.
    Bytes negative = window3(200, 0);
    applyMaxFilter(3, 3, 1, negative);
    EXPECT_EQ(negative, Bytes(9, 0));
    negative = window3(200, 0);
    applyMinFilter(3, 3, 1, negative);
    EXPECT_EQ(negative, Bytes(9, 200));

    // On a 4 x 4 grid the window is clipped at the edges.
    Bytes grid(16, 0);
    // Index 15 is the corner at row 3, column 3. Only the cells 10, 11, 14 and the corner itself
    // have it within one step.
    grid[15] = 7;
    applyMaxFilter(4, 4, 1, grid);
    Bytes expected(16, 0);
    for (std::size_t k : {10, 11, 14, 15}) expected[k] = 7;
    EXPECT_EQ(grid, expected);
}

TEST(OperationalMapWindowFilters, GuardsLeaveCellsUnchanged) {
    struct Case {
        const char* what;
        std::int32_t rows, columns, c;
        std::size_t count;
    };
    // A check of the product alone is not enough: -5 times -5 is 25 and matches the cell count.
    // The 24 bytes for a 5 x 5 map would be read past their end, and INT_MAX would overflow in any
    // sum made with the window.
    const Case cases[] = {
        {"window 0", 5, 5, 0, 25},           {"window 2 (even)", 5, 5, 2, 25},
        {"negative window", 5, 5, -1, 25},   {"two rows", 2, 5, 1, 10},
        {"two columns", 5, 2, 1, 10},        {"count mismatch", 5, 5, 1, 24},
        {"window above half size", 5, 5, 3, 25}, {"huge window", 5, 5, INT_MAX, 25},
        {"negative rows", -5, -5, 1, 25},    {"empty map", 0, 0, 1, 0},
    };
    using Filter = void (*)(std::int32_t, std::int32_t, std::int32_t, Bytes&);
    const Filter filters[] = {applyMedianFilter, applyMinFilter, applyMaxFilter, applyFillFilter};
    for (const auto& c : cases) {
        Bytes cells(c.count);
        // The conversion to a byte wraps modulo 256, which gives a mix of values that read as
        // positive and negative.
        for (std::size_t k = 0; k < cells.size(); ++k) cells[k] = std::uint8_t(k * 37 + 150);
        for (std::size_t f = 0; f < 4; ++f) {
            Bytes copy = cells;
            filters[f](c.rows, c.columns, c.c, copy);
            EXPECT_EQ(copy, cells) << c.what << " filter " << f;
        }
    }
}

// A 20 x 20 map of 10 cm cells from (0, 0), all 50 but a few -100 holes.
class OperationalMapFilterTest : public ::testing::Test {
protected:
    static constexpr int kSize = 20;
    BitmapMap map{makeBitmapMapImpl()};
    // The test's own copy of the input, kept apart from the map so that the map can be compared
    // with it afterwards.
    Bytes cells = Bytes(kSize * kSize, 50);

    void SetUp() override {
        // A hole at (x, y) has the index y * 20 + x, so (5, 5) is cell 105 with its centre at 0.55
        // m, 0.55 m. The timestamp 7 passed below is not zero, so a later 0 shows that the filter
        // rewrote the map.
        for (auto [x, y] : {std::pair{5, 5}, {5, 15}, {10, 11}, {12, 5}}) cells[y * kSize + x] = s8(-100);
        map.setMapData(0, 0, kSize, kSize, 0.1f, cells, 7);
    }
    int at(int x, int y) { return static_cast<std::int8_t>(map.getMapData()[std::size_t(y * kSize + x)]); }
    // A horizontal track through the cell centres of row y.
    static norg::core::Line trackAtY(float y) {
        // Both ends lie on the map's borders at x 0 and 2 m, so the distance from a cell centre to
        // the track is simply the difference in y.
        norg::core::Line line;
        line.start = {0.0f, y};
        line.end = {2.0f, y};
        return line;
    }
};

TEST_F(OperationalMapFilterTest, DefaultsFillNearTracksOnly) {
    // The filter gets this holder while the checks read through the other one. The result must
    // therefore land in the shared implementation and not in a new one put in its place.
    Map shared = map;  // another holder of the same map
    EXPECT_TRUE(filterOperationalMap({trackAtY(0.55f)}, shared, {}));
    EXPECT_EQ(at(5, 5), 50);     // on the track
    EXPECT_EQ(at(12, 5), 50);
    EXPECT_EQ(at(5, 15), -100);  // 1 m away
    EXPECT_EQ(at(10, 11), 50);   // 0.6 m away: inside 0.8 m
    EXPECT_EQ(map.getImpl()->getMapTimestamp(), 0u);
    EXPECT_EQ(map.getImpl()->getMapDimension(), Eigen::Vector2i(kSize, kSize));
}

TEST_F(OperationalMapFilterTest, ForcedCellsBelongToTheFirstTrack) {
    OperationalMapFilterParameters parameters;
    parameters.forcePurgeRadius = 0.2f;
    // Row 5 is 0.1 m from the first track; row 11 is 0.5 m away.
    EXPECT_TRUE(filterOperationalMap({trackAtY(0.65f)}, map, parameters));
    EXPECT_EQ(at(5, 5), 127);
    // This cell held 50 and was no hole: forcing overwrites whatever is within the radius, not
    // just cells the fill filter would change.
    EXPECT_EQ(at(0, 5), 127);
    EXPECT_EQ(at(10, 11), 50);
    EXPECT_EQ(at(5, 15), -100);

    // Row 5 lies within 0.8 m of the first track, but only that track's
    // force radius counts, even though the second track runs through it.
    SetUp();
    // Row 5 has its centre at y 0.55, which is 0.3 m from the first track and beyond its force
    // radius of 0.2 m, so it gets the filled value 50. Row 2, at y 0.25, lies on the first track
    // and is forced to 127.
    EXPECT_TRUE(filterOperationalMap({trackAtY(0.25f), trackAtY(0.55f)}, map, parameters));
    EXPECT_EQ(at(5, 5), 50);
    EXPECT_EQ(at(3, 2), 127);
}

TEST_F(OperationalMapFilterTest, NoFilteringStillRewritesTheMap) {
    // The four windows are ones the fill filter turns down: zero, even, more than half of the 20
    // cells, and huge. Forcing and the reset of the timestamp must still happen, while the hole at
    // (10, 11) stays unfilled.
    for (int window : {0, 2, 11, INT_MAX}) {
        SetUp();
        OperationalMapFilterParameters parameters;
        parameters.windowSize = window;
        // Rows are 0.1 m apart, so a radius of 0.05 m around y 0.55 reaches the centres of row 5
        // alone.
        parameters.forcePurgeRadius = 0.05f;
        EXPECT_TRUE(filterOperationalMap({trackAtY(0.55f)}, map, parameters)) << window;
        EXPECT_EQ(at(5, 5), 127) << window;
        EXPECT_EQ(at(10, 11), -100) << window;
        EXPECT_EQ(map.getImpl()->getMapTimestamp(), 0u) << window;
    }
}

TEST_F(OperationalMapFilterTest, MinMaxMode) {
    OperationalMapFilterParameters parameters;
    parameters.mode = 1;
    cells.assign(cells.size(), 0);
    // A lone 100 tells the modes apart: the fill filter leaves positive cells as they are, while
    // the minimum removes this one and the maximum cannot bring it back.
    cells[5 * kSize + 5] = 100;
    map.setMapData(0, 0, kSize, kSize, 0.1f, cells, 7);
    EXPECT_TRUE(filterOperationalMap({trackAtY(0.55f)}, map, parameters));
    EXPECT_EQ(map.getMapData(), Bytes(cells.size(), 0));
}

TEST_F(OperationalMapFilterTest, RefusedMapsAreUntouched) {
    // Having no tracks counts as success but writes nothing, so the timestamp stays 7. The maps
    // below are refused with false instead.
    EXPECT_TRUE(filterOperationalMap({}, map, {}));
    EXPECT_EQ(map.getImpl()->getMapTimestamp(), 7u);
    EXPECT_EQ(map.getMapData(), cells);

    // The three sizes fail in different ways: 20 x 19 is 380 against 400 cells, -20 x -20 gives
    // the right product from negative sides, and INT_MAX squared does not fit in 32 bits.
    for (Eigen::Vector2i dimension : {Eigen::Vector2i(kSize, kSize - 1), Eigen::Vector2i(-kSize, -kSize),
                                      Eigen::Vector2i(INT_MAX, INT_MAX)}) {
        // The getter hands out a reference, so this changes the size alone and leaves the cells
        // behind it as they were.
        map.getImpl()->getMapDimension() = dimension;
        EXPECT_FALSE(filterOperationalMap({trackAtY(0.55f)}, map, {})) << dimension.transpose();
        EXPECT_EQ(map.getMapData(), cells);
        EXPECT_EQ(map.getImpl()->getMapTimestamp(), 7u);
    }

    Map points(makePointsMapImpl(9));
    EXPECT_FALSE(filterOperationalMap({trackAtY(0.55f)}, points, {}));
    Map none;
    EXPECT_FALSE(filterOperationalMap({trackAtY(0.55f)}, none, {}));
}

}  // namespace

namespace {

// Every cell tested against every capsule in order: the plain definition the
// filter's bounding-box shortcut must reproduce.
Bytes referenceFilter(const std::vector<norg::core::Line>& tracks, const Bytes& cells, int w, int h, float x0,
                      float y0, float r, const OperationalMapFilterParameters& parameters) {
    // Both lists follow the order of the tracks, so expand[i] and purge[i] belong to the same
    // track. The loop below relies on that pairing.
    const auto expand = buildLineCapsules(tracks, parameters.expandRadius);
    const auto purge = buildLineCapsules(tracks, parameters.forcePurgeRadius);
    // The fill runs over a full copy, so cells outside every capsule keep their input value and
    // the filled ones see unforced neighbours.
    Bytes work = cells;
    applyFillFilter(h, w, parameters.windowSize, work);
    Bytes result = cells;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        // The distance is taken from the cell's centre. With w = 30, k = 65 is column 5, row 2,
        // which gives the point (5.5 * r + x0, 2.5 * r + y0).
        const Eigen::Vector2f p((float(k % w) + 0.5f) * r + x0, (float(k / w) + 0.5f) * r + y0);
        for (std::size_t i = 0; i < expand.size(); ++i) {
            if (!expand[i].contains(p)) continue;
            result[k] = parameters.forcePurgeRadius > 0 && purge[i].contains(p) ? 127 : work[k];
            // The first track whose expand capsule holds the cell settles its value; later tracks
            // are not asked, even if their force radius would reach it.
            break;
        }
    }
    return result;
}

TEST(OperationalMapFilterReference, RandomTracksMatchThePlainDefinition) {
    // A fixed seed gives a repeatable sequence, and unsigned arithmetic wraps without undefined
    // behaviour. The shift drops the low bits, which repeat after short periods in such a
    // generator.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Values run from -1 to just under span - 1. With the spans used below, tracks can start or
    // end outside the map.
    auto coordinate = [&next](float span) { return float(next() % 10000) / 10000.0f * span - 1.0f; };
    for (int round = 0; round < 20; ++round) {
        const int w = 30 + int(next() % 40), h = 30 + int(next() % 40);
        const float r = 0.05f + float(next() % 10) * 0.01f, x0 = -0.3f, y0 = 0.2f;
        Bytes cells(std::size_t(w * h));
        // About a third of the cells become 156, which reads as -100, so there are plenty of holes
        // to fill.
        for (auto& c : cells) c = std::uint8_t(next() % 3 == 0 ? 156 : next());
        std::vector<norg::core::Line> tracks(1 + next() % 8);
        for (auto& t : tracks) {
            t.start = {coordinate(w * r + 2), coordinate(h * r + 2)};
            // About one track in four has no length, which makes its capsule a circle.
            t.end = next() % 4 == 0 ? t.start : Eigen::Vector2f(coordinate(w * r + 2), coordinate(h * r + 2));
        }
        OperationalMapFilterParameters parameters;
        parameters.expandRadius = float(next() % 100) / 100.0f;
        // The radius runs from -0.1 to 0.49, so rounds with no forcing at all are possible as
        // well.
        parameters.forcePurgeRadius = float(next() % 60) / 100.0f - 0.1f;
        BitmapMap map(makeBitmapMapImpl());
        map.setMapData(x0, y0, w, h, r, cells, 1);
        ASSERT_TRUE(filterOperationalMap(tracks, map, parameters));
        EXPECT_EQ(map.getMapData(), referenceFilter(tracks, cells, w, h, x0, y0, r, parameters)) << round;
    }
}

}  // namespace

// Pins the grid the insertion benchmark's 2000 scans produce, byte for byte:
// speed work on the ray walk must not change a single cell. Besides the
// benchmark's own large grid, a small window that slides (rays crossing the
// ring's end), with the forced-free square and with the tuned update. The
// fast walks are also checked cell for cell against the general walk (the
// one that tests update areas) on random scans in every direction.
#include "GridTestUtil.h"
#include "InsertionBenchScans.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

using namespace qz::varnelcore::mapping;
using namespace qz::varnelcore::mapping::test;

namespace {

// FNV-1a over 64-bit words (a byte at a time is slow for 100 MB), the
// tail byte by byte.
struct Fnv
{
    uint64_t h = 1469598103934665603ull;
    void add(const void* data, size_t n)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            h = (h ^ w) * 1099511628211ull;
        }
        for (; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    template <typename T>
    void addValue(T v)
    {
        add(&v, sizeof v);
    }
};

// Geometry and every cell in logical order.
uint64_t gridHash(const SlidingWindowGrid& g)
{
    Fnv f;
    f.addValue(g.columnCount());
    f.addValue(g.rowCount());
    f.addValue(g.xMin());
    f.addValue(g.yMin());
    GridSnapshot snap(g);
    for (uint32_t r = 0; r < g.rowCount(); ++r)
        f.add(snap.getRow(static_cast<int>(r)), g.columnCount());
    return f.h;
}

const InsertionBenchScans& scans()
{
    static const InsertionBenchScans s = makeInsertionBenchScans();
    return s;
}

struct HashCase
{
    const char* name;
    float halfSpan;  // initial window: +-halfSpan metres around the origin
    bool tuned;
    float forceFreeRadius;
    uint64_t expected;
};

} // namespace

TEST(GridInsertionHashTest, BenchmarkScansGiveTheSameGrid)
{
    const HashCase cases[] = {
        {"benchmark grid 10000 x 10000", 250.0f, false, 0.0f, 0x87c0aa01e571f52dull},
        {"sliding 40 m window", 20.0f, false, 0.3f, 0x6e99bd80080a2238ull},
        {"sliding 40 m window, tuned update", 20.0f, true, 0.3f, 0x7b255ac3af8478a3ull},
    };
    for (const HashCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto grid = std::make_unique<COccupancyGridMap2D>(-c.halfSpan, c.halfSpan, -c.halfSpan, c.halfSpan, 0.05f);
        grid->insertionOptions.tuneforBetterMapping = c.tuned;
        grid->insertionOptions.lidarForceFreeRadius = c.forceFreeRadius;
        size_t inserted = 0;
        for (size_t k = 0; k < scans().angled.size(); ++k)
            inserted += grid->insertObservation(scans().angled[k], scans().poses[k]);
        EXPECT_EQ(inserted, scans().angled.size());
        const uint64_t h = gridHash(*grid);
        EXPECT_EQ(h, c.expected) << std::hex << "grid hash 0x" << h;
    }
}

TEST(GridInsertionHashTest, FastWalksMatchTheGeneralWalk)
{
    // An update area larger than any window sends every ray through the
    // general walk without gating anything out.
    const COccupancyGridMap2D::UpdateArea everywhere{-1.0e4f, -1.0e4f, 2.0e4f, 2.0e4f};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const bool tuned : {false, true}) {
        SCOPED_TRACE(tuned ? "tuned update" : "plain update");
        COccupancyGridMap2D fast(-20.0f, 20.0f, -20.0f, 20.0f, 0.05f);
        COccupancyGridMap2D general(-20.0f, 20.0f, -20.0f, 20.0f, 0.05f);
        fast.insertionOptions.tuneforBetterMapping = tuned;
        general.insertionOptions.tuneforBetterMapping = tuned;
        general.insertionOptions.updateAreas.push_back(everywhere);
        int insertedScans = 0;
        for (int k = 0; k < 60; ++k) {
            // Rays all around, short and long (past the insertion limit),
            // some exactly diagonal or axis-aligned, some without echo; the
            // robot wanders so that the window slides.
            std::vector<float> ranges, angles;
            std::vector<size_t> invalid;
            for (size_t i = 0; i < 360; ++i) {
                const float a = i % 45 == 0 ? static_cast<float>(i) * 0.017453292f : unit(rng) * 6.2831855f;
                angles.push_back(a - 3.1415927f);
                ranges.push_back(unit(rng) < 0.2f ? unit(rng) * 0.3f : unit(rng) * 17.0f);
                if (unit(rng) < 0.03f)
                    invalid.push_back(i);
            }
            const AngledRangeScan scan = makeScan(ranges, angles, invalid);
            const double x = 6.0 * std::sin(0.1 * k) + 0.5 * k, y = 5.0 * std::cos(0.13 * k), yaw = 0.3 * k;
            const bool inserted = insertAt(fast, scan, x, y, yaw);
            ASSERT_EQ(inserted, insertAt(general, scan, x, y, yaw));
            insertedScans += inserted;
        }
        EXPECT_EQ(insertedScans, 60);
        ASSERT_EQ(fast.xMin(), general.xMin());
        ASSERT_EQ(fast.yMin(), general.yMin());
        EXPECT_TRUE(readAll(fast) == readAll(general));
    }
}

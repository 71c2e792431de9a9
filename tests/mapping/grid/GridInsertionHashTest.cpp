// Pins the grid the insertion benchmark's 2000 scans produce, byte for byte:
// speed work on the ray walk must not change a single cell. Besides the
// benchmark's own large grid, a small window that slides (rays crossing the
// ring's end), with the forced-free square and with the tuned update.
#include "GridTestUtil.h"
#include "InsertionBenchScans.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <cstring>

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

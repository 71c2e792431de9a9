// Scan insertion speed of the sliding grid against MRPT's occupancy grid on
// identical data: 2000 scans of 1080 rays into a 10000 x 10000 grid.
#include "mapping/grid/AngledRangeScan.h"
#include "mapping/grid/COccupancyGridMap2D.h"
#include "tests/mapping/grid/InsertionBenchScans.h"

#include <mrpt/maps/COccupancyGridMap2D.h>
#include <mrpt/poses/CPose3D.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using qz::varnelcore::mapping::test::InsertionBenchScans;
constexpr size_t kRays = InsertionBenchScans::kRays;
// Half the side in metres: 2 * 250 / 0.05 gives the 10000 cells per axis that main() checks.
constexpr float kHalfSpan = 250.0f;  // 10000 cells of 0.05 m
constexpr float kResolution = 0.05f;

// Only differences between two calls on the same thread mean anything. A double holds whole
// nanoseconds exactly up to 2^53, about 104 days of CPU time.
double threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Mean cost per ray: 2000 scans of 1080 rays divide by 2160000, so 21.6 ms of CPU time gives 10
// ns. Needs a pose for each scan, matched by index. A refused scan is reported but still counts in
// the divisor.
template <typename Map, typename Scan>
double insertAll(Map& map, const std::vector<Scan>& scans, const std::vector<mrpt::poses::CPose3D>& poses)
{
    // CPU time of this thread: other work on a shared machine does not count.
    const double t0 = threadCpuNs();
    for (size_t k = 0; k < scans.size(); ++k)
        if (!map.insertObservation(scans[k], poses[k]))
            std::fprintf(stderr, "scan %zu not inserted\n", k);
    return (threadCpuNs() - t0) / (static_cast<double>(scans.size()) * kRays);
}

} // namespace

int main()
{
    const InsertionBenchScans data = qz::varnelcore::mapping::test::makeInsertionBenchScans();
    // Index 0 is the sliding grid, 1 is MRPT's; 1e30 lets the first measurement win the min.
    double best[2] = {1e30, 1e30};
    // Alternate the two grids so neither gets a warmer machine; best of rounds.
    for (int round = 0; round < 6; ++round) {
        // Even rounds run the sliding grid first, odd rounds MRPT's, so each leads three times.
        // The inner braces free one grid before the next is allocated.
        if (round % 2 == 0) {
        {
            // A fresh grid each round, built before insertAll() starts its clock, so allocation is
            // not timed.
            auto ours = std::make_unique<qz::varnelcore::mapping::COccupancyGridMap2D>(
                -kHalfSpan, kHalfSpan, -kHalfSpan, kHalfSpan, kResolution);
            if (ours->columnCount() != 10000 || ours->rowCount() != 10000)
                return 1;
            best[0] = std::min(best[0], insertAll(*ours, data.angled, data.poses));
        }
        {
            auto theirs = std::make_unique<mrpt::maps::COccupancyGridMap2D>(-kHalfSpan, kHalfSpan, -kHalfSpan,
                                                                              kHalfSpan, kResolution);
            best[1] = std::min(best[1], insertAll(*theirs, data.plain, data.poses));
        }
        } else {
        {
            auto theirs = std::make_unique<mrpt::maps::COccupancyGridMap2D>(-kHalfSpan, kHalfSpan, -kHalfSpan,
                                                                              kHalfSpan, kResolution);
            best[1] = std::min(best[1], insertAll(*theirs, data.plain, data.poses));
        }
        {
            auto ours = std::make_unique<qz::varnelcore::mapping::COccupancyGridMap2D>(
                -kHalfSpan, kHalfSpan, -kHalfSpan, kHalfSpan, kResolution);
            if (ours->columnCount() != 10000 || ours->rowCount() != 10000)
                return 1;
            best[0] = std::min(best[0], insertAll(*ours, data.angled, data.poses));
        }
        }
        // These are the best figures so far, not this round's own.
        std::printf("round %d: ours %.2f ns/ray, MRPT %.2f ns/ray\n", round, best[0], best[1]);
    }
    std::printf("MRPT COccupancyGridMap2D::insertObservation: %.2f ns/ray\n", best[1]);
    std::printf("BENCH grid_insert_ns_per_ray %.2f ns target <= %.2f\n", best[0], best[1]);
    // Below 1 the sliding grid is faster: 6 ns against 10 ns prints 0.600. The target is only
    // printed; missing it does not change the exit code.
    std::printf("BENCH grid_insert_ratio_vs_mrpt %.3f ratio target <= 0.6\n", best[0] / best[1]);
    return 0;
}

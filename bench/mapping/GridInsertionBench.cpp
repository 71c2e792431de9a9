// Scan insertion speed of the sliding grid against MRPT's occupancy grid on
// identical data: 2000 scans of 1080 rays into a 10000 x 10000 grid.
#include "mapping/grid/AngledRangeScan.h"
#include "mapping/grid/COccupancyGridMap2D.h"

#include <mrpt/maps/COccupancyGridMap2D.h>
#include <mrpt/poses/CPose3D.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kScans = 2000;
constexpr size_t kRays = 1080;
constexpr float kAperture = 4.712389f;  // 270 degrees
constexpr float kHalfSpan = 250.0f;     // 10000 cells of 0.05 m
constexpr float kResolution = 0.05f;

struct Dataset
{
    std::vector<mrpt::obs::CObservation2DRangeScan> plain;
    std::vector<qz::varnelcore::mapping::AngledRangeScan> angled;
    std::vector<mrpt::poses::CPose3D> poses;
};

// A smooth pseudo-environment: mostly walls 2-14 m away, some rays past the
// 15 m insertion limit, a few without echo.
Dataset makeDataset()
{
    Dataset d;
    d.plain.resize(kScans);
    d.angled.resize(kScans);
    for (int k = 0; k < kScans; ++k) {
        const double x = -200.0 + 0.2 * k;
        const double y = 80.0 * std::sin(x / 40.0);
        d.poses.emplace_back(x, y, 0.0, 0.013 * k, 0.0, 0.0);
        auto& p = d.plain[k];
        auto& a = d.angled[k];
        p.aperture = kAperture;
        p.rightToLeft = true;
        p.resizeScan(kRays);
        a.resizeScan(kRays);
        a.useRayAngles = true;
        a.rayAngles.resize(kRays);
        for (size_t i = 0; i < kRays; ++i) {
            // MRPT's ray i points at -aperture/2 + i * aperture / N.
            const float ang = -kAperture / 2 + kAperture * static_cast<float>(i) / kRays;
            const float r = 2.0f + 14.5f * (0.5f + 0.5f * std::sin(3.0f * ang + 0.01f * k)) *
                                       (0.75f + 0.25f * std::cos(7.0f * ang));
            const bool valid = (i + k) % 97 != 0;
            p.setScanRange(i, r);
            p.setScanRangeValidity(i, valid);
            a.setScanRange(i, r);
            a.setScanRangeValidity(i, valid);
            a.rayAngles[i] = ang;
        }
    }
    return d;
}

double threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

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
    const Dataset data = makeDataset();
    double best[2] = {1e30, 1e30};
    // Alternate the two grids so neither gets a warmer machine; best of rounds.
    for (int round = 0; round < 6; ++round) {
        if (round % 2 == 0) {
        {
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
        std::printf("round %d: ours %.2f ns/ray, MRPT %.2f ns/ray\n", round, best[0], best[1]);
    }
    std::printf("MRPT COccupancyGridMap2D::insertObservation: %.2f ns/ray\n", best[1]);
    std::printf("BENCH grid_insert_ns_per_ray %.2f ns target <= %.2f\n", best[0], best[1]);
    std::printf("BENCH grid_insert_ratio_vs_mrpt %.3f ratio target <= 1.0\n", best[0] / best[1]);
    return 0;
}

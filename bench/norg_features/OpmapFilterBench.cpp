// The operational map filter (median mode, 100 tracks) on a 4000 x 4000 map
// against the plain median filter of the same cells without any tracks: the
// track geometry should cost at most as much again as the filter itself.
#include "norg/features/location_provider/OperationalMapFilter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

using namespace norg::features::location_provider;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSize = 4000;
constexpr float kResolution = 0.05f;

template <class Work>
double bestMilliseconds(int rounds, Work&& work) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    std::mt19937 rng(11);
    std::vector<std::uint8_t> cells(std::size_t(kSize) * kSize);
    for (auto& c : cells) c = std::uint8_t(rng() % 4 == 0 ? 156 : rng() % 100);
    // Tracks of up to 20 m anywhere on the 200 m map.
    std::uniform_real_distribution<float> where(0.0f, kSize * kResolution);
    std::uniform_real_distribution<float> offset(-20.0f, 20.0f);
    std::vector<norg::core::Line> tracks(100);
    for (auto& t : tracks) {
        t.start = {where(rng), where(rng)};
        t.end = t.start + Eigen::Vector2f(offset(rng), offset(rng));
    }
    OperationalMapFilterParameters parameters;
    parameters.mode = 0;
    parameters.forcePurgeRadius = 0.2f;

    std::size_t sink = 0;
    const double plain = bestMilliseconds(3, [&] {
        std::vector<std::uint8_t> copy = cells;
        applyMedianFilter(kSize, kSize, 1, copy);
        sink += copy[std::size_t(kSize) * 7 + 7];
    });
    const double filtered = bestMilliseconds(3, [&] {
        BitmapMap map(makeBitmapMapImpl());
        map.setMapData(0, 0, kSize, kSize, kResolution, cells, 1);
        Map handle = map;
        filterOperationalMap(tracks, handle, parameters);
        sink += map.getMapData()[std::size_t(kSize) * 7 + 7];
    });
    std::printf("median alone %.1f ms, with 100 tracks %.1f ms (%zu)\n", plain, filtered, sink);
    std::printf("BENCH opmap_filter_4000x4000_tracks100 %.1f ms target <= %.1f\n", filtered, 2 * plain);
    return 0;
}

// The live 2D map against a full map of the same store once a fetch is
// complete, the preview started first and every batch of key-frame scans
// 1.5 s late (so the last one lands after the rebuild that follows the last
// key frames): cells that differ, after at most 10 s for the preview to settle.
#include "tests/mapping/common/LateScanFetch.h"

#include <chrono>
#include <cstdio>

using namespace qz::varnelcore::mapping::test;
using namespace std::chrono_literals;

int main()
{
    constexpr uint64_t kKeyFrames = 1500;  // three batches of 500
    LateScanFetch fetch;
    std::string error;
    if (!fetch.start(kKeyFrames, 1500ms, error)) {
        std::fprintf(stderr, "cannot start: %s\n", error.c_str());
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (!fetch.waitFetched(kKeyFrames, 120s)) {
        std::fprintf(stderr, "the fetch did not complete\n");
        return 1;
    }
    const auto fetched = std::chrono::steady_clock::now();
    const CellComparison c = fetch.waitPreviewEqualsFull(10s);
    const auto settled = std::chrono::steady_clock::now();
    fetch.stop();
    if (!c.comparable) {
        std::fprintf(stderr, "the maps could not be compared\n");
        return 1;
    }
    std::printf("fetch %.1f s; preview %s the full map %.2f s after it (%llu known cells)\n",
                std::chrono::duration<double>(fetched - t0).count(), c.differing ? "still differs from" : "equals",
                std::chrono::duration<double>(settled - fetched).count(), (unsigned long long)c.known);
    std::printf("BENCH comap_preview_vs_full_after_late_scans %llu cells target <= 0\n",
                (unsigned long long)c.differing);
    return 0;
}

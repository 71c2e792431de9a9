// Writes and reads a composite map with a 4000 x 4000 grid and a million
// points in memory. Peer, measured in the same run: memcpy of the same number
// of bytes. Figures are memcpy time over codec time (1 = as fast as memcpy).
#include "norg/core/io/MemoryReadStream.h"
#include "norg/core/io/MemoryWriteStream.h"
#include "norg/robot_platforms/objects/CompositeMapReader.h"
#include "norg/robot_platforms/objects/CompositeMapWriter.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace norg::robot_platforms::objects;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Best of a few runs, so a busy machine disturbs the figure less.
template <typename F>
double bestMs(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, msSince(t0));
    }
    return best;
}

}  // namespace

int main() {
    CompositeMap map;
    map.metadata["default"] = "main";
    auto grid = boost::make_shared<GridMapLayer>();
    grid->setType(media_type::kGrid);
    grid->setName("occupancy");
    grid->setDimension(4000, 4000);
    grid->setResolution(0.05f, 0.05f);
    grid->cells().resize(4000u * 4000u);
    for (size_t i = 0; i < grid->cells().size(); ++i) grid->cells()[i] = uint8_t((i * 2654435761u) >> 24);
    auto points = boost::make_shared<PointsMapLayer>();
    points->setType(media_type::kPoints);
    points->setName("landmarks");
    points->points().resize(1000000);
    for (uint32_t i = 0; i < points->points().size(); ++i)
        points->points()[i] = {i, {i * 0.01, -(i * 0.02), 0}, 0.1f, {}};
    map.layers = {grid, points};

    CompositeMapWriter writer;
    CompositeMapReader reader;
    std::string error;
    std::vector<uint8_t> bytes;
    const double writeMs = bestMs(3, [&] {
        norg::system::io::MemoryWriteStream out;
        if (!writer.saveToStream(error, out, map)) std::fprintf(stderr, "write failed: %s\n", error.c_str());
        bytes.assign(out.data(), out.data() + out.size());
    });
    size_t layers = 0;
    const double readMs = bestMs(3, [&] {
        norg::system::io::MemoryReadStream in(bytes.data(), bytes.size());
        auto back = reader.loadFromStream(error, in);
        layers = back ? back->layers.size() : 0;
    });
    std::vector<uint8_t> copy(bytes.size());
    const double memcpyMs = bestMs(3, [&] {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        if (copy[bytes.size() / 2] != bytes[bytes.size() / 2]) std::fprintf(stderr, "copy differs\n");
    });
    if (layers != 2) {
        std::fprintf(stderr, "read failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("map of %.1f MB: write %.1f ms, read %.1f ms, memcpy %.2f ms\n", double(bytes.size()) / 1e6, writeMs,
                readMs, memcpyMs);
    std::printf("BENCH cvcm_write_vs_memcpy %.3f ratio target >= 0.2\n", memcpyMs / writeMs);
    std::printf("BENCH cvcm_read_vs_memcpy %.3f ratio target >= 0.2\n", memcpyMs / readMs);
    return 0;
}

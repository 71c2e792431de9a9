// Writes and reads a composite map with a 4000 x 4000 grid and a million
// points in memory. Peer, measured in the same run: memcpy of the same number
// of bytes. Figures are memcpy time over codec time (1 = as fast as memcpy).
//
// Like for like, both sides work in memory the process already holds: the
// memcpy into a buffer allocated beforehand, the writer into an output vector
// kept between runs, the reader into a heap that keeps freed memory (large
// blocks would otherwise come from fresh mappings on every run, and first
// touches of new pages cost the kernel several microseconds each on a
// virtual machine: more than the codec itself). The first run, on new
// memory, is printed beside a memcpy into new memory for the same reason.
#include "norg/core/io/MemoryReadStream.h"
#include "norg/core/io/BufferStreamAdaptor.h"
#include "norg/robot_platforms/objects/CompositeMapReader.h"
#include "norg/robot_platforms/objects/CompositeMapWriter.h"

#include <boost/make_shared.hpp>

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace norg::robot_platforms::objects;

namespace {

// CPU time of this thread: both sides run on one thread, and time spent
// waiting for a CPU on a busy machine counts for neither.
double threadMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Timing {
    double firstMs = 0;  // on memory new to the process
    double bestMs = 1e300;
};

// First run apart, then the best of a few, so a busy machine disturbs the figure less.
// `untimed` runs before each timed run (freeing the previous result).
template <typename U, typename F>
Timing timeRuns(int runs, U&& untimed, F&& f) {
    Timing t;
    for (int i = 0; i < runs; ++i) {
        untimed();
        const double t0 = threadMs();
        f();
        const double ms = threadMs() - t0;
        if (i == 0) t.firstMs = ms;
        t.bestMs = std::min(t.bestMs, ms);
    }
    return t;
}

// A copy into pages the process maps just for it, as a first write into new memory does.
double memcpyIntoNewPages(const std::vector<uint8_t>& bytes) {
    void* target = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (target == MAP_FAILED) return 0;
    const double t0 = threadMs();
    std::memcpy(target, bytes.data(), bytes.size());
    const double ms = threadMs() - t0;
    ::munmap(target, bytes.size());
    return ms;
}

}  // namespace

int main() {
    // Freed blocks stay with the heap and are handed out again (no fresh mappings).
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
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
    const Timing write = timeRuns(6, [&] { bytes.clear(); }, [&] {
        norg::system::serialization::BufferStreamAdaptor out(bytes);
        if (!writer.saveToStream(error, out, map)) std::fprintf(stderr, "write failed: %s\n", error.c_str());
    });
    boost::shared_ptr<CompositeMap> back;
    const Timing read = timeRuns(6, [&] { back.reset(); }, [&] {
        norg::system::io::MemoryReadStream in(bytes.data(), bytes.size());
        back = reader.loadFromStream(error, in);
    });
    const size_t layers = back ? back->layers.size() : 0;
    const double freshMemcpyMs = memcpyIntoNewPages(bytes);
    std::vector<uint8_t> copy(bytes.size());
    const Timing memcpyTime = timeRuns(6, [] {}, [&] {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        if (copy[bytes.size() / 2] != bytes[bytes.size() / 2]) std::fprintf(stderr, "copy differs\n");
    });
    const double writeMs = write.bestMs, readMs = read.bestMs, memcpyMs = memcpyTime.bestMs;
    if (layers != 2) {
        std::fprintf(stderr, "read failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("map of %.1f MB: write %.1f ms, read %.1f ms, memcpy %.2f ms\n", double(bytes.size()) / 1e6, writeMs,
                readMs, memcpyMs);
    std::printf("first run on new memory: write %.1f ms, read %.1f ms, memcpy into new memory %.1f ms\n",
                write.firstMs, read.firstMs, freshMemcpyMs);
    std::printf("BENCH cvcm_write_vs_memcpy %.3f ratio target >= 0.2\n", memcpyMs / writeMs);
    std::printf("BENCH cvcm_read_vs_memcpy %.3f ratio target >= 0.2\n", memcpyMs / readMs);
    return 0;
}

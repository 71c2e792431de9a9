// 2D map figures (the rebuild also filters and levels every scan, hence
// its bound of twice the plain insertion): a full rebuild from 2000 key frames with 1080-ray scans,
// against inserting the same (already posed) scans straight into a grid; and
// a filtered grey 128 x 128 tile read, against a raw read of the same tile;
// the longest wait of a snapshot reader (the main scene, every frame) while
// the preview rebuilds a 10000 x 10000 grid, beside the time the grid's clear
// takes; and how long stopping the preview takes in the middle of a rebuild.
#include "mapping/builders/FastLIDARMapBuilder.h"
#include "mapping/comap/LIDAR2DComapManagerImpl.h"
#include "mapping/grid/GridSnapshot.h"
#include "mapping/grid/AngledRangeScan.h"
#include "mapping/grid/COccupancyGridMap2D.h"
#include "mapping/handle/OccupancyMapImpl.h"
#include "tests/mapping/common/FilledStore.h"

#include <mrpt/poses/CPose3D.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using namespace qz::varnelcore::mapping;
using namespace qz::varnelcore::mapping::test;
using qz::varnelcore::tools::remote::LIDAR2DComapGeneratingOptions;

namespace {

constexpr int kKeyFrames = 2000;
constexpr size_t kRays = 1080;
constexpr float kRoomHalf = 6.0f;

double bestSeconds(int runs, const std::function<void()>& f)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

double secondsOf(const std::function<void()>& f)
{
    return bestSeconds(1, f);
}

struct PreviewFigures {
    double readerWaitMax = 0;  // s
    double clear = 0;          // s, one clear of the whole grid
    double stop = 0;           // s, stopPreview during a rebuild
    int rebuilds = 0;
    std::atomic<int> writerWaits{0};  // refreshes that met the writer inside a change
};

// The preview over 500 m x 500 m at 5 cm (10000 x 10000 cells), rebuilt
// several times while a reader thread refreshes a snapshot as fast as it can.
void previewFigures(FilledStore& data, PreviewFigures& out)
{
    using namespace qz::varnelcore::tools::remote;
    LIDAR2DComapGeneratingOptions options;
    options.resolution = 0.05f;
    options.extentX = options.extentY = 500.0f;
    LIDAR2DComapManagerImpl manager(data.store, std::chrono::milliseconds(60000));
    manager.startPreview(options);
    auto* map = dynamic_cast<OccupancyMapImpl*>(manager.getPreviewMap());
    std::shared_ptr<COccupancyGridMap2D> grid;
    while (!(grid = map->grid()) && manager.isPreviewRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!grid)
        return;
    const auto waitPass = [&] {
        norg::core::RectangleF dirty;
        bool full = false;
        while (!full) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            manager.getPreviewUpdate(dirty, full);
        }
    };
    waitPass();

    std::atomic<bool> reading{true};
    std::atomic<double> longest{0};
    std::thread reader([&] {
        GridSnapshot snap(*grid);
        std::vector<GridCell> row(grid->columnCount());
        while (reading) {
            // Only the refresh can wait for the writer (the row copy never
            // does), and only when the writer is inside a change as it
            // starts or changes the window under it: other slow refreshes
            // are this machine's scheduling, not waits.
            const auto t0 = std::chrono::steady_clock::now();
            const uint64_t seen = grid->updateSequence();
            snap.refresh();
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if ((seen & 1u) || snap.sequence() != seen) {
                ++out.writerWaits;
                if (s > longest)
                    longest = s;
            }
            snap.copyRow(int(grid->rowCount() / 2), 0, grid->columnCount(), row.data());
        }
    });
    constexpr int kRebuilds = 5;
    for (int i = 0; i < kRebuilds; ++i) {
        manager.requestRefresh();
        waitPass();
        ++out.rebuilds;
    }
    reading = false;
    reader.join();
    out.readerWaitMax = longest;

    // Stop in the middle of a rebuild: the clear is done, key frames are
    // being inserted.
    manager.requestRefresh();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    out.stop = secondsOf([&] { manager.stopPreview(); });
    out.clear = bestSeconds(3, [&] { grid->clearMapData(); });
}

}  // namespace

int main()
{
    // The device walks a room of 12 m x 12 m, one key frame per second.
    FilledStore data;
    data.addMap(1, kKeyFrames);
    data.setActive(1, {1});
    walkRoom(data, 1, 1, kKeyFrames, 0.0f, kRoomHalf, kRays);

    LIDAR2DComapGeneratingOptions options;  // the preview's: 0.05 m over 500 m x 500 m
    options.extentX = options.extentY = 500.0f;
    OccupancyMapImpl map;
    map.resetGrid(-250, -250, 250, 250, 0.05f);
    FastLIDARMapBuilder builder(map);
    size_t inserted = 0;
    const double rebuild = bestSeconds(3, [&] {
        norg::core::RectangleF touched;
        builder.rebuild(data.store, options, touched, false);
        inserted = size_t(std::count_if(builder.lastEntries().begin(), builder.lastEntries().end(),
                                        [](const KeyFrameScanEntry& e) { return e.inserted; }));
    });

    // Peer: the same scans, posed by hand, inserted straight into a grid.
    std::vector<AngledRangeScan> scans;
    std::vector<mrpt::poses::CPose3D> poses;
    for (int i = 0; i < kKeyFrames; ++i) {
        const float a = float(2 * M_PI * i / kKeyFrames);
        const float px = 0.5f * kRoomHalf * std::cos(a), py = 0.5f * kRoomHalf * std::sin(a);
        AngledRangeScan s;
        const auto pts = roomScan(px, py, kRoomHalf, kRays);
        s.resizeScan(kRays);
        for (size_t k = 0; k < kRays; ++k) {
            s.setScanRange(k, pts[k].range);
            s.setScanRangeValidity(k, true);
            s.rayAngles.push_back(pts[k].bearing);
        }
        s.useRayAngles = true;
        s.maxRange = 50.0f;
        scans.push_back(std::move(s));
        poses.emplace_back(px, py, 0, 0, 0, 0);
    }
    OccupancyMapImpl peerMap;
    peerMap.resetGrid(-250, -250, 250, 250, 0.05f);
    auto peerGrid = peerMap.grid();
    peerGrid->insertionOptions.tuneforBetterMapping = true;
    const double peer = bestSeconds(3, [&] {
        peerGrid->clear();
        for (int i = 0; i < kKeyFrames; ++i)
            peerGrid->insertObservation(scans[size_t(i)], poses[size_t(i)]);
    });

    // Tile reads over the wall at x = 6 m.
    std::vector<uint8_t> tile(128 * 128);
    float ox, oy;
    int cols, rows;
    const auto readTiles = [&](bool grey, bool raw) {
        constexpr int kReads = 2000;
        const double s = bestSeconds(5, [&] {
            for (int i = 0; i < kReads; ++i)
                map.readCells(3.2f, -3.2f + 0.05f * float(i % 64), 6.4f, 6.4f, ox, oy, cols, rows, tile.data(),
                              tile.size(), grey, raw);
        });
        return s / kReads;
    };
    const double filteredGrey = readTiles(true, false);
    const double rawRead = readTiles(true, true);

    PreviewFigures preview;
    previewFigures(data, preview);

    std::printf("rebuild: %zu of %d key frames inserted, %.3f s; same scans straight into the grid: %.3f s\n",
                inserted, kKeyFrames, rebuild, peer);
    std::printf("tile 128x128: filtered grey %.1f us, raw grey %.1f us\n", filteredGrey * 1e6, rawRead * 1e6);
    std::printf("BENCH comap_full_rebuild_2000kf_1080rays %.3f s target < 1.0\n", rebuild);
    std::printf("BENCH comap_rebuild_vs_plain_insertion %.2f ratio target < 2.0\n", rebuild / peer);
    std::printf("BENCH comap_tile_read_filtered_grey_128 %.4f ms target < 0.2\n", filteredGrey * 1e3);
    std::printf("BENCH comap_tile_read_filtered_vs_raw_grey %.2f ratio target < 4.0\n", filteredGrey / rawRead);
    std::printf("preview 10000x10000: %d rebuilds, %d snapshot refreshes met the writer, the longest waited %.4f ms "
                "(one clear of the grid takes %.1f ms); stop during a rebuild %.1f ms\n",
                preview.rebuilds, preview.writerWaits.load(), preview.readerWaitMax * 1e3, preview.clear * 1e3,
                preview.stop * 1e3);
    std::printf("BENCH comap_preview_reader_wait_max %.4f ms target < 2\n", preview.readerWaitMax * 1e3);
    std::printf("BENCH comap_preview_stop_during_rebuild %.1f ms target < 100\n", preview.stop * 1e3);
    return 0;
}

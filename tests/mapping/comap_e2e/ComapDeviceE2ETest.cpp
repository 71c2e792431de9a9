// The 2D map of a walk through the simulated device's two-floor building:
// fetched over loopback into the provider, whose comap manager finds both
// floors and draws the current floor's walls into the preview.
#include "mapping/comap/LIDAR2DComapManager.h"
#include "remote/fetcher/RemoteDataFetcher.h"
#include "remote/provider/DataProviderInner.h"
#include "tools/devicesim/Building.h"
#include "tools/devicesim/DeviceSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace qz::varnelcore::tools::remote;
using qz::varnelcore::tools::devicesim::Building;
using qz::varnelcore::tools::devicesim::DeviceSim;
using qz::varnelcore::tools::devicesim::DeviceSimOptions;

namespace {

template <typename P>
bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Whether a cell within `reach` metres of (x, y) reads occupied.
bool occupiedNear(OccupancyGrid2DRef& map, float x, float y, float reach)
{
    float ox, oy;
    int cols, rows;
    std::vector<uint8_t> cells;
    if (!map.readCellsToVector(x - reach, y - reach, 2 * reach, 2 * reach, ox, oy, cols, rows, cells, false, true))
        return false;
    for (uint8_t c : cells) {
        if (int8_t(c) < 0)
            return true;
    }
    return false;
}

}  // namespace

TEST(ComapDeviceE2E, TwoFloorsFoundAndCurrentFloorWallsInThePreview)
{
    DeviceSimOptions o;
    o.port = 0;
    o.realtime = false;
    o.walking = false;
    o.images = false;
    o.prebuiltMaps = 1;
    o.prebuiltKeyFrames = 1200;  // 600 s of walking: every lap climbs to floor 1 and comes back
    o.prebuiltMapPoints = 2000;
    std::string err;
    auto sim = DeviceSim::start(o, &err);
    ASSERT_TRUE(sim) << err;

    DataProviderInner provider;  // builds the real comap manager and starts its monitor
    LIDAR2DComapManager& manager = *provider.getComapManager();
    {
        auto blob = ConnectionBlob::create({{"tcp", "127.0.0.1", sim->port()}});
        ASSERT_NE(blob, nullptr);
        RemoteDataFetcher fetcher(provider, blob);
        ASSERT_TRUE(fetcher.onInitialFetch());
        for (int pass = 0; pass < 20; ++pass) {
            ASSERT_TRUE(fetcher.pollStatus(false, true));
            const auto s = provider.getMapObjectStore()->getStatistics();
            if (pass > 0 && s.pendingKeyFrames == 0 && s.pendingLidarFrames == 0)
                break;
        }
    }
    const auto s = provider.getMapObjectStore()->getStatistics();
    ASSERT_EQ(s.keyFramesHeld, 1200u);

    // As the GUI starts it: automatic floor selection, then the preview.
    const Building building;
    float reach = 0;
    for (int f = 0; f < 2; ++f) {
        for (const auto& w : building.walls(f))
            reach = std::max({reach, float(w.a.cwiseAbs().maxCoeff()), float(w.b.cwiseAbs().maxCoeff())});
    }
    LIDAR2DComapGeneratingOptions options;
    options.resolution = 0.05f;
    options.extentX = options.extentY = 2 * reach + 10;
    manager.setAutoFloor(true);
    ASSERT_TRUE(manager.startPreview(options));

    int current = 0;
    std::vector<FloorInfo> floors;
    ASSERT_TRUE(eventually([&] { return manager.getFloors(current, floors) == 2; }));
    EXPECT_NEAR(floors[1].middleHeight - floors[0].middleHeight, Building::kFloorHeight, 0.3);
    FloorInfo floor;
    ASSERT_TRUE(manager.getCurrentFloor(floor));
    const int simFloor = Building::floorAt(floor.middleHeight);

    // The preview follows the current floor's height range.
    ASSERT_TRUE(eventually([&] {
        LIDAR2DComapGeneratingOptions p;
        manager.getPreviewOptions(p);
        return p.heightRangePresent && p.lowerHeight == floor.lowerHeight && p.upperHeight == floor.upperHeight;
    }));

    // Walls of the current floor show as occupied cells along their length.
    OccupancyGrid2DRef& preview = *manager.getPreviewMap();
    int samples = 0, hits = 0;
    ASSERT_TRUE(eventually([&] {
        samples = hits = 0;
        for (const auto& w : building.walls(simFloor)) {
            const double len = (w.b - w.a).norm();
            for (double d = 0.25; d < len - 0.25; d += 0.5) {
                const Eigen::Vector2d p = w.a + (w.b - w.a) * (d / len);
                ++samples;
                hits += occupiedNear(preview, float(p.x()), float(p.y()), 0.15f);
            }
        }
        return samples > 0 && hits >= samples * 6 / 10;
    })) << hits << " of " << samples << " wall samples occupied";
    std::printf("floor %d (sim floor %d): %d of %d wall samples occupied\n", floor.id, simFloor, hits, samples);
    RecordProperty("wall_samples", samples);
    RecordProperty("wall_hits", hits);
    manager.stopPreview();
    sim->stop();
}

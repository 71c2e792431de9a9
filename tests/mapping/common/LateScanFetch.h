#pragma once
// The live 2D map against a full map of the same store, in the order the
// program runs: the provider's preview starts before the fetch, a status
// thread polls the simulated device as the controller's does, and every
// batch of key-frame scans comes late, so that the last one lands after the
// rebuild that follows the last key frames. Shared by the end-to-end test
// and the benchmark.
#include "mapping/comap/LIDAR2DComapManager.h"
#include "tests/mapping/common/CellComparison.h"
#include "remote/fetcher/RemoteDataFetcher.h"
#include "remote/provider/DataProviderInner.h"
#include "tools/devicesim/Building.h"
#include "tools/devicesim/DeviceSim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qz::varnelcore::mapping::test {

namespace rm = tools::remote;
namespace ds = tools::devicesim;

class LateScanFetch {
public:
    static constexpr const char* kLidarQuery = "query/vslam/kf_correlated_lidar_frame_info";

    ~LateScanFetch() { stop(); }

    // Starts the device with one pre-built map of keyFrames key frames whose
    // scan batches come lidarDelay late, the preview over the building, and
    // the status thread. False (and why) when the device or the link fails.
    bool start(uint64_t keyFrames, std::chrono::milliseconds lidarDelay, std::string& error)
    {
        ds::DeviceSimOptions o;
        o.port = 0;
        o.realtime = false;
        o.walking = false;
        o.images = false;
        o.prebuiltMaps = 1;
        o.prebuiltKeyFrames = keyFrames;
        o.prebuiltMapPoints = 500;
        _sim = ds::DeviceSim::start(o, &error);
        if (!_sim)
            return false;
        _sim->setFault(kLidarQuery, ds::Fault::delayBy(lidarDelay));

        const ds::Building building;
        float reach = 0;
        for (int f = 0; f < 2; ++f) {
            for (const auto& w : building.walls(f))
                reach = std::max({reach, float(w.a.cwiseAbs().maxCoeff()), float(w.b.cwiseAbs().maxCoeff())});
        }
        _options.resolution = 0.05f;
        _options.extentX = _options.extentY = 2 * reach + 10;
        if (!manager().startPreview(_options)) {
            error = "the preview did not start";
            return false;
        }
        auto blob = rm::ConnectionBlob::create({{"tcp", "127.0.0.1", _sim->port()}}, &error);
        if (!blob)
            return false;
        _fetcher = std::make_unique<rm::RemoteDataFetcher>(_provider, blob);
        if (!_fetcher->onInitialFetch()) {
            error = "no calibration";
            return false;
        }
        _running = true;
        _status = std::thread([this] {
            while (_running) {
                _fetcher->pollStatus(false, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        return true;
    }

    // Waits until a fetch plan finds every key frame held and nothing
    // pending: every scan asked for has arrived by then.
    bool waitFetched(uint64_t keyFrames, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto s = _provider.getMapObjectStore()->getStatistics();
            if (s.keyFramesHeld == keyFrames && s.pendingKeyFrames == 0 && s.pendingLidarFrames == 0 &&
                s.pendingMapPoints == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // A full map of the store with the preview's options, compared with the preview.
    CellComparison previewAgainstFull()
    {
        rm::LIDAR2DComapGeneratingOptions o;
        manager().getPreviewOptions(o);
        const auto full = manager().generateFullComap(o, false, 0);
        if (!full)
            return {};
        return compareCells(*manager().getPreviewMap(), *full, _options.extentX);
    }

    // Compares until the preview equals the full map or the limit passes; the last comparison.
    CellComparison waitPreviewEqualsFull(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        CellComparison c = previewAgainstFull();
        while ((!c.comparable || c.differing > 0) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            c = previewAgainstFull();
        }
        return c;
    }

    void stop()
    {
        _running = false;
        if (_status.joinable())
            _status.join();
        _fetcher.reset();
        manager().stopPreview();
        if (_sim)
            _sim->stop();
    }

    rm::LIDAR2DComapManager& manager() { return *_provider.getComapManager(); }
    rm::MapObjectStore& store() { return *_provider.getMapObjectStore(); }
    ds::DeviceSim& sim() { return *_sim; }

private:
    std::unique_ptr<ds::DeviceSim> _sim;
    rm::DataProviderInner _provider;  // builds the real comap manager and starts its monitor
    rm::LIDAR2DComapGeneratingOptions _options;
    std::unique_ptr<rm::RemoteDataFetcher> _fetcher;
    std::atomic<bool> _running{false};
    std::thread _status;
};

}  // namespace qz::varnelcore::mapping::test

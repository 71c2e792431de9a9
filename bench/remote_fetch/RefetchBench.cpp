// Scans fetched again after the device optimised its map (system event 3,
// "Map Optimization Completed") and after a reconnect, for a fully fetched
// map of 10000 key frames from the simulated device over loopback.
//
// An optimisation moves key frames; each scan lies in its key frame's own
// frame, so none needs fetching again. After a reconnect the device may be
// another one, so every held key frame's scan is asked for again (the
// controller's reconnect marks the store as done here). The key frames
// fetched again after the optimisation show that the event was acted on.
#include "tools/devicesim/DeviceSim.h"

#include "mapping/comap/NullComapManager.h"
#include "remote/client/VarnelRemoteClientListener.h"
#include "remote/connection/ConnectionBlob.h"
#include "remote/fetcher/RemoteDataFetcher.h"
#include "remote/provider/DataProviderInner.h"
#include "remote/store/MapObjectStore.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace qz::varnelcore::tools;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kKeyFrames = 10000;

class Counter : public remote::MapObjUpdateListener {
public:
    void onKeyFrameUpdated(const std::shared_ptr<remote::KeyFrameObject>& kf, const remote::datatype::KeyFrameInfo* info,
                           const remote::SE3f*) override {
        if (kf && info) ++keyFrames;
    }
    void onLidarScanUpdated(const std::shared_ptr<remote::KeyFrameObject>&,
                            const remote::datatype::SingleLayerLidarScanInfo* scan) override {
        if (scan) ++scans;
    }
    std::atomic<uint64_t> keyFrames{0}, scans{0};
};

class Events : public remote::VarnelRemoteClientListener {
public:
    void onSystemEvent(uint64_t, uint32_t code, const uint8_t*, uint16_t) override {
        if (code == 3) ++optimisations;
    }
    std::atomic<int> optimisations{0};
};

// Status passes until one finds nothing pending and every key frame held.
bool fetchUntilSettled(remote::RemoteDataFetcher& fetcher, remote::MapObjectStore& store) {
    for (int pass = 0; pass < 2000; ++pass) {
        if (!fetcher.pollStatus(false, true)) return false;
        const auto s = store.getStatistics();
        if (s.keyFramesHeld == kKeyFrames && s.pendingKeyFrames == 0 && s.pendingMapPoints == 0 &&
            s.pendingLidarFrames == 0)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

int main() {
    devicesim::DeviceSimOptions o;
    o.port = 0;
    o.realtime = false;
    o.walking = false;
    o.images = false;
    o.prebuiltMaps = 1;
    o.prebuiltKeyFrames = kKeyFrames;
    o.prebuiltMapPoints = 2000;
    std::string error;
    auto sim = devicesim::DeviceSim::start(o, &error);
    if (!sim) {
        std::fprintf(stderr, "cannot start the simulated device: %s\n", error.c_str());
        return 1;
    }
    Events events;
    remote::DataProviderInner provider(&events, remote::NullComapManager::factory());
    auto blob = remote::ConnectionBlob::create({{"tcp", "127.0.0.1", sim->port()}}, &error);
    if (!blob) {
        std::fprintf(stderr, "cannot connect: %s\n", error.c_str());
        return 1;
    }
    remote::RemoteDataFetcher fetcher(provider, blob);
    remote::MapObjectStore& store = *provider.getMapObjectStore();
    if (!fetcher.onInitialFetch() || !fetchUntilSettled(fetcher, store)) {
        std::fprintf(stderr, "the first fetch did not complete\n");
        return 1;
    }
    Counter counter;
    store.addUpdateListener(&counter);

    sim->publishSystemEvent(3);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (events.optimisations == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    if (events.optimisations == 0 || !fetchUntilSettled(fetcher, store)) {
        std::fprintf(stderr, "the fetch after the optimisation did not complete\n");
        return 1;
    }
    const uint64_t keyFramesAfterOptimisation = counter.keyFrames.exchange(0);
    const uint64_t scansAfterOptimisation = counter.scans.exchange(0);

    store.refetchAll(true);  // as the controller's reconnect does
    if (!fetchUntilSettled(fetcher, store)) {
        std::fprintf(stderr, "the fetch after the reconnect did not complete\n");
        return 1;
    }
    const uint64_t scansAfterReconnect = counter.scans.exchange(0);
    store.removeUpdateListener(&counter);

    std::printf("%llu key frames held; after the optimisation %llu key frames and %llu scans fetched again, "
                "after a reconnect %llu scans\n",
                (unsigned long long)kKeyFrames, (unsigned long long)keyFramesAfterOptimisation,
                (unsigned long long)scansAfterOptimisation, (unsigned long long)scansAfterReconnect);
    std::printf("BENCH lidar_frames_refetched_after_map_optimization %llu frames target <= 0\n",
                (unsigned long long)scansAfterOptimisation);
    std::printf("BENCH lidar_frames_refetched_after_reconnect %llu frames target <= %llu\n",
                (unsigned long long)scansAfterReconnect, (unsigned long long)kKeyFrames);
    return 0;
}

// Full fetch of a large pre-built map from the simulated device: the data
// fetcher's status passes (global status, then map data by id ranges, one
// pass every 100 ms like the controller's status thread) until the store
// holds every key frame, map point and correlated LIDAR scan.
//
// The device runs in a child process (forked before any thread starts) so
// that this process's memory is the client's: the store's peak is the
// resident-set high-water mark above what the process held before the fetch.
// The bound is what the fetch plan allows: the number of passes its limits
// need (500 key frames, 40960 map points, 500 LIDAR frames per pass, a key
// frame's scan becoming pending once the key frame is held) times 100 ms.
#include "tools/devicesim/DeviceSim.h"

#include "mapping/comap/NullComapManager.h"
#include "remote/connection/ConnectionBlob.h"
#include "remote/protocol/IdSet.h"
#include "zenoh/Attachment.h"
#include "zenoh/Session.h"
#include "remote/fetcher/RemoteDataFetcher.h"
#include "remote/provider/DataProviderInner.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using namespace qz::varnelcore::tools;
namespace zenoh = qz::varnelcore::zenoh;
namespace wire = qz::varnelcore::slam::event::remote;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kKeyFrames = 10000;
constexpr uint64_t kMapPoints = 1000000;
constexpr uint64_t kPerPassKeyFrames = 500;
constexpr uint64_t kPerPassMapPoints = 40960;
constexpr uint64_t kPerPassLidar = 500;
constexpr int kPassMs = 100;

uint64_t statusKb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(f, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
    }
    return 0;
}

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Child: runs the device, reports {port, build ms} on `report` and waits
// until the parent closes `wait`.
[[noreturn]] void runDevice(int wait, int report) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    devicesim::DeviceSimOptions o;
    o.port = 0;
    o.realtime = false;
    o.walking = false;
    o.prebuiltMaps = 1;
    o.prebuiltKeyFrames = kKeyFrames;
    o.prebuiltMapPoints = kMapPoints;
    o.precomputeScans = true;  // a real device serves stored scans
    const auto t0 = Clock::now();
    std::string err;
    auto sim = devicesim::DeviceSim::start(o, &err);
    if (!sim) {
        std::fprintf(stderr, "device: %s\n", err.c_str());
        std::_Exit(1);
    }
    const double buildMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const uint32_t msg[2] = {sim->port(), uint32_t(buildMs)};
    if (::write(report, msg, sizeof msg) != sizeof msg) std::_Exit(1);
    char c;
    while (::read(wait, &c, 1) > 0) {
    }
    sim->stop();
    std::_Exit(0);
}

// The peer figure: one pass's three map-data queries (the top 500 key frames,
// their 500 scans, the top 40960 map points) with a bare Zenoh client that
// only counts the bytes, so the time is the device's and the transport's.
double rawPassMs(uint16_t port, uint64_t& bytes) {
    zenoh::SessionConfig cfg;
    cfg.endpoints = {"tcp/127.0.0.1:" + std::to_string(port)};
    auto session = zenoh::Session::open(cfg);
    if (!session) return -1;
    auto idSet = [](uint64_t first, uint64_t last) {
        return wire::encodeIdSet({{first, last}});
    };
    const zenoh::Bytes mapId{1, 0, 0, 0};
    const std::pair<const char*, zenoh::Bytes> queries[] = {
        {"query/vslam/kf_info", idSet(kKeyFrames - kPerPassKeyFrames + 1, kKeyFrames)},
        {"query/vslam/kf_correlated_lidar_frame_info", idSet(kKeyFrames - kPerPassLidar + 1, kKeyFrames)},
        {"query/vslam/mp_info", idSet(kMapPoints - kPerPassMapPoints + 1, kMapPoints)},
    };
    bytes = 0;
    const auto start = Clock::now();
    for (const auto& [key, ids] : queries) {
        zenoh::GetOptions g;
        g.attachment = zenoh::serializeAttachment(zenoh::AttachmentEntries{{"map_id", mapId}, {"id_range", ids}});
        g.consolidation = 1;
        g.timeout = std::chrono::milliseconds(5000);
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        uint64_t got = 0;
        if (!session->get(key, std::move(g), [&](const zenoh::Reply& r) { got += r.payload.size(); },
                          [&] {
                              std::lock_guard lk(mu);
                              done = true;
                              cv.notify_all();
                          }))
            return -1;
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return done; });
        bytes += got;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the store holds of the active map now (its statistics block is only
// refreshed when the next pass builds its plan).
struct Held {
    uint64_t keyFrames = 0, mapPoints = 0, scans = 0;
};
Held held(remote::MapObjectStore& store) {
    Held h;
    auto map = store.getActiveMap();
    if (!map) return h;
    std::lock_guard lk(map->lock);
    h.keyFrames = map->keyFrames.size();
    h.mapPoints = map->mapPoints.size();
    for (const auto& kf : map->keyFrames) {
        std::lock_guard kl(kf->lock);
        h.scans += kf->lidarScan != nullptr;
    }
    return h;
}

struct Fetch {
    bool ok = false;
    uint64_t passes = 0;
    double ms = 0;
    double workMsPerPass = 0;  // time inside a pass, its pause excluded
    double peakMb = 0, heldMb = 0;
};

// Connects a fresh provider and fetcher and runs status passes every 100 ms
// until the store holds the whole map.
Fetch runFetch(uint16_t port, const remote::LIDAR2DComapManagerFactory& comap, uint64_t boundPasses) {
    Fetch f;
    remote::DataProviderInner provider(nullptr, comap);
    auto blob = remote::ConnectionBlob::create({{"tcp", "127.0.0.1", port}});
    if (!blob) {
        std::fprintf(stderr, "cannot connect to the simulated device\n");
        return f;
    }
    remote::RemoteDataFetcher fetcher(provider, blob);
    if (!fetcher.onInitialFetch()) {
        std::fprintf(stderr, "no calibration from the simulated device\n");
        return f;
    }
    auto& store = *provider.getMapObjectStore();
    const uint64_t rssBefore = statusKb("VmRSS");
    const auto start = Clock::now();
    double workMs = 0;
    Held h;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPassMs));
        const auto passStart = Clock::now();
        const bool ok = fetcher.pollStatus(false, true);
        workMs += std::chrono::duration<double, std::milli>(Clock::now() - passStart).count();
        if (!ok) {
            std::fprintf(stderr, "global status query failed\n");
            return f;
        }
        ++f.passes;
        h = held(store);
        if (h.keyFrames >= kKeyFrames && h.mapPoints >= kMapPoints && h.scans >= kKeyFrames) break;
        if (f.passes > 10 * boundPasses) {
            std::fprintf(stderr, "fetch did not finish: %llu key frames, %llu map points, %llu scans\n",
                         (unsigned long long)h.keyFrames, (unsigned long long)h.mapPoints, (unsigned long long)h.scans);
            return f;
        }
    }
    f.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.workMsPerPass = workMs / double(f.passes);
    f.peakMb = double(statusKb("VmHWM") - std::min(statusKb("VmHWM"), rssBefore)) / 1024.0;
    f.heldMb = double(statusKb("VmRSS") - std::min(statusKb("VmRSS"), rssBefore)) / 1024.0;
    f.ok = true;
    return f;
}

}  // namespace

int main() {
    int toChild[2], toParent[2];
    if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) return 1;
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::close(toChild[1]);
        ::close(toParent[0]);
        runDevice(toChild[0], toParent[1]);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    uint32_t msg[2] = {0, 0};
    if (::read(toParent[0], msg, sizeof msg) != sizeof msg) {
        std::fprintf(stderr, "the simulated device did not start\n");
        return 1;
    }
    std::printf("device: map of %llu key frames and %llu map points built in %u ms, port %u\n",
                (unsigned long long)kKeyFrames, (unsigned long long)kMapPoints, msg[1], msg[0]);

    const uint16_t port = uint16_t(msg[0]);
    const uint64_t keyFramePasses = ceilDiv(kKeyFrames, kPerPassKeyFrames);
    const uint64_t boundPasses = std::max({keyFramePasses, ceilDiv(kMapPoints, kPerPassMapPoints), keyFramePasses + 1,
                                           ceilDiv(kKeyFrames, kPerPassLidar)});
    const double boundMs = double(boundPasses * kPassMs);

    // The store alone first (the memory figure is the process's high-water
    // mark, so this run goes first), then with the 2D map manager listening.
    const Fetch store = runFetch(port, remote::NullComapManager::factory(), boundPasses);
    int rc = store.ok ? 0 : 1;
    uint64_t passBytes = 0;
    const double rawMs = rawPassMs(port, passBytes);
    const Fetch withComap = runFetch(port, {}, boundPasses);
    rc |= withComap.ok ? 0 : 1;

    std::printf("store only: %llu passes, %.0f ms (bound %llu passes x %d ms = %.0f ms), %.1f ms per pass besides its pause;"
                " memory %.0f MB held after the fetch, %.0f MB peak\n",
                (unsigned long long)store.passes, store.ms, (unsigned long long)boundPasses, kPassMs, boundMs,
                store.workMsPerPass, store.heldMb, store.peakMb);
    std::printf("with the 2D map manager listening: %llu passes, %.0f ms, %.1f ms per pass besides its pause\n",
                (unsigned long long)withComap.passes, withComap.ms, withComap.workMsPerPass);
    std::printf("peer: the device answers one pass's map-data queries (%.1f MB) to a bare client in %.1f ms\n",
                double(passBytes) / 1e6, rawMs);
    std::printf("BENCH remote_full_fetch_time %.0f ms target <= %.0f\n", store.ms, 1.5 * boundMs);
    std::printf("BENCH remote_full_fetch_vs_plan_bound %.2f ratio target <= 1.5\n", store.ms / boundMs);
    std::printf("BENCH remote_full_fetch_store_peak_memory %.0f MB target < 300\n", store.peakMb);
    ::close(toChild[1]);  // lets the device end
    int status = 0;
    ::waitpid(child, &status, 0);
    return rc;
}

#pragma once
// Map storage sessions between the controller and the simulated device: a
// device with two pre-built maps, a client connected to it, and what the
// tests look at (the device's maps, its command log, the files).
#include "remote/fetcher/RemoteDataFetcher.h"
#include "remote/provider/DataProviderInner.h"
#include "storage/SimpleFileBasedStorageIO.h"
#include "tests/remote/controller_e2e/ControllerE2E.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>

namespace storage_e2e {

using namespace controller_e2e;
using namespace qz::varnelcore::slam::storage;
using qz::varnelcore::tools::devicesim::Fault;
namespace fs = std::filesystem;

inline constexpr const char* kPull = "query/vslam/streaming_storage_pull";
inline constexpr const char* kPush = "query/vslam/streaming_storage_push";
inline constexpr const char* kCommand = "query/vslam/command_req";
inline constexpr const char* kCalibration = "query/vslam/calib_info";
// The device commands of a map session: a save's begin and the end.
inline constexpr uint64_t kBegin = 0x2000;
inline constexpr uint64_t kEnd = 0x2002;
inline constexpr uint16_t kSave = StreamingMapStorageRemoteController::kSave;
// How late the device answers an end it holds, past the stop: late enough
// that a session that gave the end up at the stop has missed the answer, and
// well inside the second a session awaits it after a stop, also on a
// crowded machine.
inline constexpr std::chrono::milliseconds kLateEndReply{100};

template <typename T>
bool sameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Every map, key frame and map point the device holds.
struct DeviceMaps {
    std::map<uint32_t, remote::datatype::RemoteMapInfoPayload> maps;
    std::map<uint64_t, remote::datatype::RemoteKeyFrameInfoPayload> keyFrames;
    std::map<uint64_t, remote::datatype::RemoteMapPointInfo> mapPoints;
    uint32_t active = 0;
};

inline DeviceMaps snapshot(const devicesim::DeviceSim& sim) {
    DeviceMaps d;
    d.active = sim.activeMapId();
    for (const auto& m : sim.maps()) {
        d.maps[m.mapId] = m.info;
        for (uint64_t id = m.info.firstKeyFrameId; m.info.keyFrameCount && id <= m.info.lastKeyFrameId; ++id)
            if (auto kf = sim.keyFrame(id)) d.keyFrames[id] = *kf;
        for (uint64_t id = m.info.firstMapPointId; m.info.mapPointCount && id <= m.info.lastMapPointId; ++id)
            if (auto mp = sim.mapPoint(id)) d.mapPoints[id] = *mp;
    }
    return d;
}

// A small map on a device that refuses a new session while one is open.
inline void smallBusyDevice(devicesim::DeviceSimOptions& o) {
    o.prebuiltKeyFrames = 60;
    o.prebuiltMapPoints = 3000;
    o.storageBusyWhileOpen = true;
}

// Another device, with a Zenoh id of its own, that stands still; null (a
// failed expectation) when it cannot start.
inline std::unique_ptr<devicesim::DeviceSim> startAnotherDevice() {
    devicesim::DeviceSimOptions o;
    o.port = 0;
    o.walking = false;
    o.images = false;
    o.zid = {0x0B, 0x0B};
    auto device = devicesim::DeviceSim::start(o);
    EXPECT_TRUE(device);
    return device;
}

inline std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// While it lives, the program's state files go under `folder`, never the
// user's: XDG_STATE_HOME points there, and is set back as it was after.
class StateHomeIn {
public:
    explicit StateHomeIn(const fs::path& folder) {
        if (const char* v = std::getenv("XDG_STATE_HOME")) _saved = v;
        ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
    ~StateHomeIn() {
        if (_saved) ::setenv("XDG_STATE_HOME", _saved->c_str(), 1);
        else ::unsetenv("XDG_STATE_HOME");
    }
    StateHomeIn(const StateHomeIn&) = delete;
    StateHomeIn& operator=(const StateHomeIn&) = delete;

private:
    std::optional<std::string> _saved;
};

class StorageE2E : public ::testing::Test {
protected:
    void start(bool splitBlocks = false, uint32_t chunkBytes = 64 * 1024,
               const std::function<void(devicesim::DeviceSimOptions&)>& tune = {}) {
        devicesim::DeviceSimOptions o;
        o.port = 0;
        o.walking = false;
        o.images = false;
        o.prebuiltMaps = 2;
        o.prebuiltKeyFrames = 300;
        o.prebuiltMapPoints = 20000;
        o.storageChunkBytes = chunkBytes;
        o.storageSplitBlocks = splitBlocks;
        o.commandPort = 0;  // a free one: the 2D map goes to this device only (-1: none)
        if (tune) tune(o);
        std::string err;
        sim = devicesim::DeviceSim::start(o, &err);
        ASSERT_TRUE(sim) << err;
        newClient();
        ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
    }
    // A new client, as at a start of the program, that fetches and sends the
    // 2D map through the device's own command port (none when it has none).
    void newClient() {
        client = std::make_unique<remote::VarnelRemoteClientImpl>(nullptr);
        controller().storageController().setCommandPort(sim ? sim->commandPort() : 0);
    }
    void TearDown() override {
        client.reset();
        if (sim) sim->stop();
    }
    remote::StdControllerImpl& controller() { return *static_cast<remote::StdControllerImpl*>(client->getController()); }
    StreamingMapStorageRemoteController& storage() { return *controller().getMapStorageController(); }

    struct Outcome {
        bool ok = false;
        std::vector<uint8_t> progress;  // byte 0 as seen while running
    };
    // Starts a session; the future gets its completion's verdict.
    // Starts a session on file; its result comes through the future. With
    // `told`, the session's report is copied there as it completes (a quit
    // takes the controller with it afterwards).
    std::future<bool> startSession(uint16_t kind, const fs::path& file,
                                   std::shared_ptr<SessionReport> told = {}) {
        auto io = std::make_shared<SimpleFileBasedStorageIO>(file.wstring(), kind == StreamingMapStorageRemoteController::kSave);
        EXPECT_TRUE(io->open());
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        auto* sessions = &storage();
        sessions->startSession(kind, io, [done, told, sessions](bool ok) {
            if (told) *told = sessions->report();
            done->set_value(ok);
        });
        return result;
    }
    // The device commands with this id the device received, from the `from`th command on.
    long commandCount(uint64_t id, size_t from = 0) const {
        const auto log = sim->commands();
        return std::count_if(log.begin() + std::min(from, log.size()), log.end(), [id](const auto& c) { return c.first == id; });
    }
    // Sends the device's held end reply (DeviceSim::holdStorageEndReplies)
    // kLateEndReply after the session has stopped and the end has reached the
    // device; false when either never came.
    bool answerTheEndLate() {
        const auto& session = controller().storageController();
        const bool stopped = waitFor([&] { return session.isCancelled(); }, 30s);
        const bool endArrived = waitFor([&] { return commandCount(0x2002) == 1; }, 30s);
        std::this_thread::sleep_for(kLateEndReply);
        sim->holdStorageEndReplies(false);
        return stopped && endArrived;
    }
    // Runs one session to its completion (delivered by the status thread).
    Outcome run(uint16_t kind, const fs::path& file) {
        auto result = startSession(kind, file);
        Outcome out;
        while (result.wait_for(1ms) != std::future_status::ready) {
            const auto p = storage().getProgress();
            if (p.state == session_state::kRunning) out.progress.push_back(p.progress);
        }
        out.ok = result.get();
        return out;
    }
    // What a client fetches from the device through its map queries.
    DeviceMaps fetchThroughQueries() {
        remote::DataProviderInner provider;
        auto blob = remote::ConnectionBlob::create({{"tcp", "127.0.0.1", sim->port()}});
        EXPECT_NE(blob, nullptr);
        remote::RemoteDataFetcher fetcher(provider, blob);
        EXPECT_TRUE(fetcher.onInitialFetch());
        auto& store = *provider.getMapObjectStore();
        for (int pass = 0; pass < 40; ++pass) {
            EXPECT_TRUE(fetcher.pollStatus(false, false));
            const auto s = store.getStatistics();
            if (pass > 0 && s.pendingKeyFrames == 0 && s.pendingMapPoints == 0) break;
        }
        DeviceMaps d;
        d.active = store.getActiveMapId();
        std::lock_guard<std::recursive_mutex> g(store.getMapsLock());
        for (const auto& m : store.getMaps()) {
            std::lock_guard<std::recursive_mutex> gm(m->lock);
            d.maps[m->id] = m->info;
            for (const auto& kf : m->keyFrames) d.keyFrames[kf->id] = kf->record;
            for (const auto& mp : m->mapPoints) d.mapPoints[mp->record.id] = mp->record;
        }
        return d;
    }

    std::unique_ptr<devicesim::DeviceSim> sim;
    std::unique_ptr<remote::VarnelRemoteClientImpl> client;
};

}  // namespace storage_e2e

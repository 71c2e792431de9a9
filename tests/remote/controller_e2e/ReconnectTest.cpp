// The device goes away and comes back on the same port: the controller
// notices at once, answers "not connected" meanwhile, reconnects by itself,
// declares its subscriptions again and ends up with the device's map.
#include "ControllerE2E.h"

#include "mapping/comap/LIDAR2DComapManager.h"
#include "remote/controller/DeviceCommand.h"
#include "remote/protocol/MessageDecoders.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "remote/store/StoreRecords.h"
#include "tests/mapping/common/CellComparison.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <sstream>

using namespace controller_e2e;
using namespace qz::varnelcore::tools::remote;

namespace {

constexpr const char* kCam = "input/stereo_cam";
constexpr const char* kImu = "input/raw_imu";
constexpr const char* kTracked = "vslam/tracked_frame";
constexpr uint64_t kMappingCommand = 0x1002;

class LinkListener : public VarnelRemoteClientListener {
public:
    void onConnectionLost(const std::string& reason) override {
        std::lock_guard<std::mutex> guard(_lock);
        _events.push_back("lost: " + reason);
    }
    void onReconnected() override {
        std::lock_guard<std::mutex> guard(_lock);
        _events.push_back("reconnected");
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> guard(_lock);
        return _events;
    }

private:
    std::mutex _lock;
    std::vector<std::string> _events;
};

// Empty when the store holds exactly the device's maps, key frames and map
// points (map points at the device's positions); else the first difference.
std::string storeDiff(MapObjectStore& store, const devicesim::DeviceSim& sim) {
    std::ostringstream diff;
    std::set<uint32_t> deviceMaps;
    uint64_t deviceKeyFrames = 0, deviceMapPoints = 0;
    for (const auto& m : sim.maps()) {
        deviceMaps.insert(m.mapId);
        auto map = store.findMap(m.mapId);
        if (!map) return "map " + std::to_string(m.mapId) + " missing";
        for (uint64_t id = m.info.firstKeyFrameId; id <= m.info.lastKeyFrameId && m.info.keyFrameCount; ++id) {
            const auto kf = sim.keyFrame(id);
            const bool held = store.findKeyFrame(id) != nullptr;
            const bool exists = kf && kf->mapId == m.mapId && !(kf->flags & 1);
            deviceKeyFrames += exists;
            if (held != exists) diff << "key frame " << id << (held ? " held, device has none; " : " missing; ");
        }
        for (uint64_t id = m.info.firstMapPointId; id <= m.info.lastMapPointId && m.info.mapPointCount; ++id) {
            const auto mp = sim.mapPoint(id);
            const auto held = store.findMapPoint(id);
            const bool exists = mp && mp->mapId == m.mapId && !(mp->flags & 1);
            deviceMapPoints += exists;
            if (bool(held) != exists) diff << "map point " << id << (held ? " held, device has none; " : " missing; ");
            else if (held) {
                // The fetcher may be rewriting the point: read it under its lock.
                std::lock_guard<std::recursive_mutex> pointGuard(held->lock);
                if (held->position[0] != mp->position[0] || held->position[2] != mp->position[2])
                    diff << "map point " << id << " at another position; ";
            }
        }
        if (diff.tellp() > 0) return diff.str();
    }
    const auto stats = store.getStatistics();
    std::lock_guard<std::recursive_mutex> guard(store.getMapsLock());
    for (const auto& map : store.getMaps())
        if (!deviceMaps.count(map->id)) return "map " + std::to_string(map->id) + " held, device has none";
    uint64_t keyFrames = 0, mapPoints = 0;
    for (const auto& map : store.getMaps()) {
        keyFrames += map->keyFrames.size();
        mapPoints += map->mapPoints.size();
    }
    if (keyFrames != deviceKeyFrames || mapPoints != deviceMapPoints)
        return "held " + std::to_string(keyFrames) + "/" + std::to_string(mapPoints) + ", device " +
               std::to_string(deviceKeyFrames) + "/" + std::to_string(deviceMapPoints);
    if (stats.keyFramesHeld != keyFrames || stats.mapPointsHeld != mapPoints) return "statistics disagree";
    return {};
}

// Empty when every key frame the store holds carries the scan the device
// sends for it now; else the first difference.
std::string scanDiff(MapObjectStore& store, devicesim::DeviceSim& sim) {
    std::vector<std::shared_ptr<KeyFrameObject>> keyFrames;
    {
        std::lock_guard<std::recursive_mutex> guard(store.getMapsLock());
        for (const auto& map : store.getMaps()) {
            std::lock_guard<std::recursive_mutex> mapGuard(map->lock);
            keyFrames.insert(keyFrames.end(), map->keyFrames.begin(), map->keyFrames.end());
        }
    }
    for (const auto& kf : keyFrames) {
        const std::string name = "key frame " + std::to_string(kf->id);
        const auto body = sim.keyFrameScan(kf->id);
        datatype::SingleLayerLidarScanInfo expected;
        if (!body || !qz::varnelcore::slam::event::remote::decodeLidarScan(body->data(), body->size(), expected)) return name + ": the device has no scan";
        std::lock_guard<std::recursive_mutex> guard(kf->lock);
        if (!kf->lidarScan) return name + ": no scan";
        const auto& held = kf->lidarScan->points;
        const bool same = held.size() == expected.points.size() &&
                          std::equal(held.begin(), held.end(), expected.points.begin(), [](const auto& a, const auto& b) {
                              return a.range == b.range && a.bearing == b.bearing;
                          });
        if (!same) return name + ": another scan";
    }
    return keyFrames.empty() ? "no key frame" : "";
}

class Reconnect : public ControllerE2E {
protected:
    static devicesim::DeviceSimOptions deviceOptions(uint64_t seed, uint64_t keyFrames, uint64_t mapPoints) {
        devicesim::DeviceSimOptions o;
        o.port = 0;
        o.seed = seed;
        o.frameRateHz = 10;
        o.imuRateHz = 50;
        o.lidarRateHz = 5;
        o.imageWidth = 64;
        o.imageHeight = 48;
        o.growMap = false;
        o.loopClosures = false;
        o.prebuiltMaps = 1;
        o.prebuiltKeyFrames = keyFrames;
        o.prebuiltMapPoints = mapPoints;
        return o;
    }
    void SetUp() override {
        startDevice(deviceOptions(1, 40, 800));
        client = std::make_unique<VarnelRemoteClientImpl>(&listener);
        ASSERT_TRUE(controller().connect({endpoint()}));
        controller().enableMapFetch();
    }
    void startDevice(devicesim::DeviceSimOptions o) {
        if (port) o.port = port;
        std::string err;
        for (int i = 0; i < 100 && !sim; ++i) {  // the port may linger for a moment
            sim = devicesim::DeviceSim::start(o, &err);
            if (!sim) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(sim) << err;
        port = sim->port();
    }
    void killDevice() {
        sim->stop();
        sim.reset();
    }
    bool storeMatchesDevice(std::chrono::milliseconds limit) {
        std::string last;
        const bool ok = waitFor([&] { return (last = storeDiff(*client->getDataProvider()->getMapObjectStore(), *sim)).empty(); }, limit);
        if (!ok) ADD_FAILURE() << last;
        return ok;
    }
    bool scansMatchDevice(std::chrono::milliseconds limit) {
        std::string last;
        const bool ok = waitFor([&] { return (last = scanDiff(*client->getDataProvider()->getMapObjectStore(), *sim)).empty(); }, limit);
        if (!ok) ADD_FAILURE() << last;
        return ok;
    }
    uint64_t poseStamp() {
        auto frame = client->getDataProvider()->getTrackingFrame();
        return frame ? frame->timestamp : 0;
    }

    uint16_t port = 0;
    LinkListener listener;
};

TEST_F(Reconnect, DeviceRestartIsNoticedAndSurvivedWithItsSubscriptions) {
    Controller& c = controller();
    c.startRawDataSubscription();
    ASSERT_TRUE(deviceSubscribers(kCam, 1));
    ASSERT_TRUE(storeMatchesDevice(10s));

    // The device's events carry the link they came on: the losses counted as it began.
    const auto eventOnItsLink = [&](uint32_t code, uint64_t link) {
        sim->publishSystemEvent(code);
        DataProvider& provider = *client->getDataProvider();
        ASSERT_TRUE(waitFor([&] { return provider.getLastSystemEvent().code == code; }, 30s)) << "event " << code;
        EXPECT_EQ(provider.getLastSystemEvent().link, link) << "event " << code;
    };
    eventOnItsLink(4, 0);

    c.postAsyncCommand(kMappingCommand, nullptr).get();  // the worker is idle again
    killDevice();
    // Noticed by the link's own end, not by the 10 s lease running out: the
    // reason says which, so the wait can be as wide as a loaded machine needs.
    ASSERT_TRUE(waitFor([&] { return !c.isConnected(); }, 30s));
    EXPECT_TRUE(c.isReconnecting());
    EXPECT_TRUE(c.isRawDataSubscribed());  // still wanted
    EXPECT_EQ(c.postAsyncCommand(kMappingCommand, nullptr).get()->resultCode, command_result::kNotConnected);
    EXPECT_FALSE(c.getConnectedEndpoints());
    EXPECT_TRUE(waitFor([&] { return listener.events().size() == 1; }, 30s));
    EXPECT_EQ(listener.events().at(0).find("lease expired"), std::string::npos) << listener.events().at(0);
    std::this_thread::sleep_for(700ms);  // a few failed attempts

    startDevice(deviceOptions(1, 40, 800));
    const auto back = std::chrono::steady_clock::now();
    // The reconnect is counted just after the link reads as up.
    ASSERT_TRUE(waitFor([&] { return c.isConnected() && c.linkEvents().restored > 0; }, 30s));
    // The attempts go on at pauses of at most kReconnectMaxPause: one pause
    // and a handshake find the device back; a loaded machine adds some.
    EXPECT_LT(secondsSince(back), std::chrono::duration<double>(StdControllerImpl::kReconnectMaxPause).count() + 5.0);
    EXPECT_FALSE(c.isReconnecting());
    EXPECT_EQ(c.linkEvents().lost, 1u);
    EXPECT_EQ(c.linkEvents().restored, 1u);
    eventOnItsLink(5, 1);
    EXPECT_TRUE(deviceSubscribers(kCam, 1));  // declared again, once
    EXPECT_TRUE(deviceSubscribers(kImu, 1));
    EXPECT_TRUE(deviceSubscribers(kTracked, 1));
    const uint64_t stamp = poseStamp();
    EXPECT_TRUE(waitFor([&] { return poseStamp() != stamp; }));
    EXPECT_EQ(c.postAsyncCommand(kMappingCommand, nullptr).get()->resultCode, 0);
    EXPECT_TRUE(storeMatchesDevice(10s));
    EXPECT_EQ(c.getConnectedEndpoints(), std::optional(std::vector{endpoint()}));
    const auto events = listener.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].rfind("lost: ", 0), 0u) << events[0];
    EXPECT_EQ(events[1], "reconnected");
}

// The camera switched off just as a reconnect declares the stream again:
// the stream ends up declared exactly when the flag says on, so switching
// it on later declares it once.
TEST_F(Reconnect, CameraSwitchedOffDuringTheRestoreStaysOff) {
    StdControllerImpl& c = controller();
    c.startRawDataSubscription();
    ASSERT_TRUE(deviceSubscribers(kCam, 1));
    struct Switch {
        std::atomic<bool> done{false};
        std::jthread thread;  // joined whatever the test's outcome
    };
    auto off = std::make_shared<Switch>();
    c.setRawDataRestoreHookForTest([&c, off] {
        if (off->thread.joinable()) return;
        off->thread = std::jthread([&c, done = &off->done] {
            c.stopRawDataSubscription();
            *done = true;
        });
        // The switch cannot land while the restore holds it; without that
        // hold it lands here, between the check and the declaration.
        waitFor([&] { return off->done.load(); }, 1s);
    });
    killDevice();
    ASSERT_TRUE(waitFor([&] { return !c.isConnected(); }, 10s));
    startDevice(deviceOptions(1, 40, 800));
    ASSERT_TRUE(waitFor([&] { return c.isConnected(); }, 30s));
    ASSERT_TRUE(waitFor([&] { return off->done.load(); }, 30s));
    c.setRawDataRestoreHookForTest(nullptr);
    EXPECT_FALSE(c.isRawDataSubscribed());
    EXPECT_TRUE(deviceSubscribers(kCam, 0));
    c.startRawDataSubscription();
    EXPECT_TRUE(deviceSubscribers(kCam, 1));  // once: frames arrive once
}

TEST_F(Reconnect, DeviceBackWithAnotherMapLeavesNothingOfTheOldOne) {
    ASSERT_TRUE(storeMatchesDevice(10s));
    killDevice();
    ASSERT_TRUE(waitFor([&] { return !controller().isConnected(); }, 3s));
    // Another seed and fewer objects; a loop closure culls map points
    // inside the map's id span, so ids the device no longer has lie between
    // ids it still has.
    auto o = deviceOptions(7, 30, 500);
    o.culledMapPointsPerLoop = 40;
    startDevice(o);
    sim->closeLoop();
    ASSERT_TRUE(waitFor([&] { return controller().isConnected(); }, 10s));
    EXPECT_TRUE(storeMatchesDevice(10s));
}

TEST_F(Reconnect, DeviceBackWithOtherScansUnderTheSameIdsIsAskedForThemAgain) {
    // The live 2D map runs all along, as in the program.
    LIDAR2DComapManager& comap = *client->getDataProvider()->getComapManager();
    LIDAR2DComapGeneratingOptions options;
    options.resolution = 0.1f;
    options.extentX = options.extentY = 100.0f;
    ASSERT_TRUE(comap.startPreview(options));
    ASSERT_TRUE(storeMatchesDevice(10s));
    ASSERT_TRUE(scansMatchDevice(10s));
    killDevice();
    ASSERT_TRUE(waitFor([&] { return !controller().isConnected(); }, 3s));
    // The same key-frame ids, each with another scan (another seed); the
    // scans come after the rebuild that follows the reconnect.
    startDevice(deviceOptions(7, 40, 800));
    sim->setFault("query/vslam/kf_correlated_lidar_frame_info", devicesim::Fault::delayBy(1500ms));
    ASSERT_TRUE(waitFor([&] { return controller().isConnected(); }, 10s));
    EXPECT_TRUE(storeMatchesDevice(10s));
    EXPECT_TRUE(scansMatchDevice(10s));

    // The 2D map shows the new scans: it equals a full map of the store.
    qz::varnelcore::mapping::test::CellComparison c;
    EXPECT_TRUE(waitFor(
        [&] {
            const auto full = comap.generateFullComap(options, false, 0);
            if (full) c = qz::varnelcore::mapping::test::compareCells(*comap.getPreviewMap(), *full, options.extentX);
            return c.comparable && c.differing == 0;
        },
        10s))
        << c.differing << " of " << c.known << " known cells differ";
    EXPECT_GT(c.known, 1000u);
    comap.stopPreview();
}

TEST_F(Reconnect, DisconnectOrConnectingElsewhereStopsTheAttempts) {
    struct Case {
        const char* name;
        bool elsewhere;
    };
    for (const Case& k : {Case{"disconnect", false}, Case{"connect elsewhere", true}}) {
        SCOPED_TRACE(k.name);
        if (!sim) startDevice(deviceOptions(1, 40, 800));
        if (!controller().isConnected()) {
            ASSERT_TRUE(controller().connect({endpoint()}));
        }
        killDevice();
        ASSERT_TRUE(waitFor([&] { return controller().isReconnecting(); }, 3s));
        std::this_thread::sleep_for(400ms);

        std::unique_ptr<devicesim::DeviceSim> other;
        const auto t0 = std::chrono::steady_clock::now();
        if (k.elsewhere) {
            auto o = deviceOptions(2, 5, 50);
            std::string err;
            other = devicesim::DeviceSim::start(o, &err);
            ASSERT_TRUE(other) << err;
            ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", other->port()}}));
        } else {
            controller().disconnect();
            EXPECT_LT(secondsSince(t0), 1.0);
            EXPECT_FALSE(controller().isConnected());
        }
        EXPECT_FALSE(controller().isReconnecting());

        startDevice(deviceOptions(1, 40, 800));
        std::this_thread::sleep_for(1500ms);  // longer than the first pauses
        EXPECT_EQ(sim->sessionCount(), 0u);
        EXPECT_EQ(controller().isConnected(), k.elsewhere);
        if (other) {
            EXPECT_EQ(other->sessionCount(), 1u);
            controller().disconnect();
        }
    }
}

TEST_F(Reconnect, CommandsQueuedAtTheLossAnswerNotConnected) {
    // Held by the device, so that more commands queue behind it.
    sim->setFault("query/vslam/command_req", devicesim::Fault::silence());
    Controller& c = controller();
    std::vector<std::future<std::shared_ptr<AsyncCommandResp>>> answers;
    // Their reply waits are longer than the wait for their answers below:
    // only the loss can answer them in time, however slow the machine.
    CommandOptions longWait;
    longWait.replyWait = 120s;
    for (int i = 0; i < 4; ++i) answers.push_back(c.postAsyncCommandWith(kMappingCommand, nullptr, longWait));
    ASSERT_TRUE(waitFor([&] { return sim->queryCount("query/vslam/command_req") == 1; }, 30s));
    sim->dropSessions(false);  // the link breaks; the held query is never answered
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(answers[i].wait_for(60s), std::future_status::ready);
        const int32_t code = answers[i].get()->resultCode;
        // The one in flight was sent: it has no answer (1); the queued ones were never sent.
        EXPECT_EQ(code, i == 0 ? command_result::kNoReply : command_result::kNotConnected);
    }
    sim->clearFaults();
    // The same device, still up. Connected and counted as restored: until the
    // loss has been seen, the controller may still read as connected.
    ASSERT_TRUE(waitFor([&] { return c.linkEvents().restored == 1 && c.isConnected(); }, 30s));
    EXPECT_EQ(c.postAsyncCommand(kMappingCommand, nullptr).get()->resultCode, 0);
}

}  // namespace

// A load whose 2D upload is stopped, or whose blocks the device refuses after
// it: the device's 2D map is never left with a layer half replaced, and the
// user is told what it now holds.
#include "norg/codec/CoreTypesJson.h"
#include "storage/StreamingBlocks.h"
#include "tests/remote/controller_e2e/Map2DLayers.h"
#include "tests/remote/controller_e2e/StorageE2E.h"

#include <array>
#include <cmath>

using namespace storage_e2e;
using map2d_e2e::LayerBytes;
using norg::robot_platforms::LayerOutcome;
using norg::robot_platforms::RequestAnswer;

namespace {

constexpr uint16_t kLoad = StreamingMapStorageRemoteController::kLoad;

class Map2DUploadStop : public StorageE2E {
protected:
    // A device with a small 3D map and a command port; `seed` gives its 2D
    // map. A device that lacks the command `unsupported` refuses it.
    void startDevice(uint64_t seed, const std::string& unsupported = {}) {
        start(false, 64 * 1024, [seed, unsupported](devicesim::DeviceSimOptions& o) {
            o.seed = seed;
            o.prebuiltKeyFrames = 60;
            o.prebuiltMapPoints = 3000;
            o.commandPort = 0;
            o.commandPortFailuresAfterSet = 0;
            o.commandPortUnsupported = unsupported;
        });
        controller().storageController().setCommandPort(sim->commandPort());
        before = map2d_e2e::layersOf(map2d_e2e::deviceMap(sim->commandPort()));
        homeBefore = homePose();
        maps3D = snapshot(*sim);
    }
    // The device's home pose, which its 2D map's layers do not show, as x, y
    // and yaw in millimetres and milliradians (a map file keeps them in single
    // precision).
    std::array<long, 3> homePose() {
        const auto pose =
            norg::system::serialization::json::poseFromJson(sim->map2D().answer("gethomepose", Json::Value()));
        return {std::lround(pose.x * 1000), std::lround(pose.y * 1000), std::lround(pose.yaw * 1000)};
    }
    // A map file from another device, so that each of its 2D layers differs
    // from the loading device's.
    void saveFile(const fs::path& path) {
        startDevice(1);
        ASSERT_TRUE(run(kSave, path).ok) << controller().storageController().lastError();
        fileLayers = before;
        fileHome = homeBefore;
        TearDown();
    }
    // Each layer of the device is its own or the file's, never a mix; the
    // layers the report names as replaced are the file's and no others changed.
    void expectNoLayerHalfDone(const SessionReport& told) {
        sim->setCommandPortReplies(0ms);
        const LayerBytes now = map2d_e2e::layersOf(map2d_e2e::deviceMap(sim->commandPort()));
        ASSERT_EQ(now.size(), before.size());
        for (const auto& [name, bytes] : now) {
            SCOPED_TRACE(name);
            const bool old = bytes == before.at(name), file = bytes == fileLayers.at(name);
            EXPECT_TRUE(old || file) << "half replaced";
            const auto replaced = layersHolding(told.layers2D, LayerOutcome::Replaced);
            const bool named = told.map2DUpload == Map2DUpload::Replaced ||
                               std::find(replaced.begin(), replaced.end(), name) != replaced.end();
            EXPECT_TRUE(old || named) << "changed, but not named as replaced";
            EXPECT_TRUE(file || !named || told.map2DUpload != Map2DUpload::Partly) << "named, but not the file's";
        }
    }

    // What the report says of each layer is what the device's 2D map holds:
    // replaced layers are the file's, cleared ones neither the old nor the
    // file's, unconfirmed ones anything, and the rest as they were. The
    // message names layers by their titles, never by their identifiers.
    void expectWordsMatchTheDevice(const SessionReport& told, const std::string& error) {
        sim->setCommandPortReplies(0ms);
        const LayerBytes now = map2d_e2e::layersOf(map2d_e2e::deviceMap(sim->commandPort()));
        ASSERT_EQ(now.size(), before.size());
        const auto in = [&told](LayerOutcome held, const std::string& name) {
            const auto names = layersHolding(told.layers2D, held);
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        for (const auto& [name, bytes] : now) {
            SCOPED_TRACE(name);
            const bool old = bytes == before.at(name), file = bytes == fileLayers.at(name);
            EXPECT_TRUE(old || file || bytes.empty() || in(LayerOutcome::Unconfirmed, name) ||
                        in(LayerOutcome::Cleared, name))
                << "half replaced";
            if (told.map2DUpload == Map2DUpload::Replaced || in(LayerOutcome::Replaced, name)) {
                EXPECT_TRUE(file) << "said the file's";
            } else if (in(LayerOutcome::Partly, name)) {
                // The home dock layer shows the docks: the file's when they were taken.
                EXPECT_EQ(file, partTaken(told, name, "home_docks")) << "said partly replaced";
            } else if (in(LayerOutcome::Cleared, name)) {
                EXPECT_FALSE(old || file) << "said left cleared";
            } else if (!in(LayerOutcome::Unconfirmed, name)) {
                EXPECT_TRUE(old) << "said unchanged";
            }
            for (const char* after : {",", ")", ":", " left"})
                EXPECT_EQ(error.find(name + after), std::string::npos) << "named by its identifier: " << error;
        }
        EXPECT_EQ(error.find("not confirmed (") != std::string::npos,
                  !layersHolding(told.layers2D, LayerOutcome::Unconfirmed).empty())
            << error;
        // The home pose goes with the home dock layer.
        const auto home = homePose();
        if (told.map2DUpload == Map2DUpload::Replaced || in(LayerOutcome::Replaced, "home_dock_pose") ||
            (in(LayerOutcome::Partly, "home_dock_pose") && partTaken(told, "home_dock_pose", "home_pose"))) {
            EXPECT_EQ(home, fileHome) << "said the file's home pose";
        } else if (!in(LayerOutcome::Unconfirmed, "home_dock_pose")) {
            EXPECT_EQ(home, homeBefore) << "said the home pose is as it was";
        }
    }
    // Whether the device took the part `part` of the layer `layer`.
    static bool partTaken(const SessionReport& told, const std::string& layer, const std::string& part) {
        for (const auto& record : told.layers2D)
            for (const auto& request : record.requests)
                if (record.layer == layer && request.part == part) return request.answer == RequestAnswer::Taken;
        return false;
    }

    // The device's 3D map is the one it had before the load.
    bool kept3D() const {
        const DeviceMaps now = snapshot(*sim);
        if (now.keyFrames.size() != maps3D.keyFrames.size()) return false;
        for (const auto& [id, keyFrame] : maps3D.keyFrames) {
            const auto found = now.keyFrames.find(id);
            if (found == now.keyFrames.end() || !sameBytes(found->second, keyFrame)) return false;
        }
        return true;
    }

    // A load of `file` into a device (seed 2) whose command port answers each
    // request 250 ms late, returned `after` its upload's first request.
    std::future<bool> loadInto2DUpload(const fs::path& file, const std::shared_ptr<SessionReport>& told,
                                       std::chrono::milliseconds after) {
        startDevice(2);
        sim->setCommandPortReplies(250ms);
        // startDevice read the device's 2D map: the load's own request comes after those.
        const uint64_t readBefore = sim->map2D().count("getmapkinds");
        auto result = startSession(kLoad, file, told);
        EXPECT_TRUE(waitFor([&] { return sim->map2D().count("getmapkinds") > readBefore; }, 10s));
        std::this_thread::sleep_for(after);
        return result;
    }

    LayerBytes before, fileLayers;
    std::array<long, 3> homeBefore{}, fileHome{};
    DeviceMaps maps3D;
};

}  // namespace

// A slow command port (each reply 250 ms late), the load stopped at several
// moments of its 2D upload: the layer in hand is finished, the rest left as
// it was, the stop still ends the session quickly, and the message says what
// the 2D map now holds and that the 3D map was kept.
TEST_F(Map2DUploadStop, AStopDuringThe2DUploadLeavesEveryLayerWholeAndSaysWhich) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_NO_FATAL_FAILURE(saveFile(file));
    struct Case {
        std::chrono::milliseconds after;  // past the device's getting the upload's first request
        bool disconnect;
    } cases[] = {{100ms, false}, {350ms, false}, {600ms, false}, {850ms, false}, {1100ms, false},
                 {1350ms, false}, {1600ms, false}, {1850ms, false}, {650ms, true}, {1200ms, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE((c.disconnect ? "disconnect " : "Cancel ") + std::to_string(c.after.count()) + " ms in");
        const auto told = std::make_shared<SessionReport>();
        auto result = loadInto2DUpload(file, told, c.after);
        const auto t0 = std::chrono::steady_clock::now();
        if (c.disconnect) controller().disconnect();
        else storage().cancelSession();
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        const double took = secondsSince(t0);
        EXPECT_LT(took, 3.0);  // the layer in hand (two replies), then the end; a loaded machine may add some
        EXPECT_FALSE(result.get());
        EXPECT_NE(told->map2DUpload, Map2DUpload::NotSent);
        const std::string error = controller().storageController().lastError();
        std::printf("%s after %.0f ms: %s\n", c.disconnect ? "disconnect" : "Cancel", took * 1000, error.c_str());
        EXPECT_NE(error.find("The device's 2D map"), std::string::npos) << error;
        EXPECT_NE(error.find("its 3D map was kept"), std::string::npos) << error;
        EXPECT_TRUE(layersHolding(told->layers2D, LayerOutcome::Unconfirmed).empty());
        EXPECT_TRUE(layersHolding(told->layers2D, LayerOutcome::Cleared).empty());
        ASSERT_NO_FATAL_FAILURE(expectNoLayerHalfDone(*told));
        EXPECT_TRUE(kept3D());
        TearDown();
    }
}

// A device that takes the walls' clear and never answers it: the stop still
// ends the session within the waits after a stop, and the message names the
// layer whose state the device did not confirm.
TEST_F(Map2DUploadStop, AStalledDeviceStillStopsAndTheUnconfirmedLayerIsNamed) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_NO_FATAL_FAILURE(saveFile(file));
    startDevice(2);
    sim->setCommandPortReplies(0ms, "clearwalls");
    const auto told = std::make_shared<SessionReport>();
    auto result = startSession(kLoad, file, told);
    ASSERT_TRUE(waitFor([&] { return sim->map2D().count("clearwalls") > 0; }, 10s));
    std::this_thread::sleep_for(100ms);
    const auto t0 = std::chrono::steady_clock::now();
    storage().cancelSession();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const double took = secondsSince(t0);
    EXPECT_LT(took, 3.5);  // a second for the silent clear, then the end
    EXPECT_FALSE(result.get());
    EXPECT_EQ(told->map2DUpload, Map2DUpload::Partly);
    EXPECT_EQ(layersHolding(told->layers2D, LayerOutcome::Unconfirmed), std::vector<std::string>{"virtual_walls"});
    const std::string error = controller().storageController().lastError();
    std::printf("stopped after %.0f ms: %s\n", took * 1000, error.c_str());
    EXPECT_NE(error.find("virtual walls: not confirmed"), std::string::npos) << error;
    ASSERT_NO_FATAL_FAILURE(expectWordsMatchTheDevice(*told, error));
    const LayerBytes now = map2d_e2e::layersOf(map2d_e2e::deviceMap(sim->commandPort()));
    EXPECT_NE(now.at("virtual_walls"), before.at("virtual_walls"));
    EXPECT_NE(now.at("virtual_walls"), fileLayers.at("virtual_walls"));
}

// A device that answers every request 1.5 s late, the load stopped at
// several moments of its 2D upload: a layer whose wait was given up may
// hold the file's content already (a one-request layer such as the explore
// map does), so the message calls it not confirmed, never left cleared, and
// what it says of each layer is what the device's 2D map holds.
TEST_F(Map2DUploadStop, AStopOnASlowDeviceSaysOnlyWhatTheDeviceAnswered) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_NO_FATAL_FAILURE(saveFile(file));
    for (const auto after : {100ms, 1600ms, 3100ms}) {
        SCOPED_TRACE("Cancel " + std::to_string(after.count()) + " ms after the map kinds were asked for");
        startDevice(2);
        sim->setCommandPortReplies(1500ms);
        const uint64_t readBefore = sim->map2D().count("getmapkinds");
        const auto told = std::make_shared<SessionReport>();
        auto result = startSession(kLoad, file, told);
        ASSERT_TRUE(waitFor([&] { return sim->map2D().count("getmapkinds") > readBefore; }, 10s));
        std::this_thread::sleep_for(after);
        storage().cancelSession();
        ASSERT_EQ(result.wait_for(15s), std::future_status::ready);
        EXPECT_FALSE(result.get());
        const std::string error = controller().storageController().lastError();
        std::printf("Cancel %lld ms in: %s\n", static_cast<long long>(after.count()), error.c_str());
        EXPECT_EQ(error.find("left cleared"), std::string::npos) << error;
        ASSERT_NO_FATAL_FAILURE(expectWordsMatchTheDevice(*told, error));
        TearDown();
    }
}

namespace {
// A copy of a map file whose first block the device refuses (one byte of it flipped).
void copyWithABlockRefused(const fs::path& from, const fs::path& to) {
    std::string bytes = readAll(from);
    const FileHead head = FileHead::decode(reinterpret_cast<const uint8_t*>(bytes.data()));
    ASSERT_EQ(head.kind, kMapSectionComposite);
    ASSERT_GT(bytes.size(), kFileHeadSize + head.length);
    bytes[kFileHeadSize + head.length] ^= 0x01;  // the first block's magic
    std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
}
}  // namespace

// A load whose blocks the device refuses at its end (one byte of a block
// flipped), after the whole 2D upload: the device keeps its 3D map and holds
// the file's 2D map, and the message says both.
TEST_F(Map2DUploadStop, ARefusedLoadSaysThe2DMapWasReplaced) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_NO_FATAL_FAILURE(saveFile(file));
    ASSERT_NO_FATAL_FAILURE(copyWithABlockRefused(file, file));

    startDevice(2);
    const auto told = std::make_shared<SessionReport>();
    auto result = startSession(kLoad, file, told);
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_EQ(told->failure, SessionFailure::DeviceFailed);
    EXPECT_EQ(told->map2DUpload, Map2DUpload::Replaced);
    const std::string error = controller().storageController().lastError();
    EXPECT_NE(error.find("The device's 2D map was replaced by the file's; its 3D map was kept"), std::string::npos) << error;
    EXPECT_EQ(map2d_e2e::layersOf(map2d_e2e::deviceMap(sim->commandPort())), fileLayers);
    EXPECT_TRUE(kept3D());
}

// The link to the device goes during the 2D upload, for a moment (the
// command port stays) or with the device dying: the load ends within the
// waits after a stop as a lost connection and says what the 2D map holds.
// A device that stays has its session ended once the controller is back,
// no layer half done and its 3D map kept.
TEST_F(Map2DUploadStop, ALinkGoneDuringThe2DUploadIsALostConnection) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_NO_FATAL_FAILURE(saveFile(file));
    for (const bool deviceDies : {false, true}) {
        SCOPED_TRACE(deviceDies ? "the device dies" : "the link drops");
        const auto told = std::make_shared<SessionReport>();
        auto result = loadInto2DUpload(file, told, 600ms);
        const auto t0 = std::chrono::steady_clock::now();
        sim->dropSessions(false);
        if (deviceDies) sim->stop();
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        const double took = secondsSince(t0);
        EXPECT_LT(took, 3.0);
        EXPECT_FALSE(result.get());
        const std::string error = controller().storageController().lastError();
        std::printf("after %.0f ms: %s\n", took * 1000, error.c_str());
        EXPECT_EQ(told->failure, SessionFailure::ConnectionLost) << error;
        EXPECT_NE(error.find("The device's 2D map"), std::string::npos) << error;
        // No end answer came on the lost link: the device has not said whether it kept its 3D map.
        EXPECT_NE(error.find("3D map: not confirmed"), std::string::npos) << error;
        EXPECT_FALSE(told->map3DKept);
        if (!deviceDies) {
            ASSERT_TRUE(waitFor([&] { return controller().linkEvents().restored == 1 && controller().isConnected(); }, 15s));
            EXPECT_TRUE(waitFor([&] { return !sim->storageSessionOpen(); }, 5s)) << "the device's session was left open";
            ASSERT_NO_FATAL_FAILURE(expectNoLayerHalfDone(*told));
            EXPECT_TRUE(kept3D());
        }
        TearDown();
    }
}

// A device that lacks one 2D command refuses it; the load's 3D part is taken
// or refused. What the user is told of each layer is what the device's 2D
// map holds: the refused layer (and the layers an upload ended by the refusal
// never reached) as it was, the home dock layer partly replaced when only its
// docks or only its home pose went, and never that the whole 2D map is the
// file's.
TEST_F(Map2DUploadStop, ALayerTheDeviceRefusesIsSaidToBeAsItWas) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm"), refused3D = dir.file("refused.cvcm");
    ASSERT_NO_FATAL_FAILURE(saveFile(file));
    ASSERT_NO_FATAL_FAILURE(copyWithABlockRefused(file, refused3D));
    struct Row {
        const char* command;
        const char* said;  // what the words say of the layer it sets
    } rows[] = {
        {"setmapdata", "explore map: as it was (the device refused the file's)"},
        {"clearwalls", "virtual walls: as it was (the device refused the file's)"},
        {"addwalls", "virtual walls: left cleared"},
        {"clearlines", "virtual tracks: as it was (the device refused the file's)"},
        {"addlines", "virtual tracks: left cleared"},
        {"sethomedocks", "home dock pose: partly replaced (the file's home pose, the device's own home docks)"},
        {"sethomepose", "home dock pose: partly replaced (the file's home docks, the device's own home pose)"},
        {"setpois", "points of interest: as it was (the device refused the file's)"},
        {"setlaserlandmarks", "landmarks: as it was (the device refused the file's)"},
    };
    for (const auto& row : rows) {
        for (const bool take3D : {false, true}) {
            SCOPED_TRACE(std::string(row.command) + (take3D ? " refused, 3D taken" : " refused, 3D refused"));
            startDevice(2, row.command);
            const auto told = std::make_shared<SessionReport>();
            auto result = startSession(kLoad, take3D ? file : refused3D, told);
            ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
            EXPECT_EQ(result.get(), take3D);
            const std::string words = controller().storageController().lastError();
            std::printf("%s, 3D %s: %s\n", row.command, take3D ? "taken" : "refused", words.c_str());
            EXPECT_EQ(told->failure, take3D ? SessionFailure::None : SessionFailure::DeviceFailed);
            EXPECT_EQ(told->map2DUpload, Map2DUpload::Partly);
            EXPECT_EQ(words.find("replaced by the file's;"), std::string::npos) << words;
            EXPECT_NE(words.find(std::string("The device's 2D map: ")), std::string::npos) << words;
            EXPECT_NE(words.find(row.said), std::string::npos) << words;
            if (!take3D) {
                EXPECT_NE(words.find("; its 3D map was kept"), std::string::npos) << words;
            }
            ASSERT_NO_FATAL_FAILURE(expectWordsMatchTheDevice(*told, words));
            TearDown();
        }
    }
}

// A device that lacks home docks, a command port answering 250 ms late and a
// Cancel while the home dock layer goes: the home pose is sent although the
// docks were refused, so the device holds its own docks and the file's home
// pose, and the words say the layer is partly replaced.
TEST_F(Map2DUploadStop, AStoppedLoadSaysTheHomeDockLayerIsPartlyReplaced) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_NO_FATAL_FAILURE(saveFile(file));
    startDevice(2, "sethomedocks");
    sim->setCommandPortReplies(250ms);
    const auto told = std::make_shared<SessionReport>();
    auto result = startSession(kLoad, file, told);
    ASSERT_TRUE(waitFor([&] { return sim->map2D().count("sethomepose") > 0; }, 20s));
    storage().cancelSession();
    ASSERT_EQ(result.wait_for(15s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    const std::string words = controller().storageController().lastError();
    std::printf("%s\n", words.c_str());
    EXPECT_EQ(told->failure, SessionFailure::Stopped);
    EXPECT_NE(words.find("home dock pose: partly replaced (the file's home pose, the device's own home docks)"),
              std::string::npos)
        << words;
    ASSERT_NO_FATAL_FAILURE(expectWordsMatchTheDevice(*told, words));
    sim->setCommandPortReplies(0ms);
    EXPECT_EQ(map2d_e2e::layersOf(map2d_e2e::deviceMap(sim->commandPort())).at("home_dock_pose"),
              before.at("home_dock_pose"));
    EXPECT_EQ(homePose(), fileHome);
    EXPECT_NE(fileHome, homeBefore);
}

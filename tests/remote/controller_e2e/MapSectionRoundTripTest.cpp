// The 2D composite map in map files, end to end on loopback: the simulated
// device's command port serves the 2D maps, the controller saves them with
// the blocks and loads them back.
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/ListJson.h"
#include "norg/codec/MapJson.h"
#include "norg/core/io/MemoryReadStream.h"
#include "norg/core/io/MemoryWriteStream.h"
#include "norg/robot_platforms/TarnwellCorePlatform.h"
#include "norg/robot_platforms/objects/CompositeMapReader.h"
#include "norg/robot_platforms/objects/CompositeMapWriter.h"
#include "storage/SimpleFileBasedStorageIO.h"
#include "storage/StreamingBlocks.h"
#include "tests/remote/controller_e2e/ControllerE2E.h"
#include "tests/remote/controller_e2e/Map2DLayers.h"
#include "tests/support/FakeCommandServer.h"
#include "tests/support/StuckListener.h"

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

using namespace controller_e2e;
using map2d_e2e::layerBytes;
using namespace qz::varnelcore::slam::storage;
namespace fs = std::filesystem;
namespace np = norg::robot_platforms;
using np::objects::CompositeMap;
using qz::varnelcore::slam::storage::Map2DProblem;
using qz::varnelcore::slam::storage::SessionFailure;

namespace {

// A command port that accepts and never answers.
void silence(varnel::testing::FakeCommandServer& server) {
    server.setResponder([](const varnel::testing::FakeCommandServer::Request&) {
        return varnel::testing::FakeCommandServer::Reply::ignore();
    });
}

std::vector<uint8_t> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void expectSameLayers(const CompositeMap& expected, const CompositeMap& actual) {
    ASSERT_EQ(actual.layers.size(), expected.layers.size());
    for (size_t i = 0; i < expected.layers.size(); ++i) {
        SCOPED_TRACE(expected.layers[i]->usage());
        EXPECT_EQ(actual.layers[i]->usage(), expected.layers[i]->usage());
        EXPECT_EQ(layerBytes(actual.layers[i]), layerBytes(expected.layers[i]));
    }
}

class MapSectionE2E : public ::testing::Test {
protected:
    void SetUp() override {
        devicesim::DeviceSimOptions o;
        o.port = 0;
        o.walking = false;
        o.images = false;
        o.prebuiltMaps = 1;
        o.prebuiltKeyFrames = 40;
        o.prebuiltMapPoints = 2000;
        o.commandPort = 0;
        std::string err;
        sim = devicesim::DeviceSim::start(o, &err);
        ASSERT_TRUE(sim) << err;
        client = std::make_unique<remote::VarnelRemoteClientImpl>(nullptr);
        ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
        storage().setCommandPort(sim->commandPort());
    }
    void TearDown() override {
        client.reset();
        if (sim) sim->stop();
    }
    remote::StdControllerImpl& controller() { return *static_cast<remote::StdControllerImpl*>(client->getController()); }
    remote::StreamingMapStorageRemoteControllerImpl& storage() { return controller().storageController(); }

    // Runs one session; the completion's verdict and the session's note as the completion saw it.
    std::pair<bool, std::string> run(uint16_t kind, const fs::path& file) {
        auto io = std::make_shared<SimpleFileBasedStorageIO>(file.wstring(), kind == StreamingMapStorageRemoteController::kSave);
        EXPECT_TRUE(io->open());
        std::promise<std::pair<bool, std::string>> done;
        auto result = done.get_future();
        storage().startSession(kind, io, [&](bool ok) { done.set_value({ok, storage().lastError()}); });
        EXPECT_EQ(result.wait_for(60s), std::future_status::ready);
        return result.get();
    }
    // Starts a save into `file`, which holds "old" until the save succeeds;
    // the completion's verdict.
    std::future<bool> startSaveOverOldFile(const fs::path& file) {
        std::ofstream(file) << "old";
        auto io = std::make_shared<SimpleFileBasedStorageIO>(file.wstring(), true);
        EXPECT_TRUE(io->open());
        auto done = std::make_shared<std::promise<bool>>();
        storage().startSession(StreamingMapStorageRemoteController::kSave, io, [done](bool ok) { done->set_value(ok); });
        return done->get_future();
    }
    // A save over an old file whose 2D map fetch has reached a command port
    // that accepts and never answers.
    struct SilentSave {
        varnel::testing::FakeCommandServer silent;
        TempDir dir;
        fs::path file = dir.file("map.cvcm");
        std::future<bool> done;
    };
    void startSilentSave(SilentSave& save) {
        silence(save.silent);
        storage().setCommandPort(save.silent.port());
        save.done = startSaveOverOldFile(save.file);
        ASSERT_TRUE(save.silent.waitForRequests(1, 10s));
    }
    // A stop returns within a wait slice and the session ends failed.
    void stopQuickly(std::future<bool>& done) {
        const auto start = std::chrono::steady_clock::now();
        storage().stopSession();
        EXPECT_LT(secondsSince(start), 5.0);  // wide for a loaded machine; the silent port waits 30 s
        EXPECT_FALSE(done.get());
    }
    CompositeMap deviceMap() { return map2d_e2e::deviceMap(sim->commandPort()); }
    // The 2D map the file holds, and the file's head.
    boost::shared_ptr<CompositeMap> savedMap(const fs::path& file, FileHead& head) {
        const auto bytes = readAll(file);
        EXPECT_GE(bytes.size(), kFileHeadSize);
        head = FileHead::decode(bytes.data());
        if (head.kind != kMapSectionComposite) return {};
        EXPECT_LE(head.length, bytes.size() - kFileHeadSize);
        norg::system::io::MemoryReadStream in(bytes.data() + kFileHeadSize, size_t(head.length));
        std::string error;
        auto map = np::objects::CompositeMapReader().loadFromStream(error, in);
        EXPECT_TRUE(map) << error;
        return map;
    }

    std::unique_ptr<devicesim::DeviceSim> sim;
    std::unique_ptr<remote::VarnelRemoteClientImpl> client;
};

}  // namespace

TEST_F(MapSectionE2E, SaveResetLoadRestoresThe2DMapLayerByLayer) {
    const CompositeMap original = deviceMap();
    ASSERT_GE(original.layers.size(), 9u);
    const auto keyFrames = sim->maps().front().info.keyFrameCount;

    TempDir dir;
    const auto saved = run(StreamingMapStorageRemoteController::kSave, dir.file("map.cvcm"));
    ASSERT_TRUE(saved.first) << saved.second;
    EXPECT_EQ(saved.second, "");
    FileHead head;
    const auto inFile = savedMap(dir.file("map.cvcm"), head);
    ASSERT_EQ(head.kind, kMapSectionComposite);
    ASSERT_TRUE(inFile);
    expectSameLayers(original, *inFile);

    // Both maps of the device go: the 3D maps by command, the 2D maps with them.
    controller().postAsyncCommand(0x1000, nullptr).wait();
    sim->map2D().clear();
    ASSERT_TRUE(waitFor([&] { return sim->maps().front().info.keyFrameCount < keyFrames; }));
    {
        const CompositeMap empty = deviceMap();
        ASSERT_EQ(empty.layers.size(), 7u) << "explore, walls, tracks, points of interest and three empty maps";
        for (const auto& layer : empty.layers) {
            for (const auto& before : original.layers) {
                if (before->usage() == layer->usage()) {
                    EXPECT_NE(layerBytes(layer), layerBytes(before)) << layer->usage() << " was not emptied";
                }
            }
        }
    }

    const auto loaded = run(StreamingMapStorageRemoteController::kLoad, dir.file("map.cvcm"));
    ASSERT_TRUE(loaded.first) << loaded.second;
    EXPECT_EQ(loaded.second, "");
    expectSameLayers(*inFile, deviceMap());
    const auto restoredKeyFrames = sim->maps().front().info.keyFrameCount;  // a copy: the wire record is packed
    EXPECT_EQ(restoredKeyFrames, keyFrames);
}

TEST_F(MapSectionE2E, SaveWithoutCommandPortKeepsTheBlocksAndSaysSo) {
    const auto closed = uint16_t(varnel::testing::closedLoopbackPort());  // never given to another test's device
    storage().setCommandPort(closed);
    TempDir dir;
    const auto saved = run(StreamingMapStorageRemoteController::kSave, dir.file("map.cvcm"));
    ASSERT_TRUE(saved.first) << saved.second;
    EXPECT_NE(saved.second.find("saved without 2D map"), std::string::npos) << saved.second;
    EXPECT_EQ(int(storage().report().map2D), int(Map2DProblem::PortUnconnected));
    EXPECT_EQ(int(storage().report().portConnect), int(qz::varnelcore::zenoh::OpenFailure::Refused));
    EXPECT_EQ(storage().report().commandPort, closed);
    FileHead head;
    EXPECT_FALSE(savedMap(dir.file("map.cvcm"), head));
    EXPECT_EQ(head.kind, kMapSectionNone);
    EXPECT_EQ(head.length, 0u);

    const auto loaded = run(StreamingMapStorageRemoteController::kLoad, dir.file("map.cvcm"));
    EXPECT_TRUE(loaded.first) << loaded.second;
}

// Notes the user gets with a successful session: entries a save had to leave
// out (a layer keys entries by name) and layers a load's device refused.
TEST_F(MapSectionE2E, LeftOutEntriesAndRefusedLayersAreNamed) {
    using varnel::testing::FakeCommandServer;
    FakeCommandServer device;
    device.setResponder([](const FakeCommandServer::Request& r) {
        namespace json = norg::system::serialization::json;
        using Reply = FakeCommandServer::Reply;
        if (r.command == "gethomedocks") {
            std::vector<norg::core::PoseEntry> docks(3);
            docks[0].name = docks[1].name = "dock";
            docks[2].name = "other";
            for (size_t i = 0; i < docks.size(); ++i) docks[i].pose.x = double(i);
            return Reply::withResult(json::poseEntriesToJson(docks));
        }
        if (r.command == "getknownarea") return Reply::withResult(json::rectangleFToJson(norg::core::RectangleF(0, 0, 1, 1)));
        if (r.command == "getmapdata" && r.args["kind"].asInt() == 0) {
            norg::features::location_provider::BitmapMap empty(norg::features::location_provider::makeBitmapMapImpl());
            return Reply::withResult(json::mapToJson(empty));
        }
        if (r.command == "clearwalls" || r.command == "sethomedocks" || r.command.rfind("get", 0) == 0)
            return Reply::deviceError("unsupported_command");
        return Reply::withResult(true);
    });
    storage().setCommandPort(device.port());
    TempDir dir;
    const auto saved = run(StreamingMapStorageRemoteController::kSave, dir.file("map.cvcm"));
    ASSERT_TRUE(saved.first) << saved.second;
    EXPECT_NE(saved.second.find("1 2D map entries left out (repeated names: home_dock_pose/dock)"), std::string::npos)
        << saved.second;
    FileHead head;
    const auto inFile = savedMap(dir.file("map.cvcm"), head);
    ASSERT_TRUE(inFile);

    // The file's walls go to the device from the simulated device's own map.
    storage().setCommandPort(sim->commandPort());
    const auto resaved = run(StreamingMapStorageRemoteController::kSave, dir.file("full.cvcm"));
    ASSERT_TRUE(resaved.first) << resaved.second;
    storage().setCommandPort(device.port());
    const auto loaded = run(StreamingMapStorageRemoteController::kLoad, dir.file("full.cvcm"));
    ASSERT_TRUE(loaded.first) << loaded.second;
    EXPECT_NE(loaded.second.find("2D map layers the device did not take: virtual walls: unsupported command"),
              std::string::npos)
        << loaded.second;
    EXPECT_NE(loaded.second.find("home dock pose: unsupported command"), std::string::npos) << loaded.second;
}

// A device whose command port accepts and then never answers: a stop ends
// the fetch within a wait slice, not after the 30 s request wait.
TEST_F(MapSectionE2E, StopDuringTheMapSectionReturnsQuickly) {
    SilentSave save;
    ASSERT_NO_FATAL_FAILURE(startSilentSave(save));
    stopQuickly(save.done);
    EXPECT_EQ(readAll(save.file), (std::vector<uint8_t>{'o', 'l', 'd'})) << "the previous file stays";
}

// A command port whose connect hangs (a listener that never accepts): a stop
// ends the connect wait within a slice, not after the 10 s connect wait, and
// the session ends as a stopped fetch does.
TEST_F(MapSectionE2E, StopDuringTheMapSectionConnectReturnsQuickly) {
    varnel::testing::StuckListener stuck;
    const int fillers = stuck.waitingConnects();
    storage().setCommandPort(uint16_t(stuck.port()));
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    auto done = startSaveOverOldFile(file);
    EXPECT_TRUE(waitFor([&] { return stuck.waitingConnects() > fillers; }, 8s)) << "the session never tried the command port";
    stopQuickly(done);
    EXPECT_EQ(readAll(file), (std::vector<uint8_t>{'o', 'l', 'd'})) << "the previous file stays";
}

// A load whose 2D upload meets a command port that accepts and never
// answers: a stop ends the upload's waits within a slice (each would wait
// 30 s), the blocks are not pushed, and the user is told it was stopped.
TEST_F(MapSectionE2E, StopDuringTheMapUploadReturnsQuickly) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    const auto saved = run(StreamingMapStorageRemoteController::kSave, file);
    ASSERT_TRUE(saved.first) << saved.second;
    varnel::testing::FakeCommandServer silent;
    silence(silent);
    storage().setCommandPort(silent.port());
    auto io = std::make_shared<SimpleFileBasedStorageIO>(file.wstring(), false);
    ASSERT_TRUE(io->open());
    auto done = std::make_shared<std::promise<bool>>();
    auto finished = done->get_future();
    storage().startSession(StreamingMapStorageRemoteController::kLoad, io, [done](bool ok) { done->set_value(ok); });
    ASSERT_TRUE(silent.waitForRequests(1, 10s));
    stopQuickly(finished);
    EXPECT_EQ(int(storage().report().failure), int(SessionFailure::Stopped));
    EXPECT_EQ(sim->queryCount("query/vslam/streaming_storage_push"), 0u);
}

// The window's cancel: it only asks; the status thread joins the session
// once its waits have ended, and the completion runs there.
TEST_F(MapSectionE2E, CancelReturnsAtOnceAndTheStatusThreadFinishesTheSession) {
    SilentSave save;
    ASSERT_NO_FATAL_FAILURE(startSilentSave(save));
    const auto start = std::chrono::steady_clock::now();
    storage().cancelSession();
    EXPECT_LT(secondsSince(start), 5.0);  // wide for a loaded machine; the silent port waits 30 s
    ASSERT_EQ(save.done.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(save.done.get());
    EXPECT_TRUE(waitFor([&] { return !storage().isSessionActive(); }));
    EXPECT_EQ(int(storage().report().failure), int(SessionFailure::Stopped));
    EXPECT_EQ(readAll(save.file), (std::vector<uint8_t>{'o', 'l', 'd'})) << "the previous file stays";
}

// A file whose 2D section a newer writer made (a version this build does not
// read) and whose blocks are whole: the 3D map loads, the 2D map is left out
// and the user is told so; the device's command port is never asked.
TEST_F(MapSectionE2E, UnreadableMapSectionStillLoadsThe3DMap) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    const auto saved = run(StreamingMapStorageRemoteController::kSave, file);
    ASSERT_TRUE(saved.first) << saved.second;
    auto bytes = readAll(file);
    FileHead head = FileHead::decode(bytes.data());
    ASSERT_EQ(head.kind, kMapSectionComposite);
    ASSERT_GT(head.length, 8u);
    // The composite map's three version fields (after its magic and header
    // size): a version from the future.
    for (size_t i = 6; i < 12; ++i) bytes[kFileHeadSize + i] = 0x7F;
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    controller().postAsyncCommand(0x1000, nullptr).wait();
    const auto keyFrames = sim->maps().front().info.keyFrameCount;
    varnel::testing::FakeCommandServer watched;
    storage().setCommandPort(watched.port());
    const auto loaded = run(StreamingMapStorageRemoteController::kLoad, file);
    ASSERT_TRUE(loaded.first) << loaded.second;
    EXPECT_NE(loaded.second.find("failed to set 2d grid map but ignore it"), std::string::npos) << loaded.second;
    EXPECT_EQ(loaded.second.find(": :"), std::string::npos) << loaded.second;
    EXPECT_EQ(int(storage().report().map2D), int(Map2DProblem::SectionUnreadable));
    EXPECT_GT(sim->queryCount("query/vslam/streaming_storage_push"), 0u);
    const auto loadedKeyFrames = sim->maps().front().info.keyFrameCount;  // a copy: the wire record is packed
    EXPECT_GT(loadedKeyFrames, keyFrames) << "the 3D map was loaded";
    EXPECT_EQ(watched.connectionCount(), 0u);
}

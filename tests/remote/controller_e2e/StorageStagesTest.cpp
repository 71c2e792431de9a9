// What a running save or load tells of its stage, through the controller on
// loopback: the device's answer to the begin awaited, then the 2D map over
// the command port, then the blocks, then the device's end awaited: in that
// order, each seen while the device takes its time.
#include "tests/remote/controller_e2e/StorageE2E.h"

using namespace storage_e2e;

TEST_F(StorageE2E, ASessionTellsItsStagesInOrder) {
    start(false, 64 * 1024, [](devicesim::DeviceSimOptions& o) {
        o.prebuiltMaps = 1;
        o.prebuiltKeyFrames = 60;
        o.prebuiltMapPoints = 600;
    });
    // Each stage slow enough to be seen.
    sim->setStorageReplyDelays(150ms, 150ms);
    sim->setCommandPortReplies(20ms);
    sim->setFault(kPull, Fault::delayBy(100ms));
    sim->setFault(kPush, Fault::delayBy(100ms));
    using Stage = SessionStage;
    TempDir dir;
    for (const uint16_t kind : {StreamingMapStorageRemoteController::kSave, StreamingMapStorageRemoteController::kLoad}) {
        SCOPED_TRACE(kind == StreamingMapStorageRemoteController::kSave ? "save" : "load");
        auto result = startSession(kind, dir.file("map.cvcm"));
        std::vector<Stage> seen;
        while (result.wait_for(1ms) != std::future_status::ready) {
            const Stage now = storage().getStage();
            if (storage().isSessionActive() && (seen.empty() || seen.back() != now)) seen.push_back(now);
        }
        ASSERT_TRUE(result.get()) << controller().storageController().lastError();
        EXPECT_EQ(seen, (std::vector<Stage>{Stage::Starting, Stage::Map2D, Stage::Blocks, Stage::Finishing}));
    }
}

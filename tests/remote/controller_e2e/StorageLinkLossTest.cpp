// Map sessions across a link that goes: what the user is told matches what
// the device did, and every session the device began is ended once the
// controller is back.
#include "tests/remote/controller_e2e/StorageE2E.h"

#include <mutex>

using namespace storage_e2e;

namespace {

constexpr uint16_t kLoad = StreamingMapStorageRemoteController::kLoad;

void smallMap(devicesim::DeviceSimOptions& o) {
    o.prebuiltKeyFrames = 60;
    o.prebuiltMapPoints = 3000;
    o.storageBusyWhileOpen = true;
}

class StorageLinkLoss : public StorageE2E {
protected:
    void startSmall() { start(false, 64 * 1024, smallMap); }
    // A file of the device's map, and the device's map before any load.
    void prepare(const fs::path& file) {
        startSmall();
        ASSERT_TRUE(run(kSave, file).ok) << controller().storageController().lastError();
        original = snapshot(*sim);
    }
    void resetDeviceMaps() {
        controller().postAsyncCommand(0x1000, nullptr).wait();
        ASSERT_TRUE(waitFor([&] { return snapshot(*sim).keyFrames.size() < original.keyFrames.size(); }));
        emptied = snapshot(*sim).keyFrames.size();
    }
    bool reconnected(uint64_t times) {
        return waitFor([&] { return controller().linkEvents().restored == times && controller().isConnected(); }, 15s);
    }

    DeviceMaps original;
    size_t emptied = 0;
};

}  // namespace

// The link resets at one step of a load and comes back. Cut before its last
// block, the load fails as a lost connection and the device keeps its map;
// cut at the end, the user is told the link went before the device answered
// and that it may have taken the map, and the device loads the map once the
// end is sent again: its answer then corrects the words, once. Either way
// the device's session is ended once reconnected (also when the resent end
// meets a second drop), and the next load succeeds on a device that refuses
// a begin while one is open.
TEST_F(StorageLinkLoss, ALoadCutByALinkResetLeavesTheDeviceAsItWas) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_NO_FATAL_FAILURE(prepare(file));
    TearDown();
    struct Case {
        const char* name;
        const char* resetAt;  // the query whose arrival resets the link
        int resets;           // that many in a row
        uint64_t after;       // queries on that key before the first reset
        long endsSent;
        SessionFailure failure;
        bool loaded;  // by the end sent after the reconnect
    } cases[] = {
        {"reset at the begin", kCommand, 1, 0, 0, SessionFailure::ConnectionLost, false},
        {"reset at the first push", kPush, 1, 0, 1, SessionFailure::ConnectionLost, false},
        {"reset as the end goes out", kCommand, 1, 1, 2, SessionFailure::OutcomeUnknown, true},
        {"two resets from the end on", kCommand, 2, 1, 3, SessionFailure::OutcomeUnknown, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startSmall();
        resetDeviceMaps();
        // Pushes slow enough that the fault is in place before the end goes.
        sim->setFault(kPush, Fault::delayBy(200ms));
        const uint64_t base = sim->queryCount(c.resetAt);
        if (c.after == 0) sim->setFault(c.resetAt, Fault::resetLink(c.resets));
        // Every completion, with the report it gave: a correction's too.
        struct Completion {
            bool ok;
            SessionReport report;
            std::string words;
        };
        auto completions = std::make_shared<std::vector<Completion>>();
        auto completionsLock = std::make_shared<std::mutex>();
        const auto completed = [&] {
            std::lock_guard<std::mutex> guard(*completionsLock);
            return *completions;
        };
        auto io = std::make_shared<SimpleFileBasedStorageIO>(file.wstring(), false);
        ASSERT_TRUE(io->open());
        auto* sessions = &storage();
        sessions->startSession(kLoad, io, [completions, completionsLock, sessions](bool ok) {
            std::lock_guard<std::mutex> guard(*completionsLock);
            completions->push_back({ok, sessions->report(), sessions->lastError()});
        });
        if (c.after > 0) {
            ASSERT_TRUE(waitFor([&] { return sim->queryCount(c.resetAt) >= base + c.after; }));
            sim->setFault(c.resetAt, Fault::resetLink(c.resets));
        }
        ASSERT_TRUE(waitFor([&] { return !completed().empty(); }, 15s));
        const auto told = std::make_shared<SessionReport>(completed().front().report);
        EXPECT_FALSE(completed().front().ok);
        const std::string error = completed().front().words;
        std::printf("%s: %s\n", c.name, error.c_str());
        EXPECT_EQ(int(told->failure), int(c.failure)) << error;
        ASSERT_TRUE(reconnected(uint64_t(c.resets)));
        EXPECT_TRUE(waitFor([&] { return !sim->storageSessionOpen(); }, 5s)) << "the device's session was left open";
        EXPECT_TRUE(waitFor([&] { return commandCount(kEnd) == c.endsSent; }, 5s)) << commandCount(kEnd);
        EXPECT_EQ(snapshot(*sim).keyFrames.size(), c.loaded ? original.keyFrames.size() : emptied);
        if (c.failure == SessionFailure::OutcomeUnknown) {
            EXPECT_EQ(int(told->linkLostBefore), int(UnansweredAtLoss::End));
            EXPECT_NE(error.find("lost before it confirmed the end"), std::string::npos) << error;
            // The resent end's answer: the device loaded the map, and the words say so, once.
            EXPECT_TRUE(waitFor([&] { return completed().size() >= 2; }, 10s));
            std::this_thread::sleep_for(300ms);  // three status passes: no second correction
            const auto all = completed();
            ASSERT_EQ(all.size(), 2u);
            EXPECT_TRUE(all.back().ok) << all.back().words;
            EXPECT_TRUE(all.back().report.lateEndAnswer);
            EXPECT_EQ(int(all.back().report.linkLostBefore), int(UnansweredAtLoss::None));
        }

        EXPECT_TRUE(run(kLoad, file).ok) << controller().storageController().lastError();
        EXPECT_EQ(snapshot(*sim).keyFrames.size(), original.keyFrames.size());
        TearDown();
    }
}

// The device has a load's end and answers it 3 s late; the link resets at
// 1 s. The user is told the link went before the device answered and that
// it may have taken the map (it did). The end sent again once reconnected
// is refused, as the device ended the session on the first: that tells
// nothing new, and the words stand.
TEST_F(StorageLinkLoss, ALinkResetWhileTheDeviceIsSlowToAnswerALoadsEnd) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_NO_FATAL_FAILURE(prepare(file));
    resetDeviceMaps();
    sim->setStorageReplyDelays(0ms, 3000ms);
    const long endsBefore = commandCount(kEnd);
    const auto told = std::make_shared<SessionReport>();
    auto result = startSession(kLoad, file, told);
    ASSERT_TRUE(waitFor([&] { return commandCount(kEnd) == endsBefore + 1; }, 30s));
    std::this_thread::sleep_for(1s);
    sim->dropSessions(false);
    ASSERT_EQ(result.wait_for(15s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    const std::string error = controller().storageController().lastError();
    EXPECT_EQ(int(told->failure), int(SessionFailure::OutcomeUnknown)) << error;
    EXPECT_EQ(int(told->linkLostBefore), int(UnansweredAtLoss::End));
    EXPECT_NE(error.find("lost before it confirmed the end"), std::string::npos) << error;
    ASSERT_TRUE(reconnected(1));
    ASSERT_TRUE(waitFor([&] { return commandCount(kEnd) == endsBefore + 2; }, 10s)) << "the owed end was not sent again";
    std::this_thread::sleep_for(500ms);  // its refusal, and status passes after it
    EXPECT_FALSE(storage().report().lateEndAnswer) << storage().lastError();
    EXPECT_EQ(snapshot(*sim).keyFrames.size(), original.keyFrames.size()) << "the device did not load the map";
}

// A session asked for while the controller reconnects to a device that is
// gone: it fails at once as not connected, and no file is left.
TEST_F(StorageLinkLoss, ASessionAskedForWhileReconnectingFailsAtOnce) {
    TempDir dir;
    const fs::path saved = dir.file("saved.cvcm");
    ASSERT_NO_FATAL_FAILURE(prepare(saved));
    sim->dropSessions(false);
    sim->stop();
    ASSERT_TRUE(waitFor([&] { return controller().isReconnecting(); }));
    const fs::path fresh = dir.file("fresh.cvcm");
    for (const uint16_t kind : {kSave, kLoad}) {
        SCOPED_TRACE(kind == kSave ? "save" : "load");
        const auto t0 = std::chrono::steady_clock::now();
        const auto told = std::make_shared<SessionReport>();
        auto result = startSession(kind, kind == kSave ? fresh : saved, told);
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        EXPECT_LT(secondsSince(t0), 2.0);
        EXPECT_FALSE(result.get());
        EXPECT_EQ(int(told->failure), int(SessionFailure::NotConnected)) << controller().storageController().lastError();
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(saved));
}

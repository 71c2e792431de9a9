// How a map session ends against the simulated device when the device is
// slow, a stop comes at an awkward moment or the device goes away: the
// device's own end reply decides, and the user is told what it said.
#include "tests/remote/controller_e2e/StorageE2E.h"

using namespace storage_e2e;

namespace {

constexpr uint16_t kLoad = StreamingMapStorageRemoteController::kLoad;

enum class Stop { None, Cancel, Disconnect, Quit };

// A device map small enough that a load takes a few pushes only.
void smallMap(devicesim::DeviceSimOptions& o) {
    o.prebuiltKeyFrames = 60;
    o.prebuiltMapPoints = 3000;
}

class StorageSessionEnd : public StorageE2E {
protected:
    // Saves the device's map into `file` and counts the queries of a save
    // and of a load of it on an unhindered device.
    void prepare(const fs::path& file) {
        start(false, 64 * 1024, smallMap);
        const uint64_t pulls = sim->queryCount(kPull);
        ASSERT_TRUE(run(kSave, file).ok);
        pullsPerSave = sim->queryCount(kPull) - pulls;
        original = snapshot(*sim);
        const uint64_t pushes = sim->queryCount(kPush);
        ASSERT_TRUE(run(kLoad, file).ok);
        pushesPerLoad = sim->queryCount(kPush) - pushes;
        ASSERT_GE(pushesPerLoad, 2u);
        TearDown();
    }
    void startWith(const std::function<void(devicesim::DeviceSimOptions&)>& tune) {
        start(false, 64 * 1024, [&tune](devicesim::DeviceSimOptions& o) {
            smallMap(o);
            if (tune) tune(o);
        });
    }
    // Empties the device's maps, so that a load that took shows.
    void resetDeviceMaps() {
        controller().postAsyncCommand(0x1000, nullptr).wait();
        ASSERT_TRUE(waitFor([&] { return snapshot(*sim).keyFrames.size() < original.keyFrames.size(); }));
    }
    bool deviceHoldsTheOriginal() const { return snapshot(*sim).keyFrames.size() == original.keyFrames.size(); }
    void stop(Stop how) {
        switch (how) {
        case Stop::None: break;
        case Stop::Cancel: storage().cancelSession(); break;
        case Stop::Disconnect: controller().disconnect(); break;
        case Stop::Quit: client.reset(); break;
        }
    }

    // Every run of a session's completion, with the report as it was then:
    // a late end answer runs it once more.
    struct Completions {
        std::mutex lock;
        std::vector<bool> results;
        std::vector<SessionReport> reports;
        size_t count() {
            std::lock_guard<std::mutex> guard(lock);
            return results.size();
        }
    };
    using Told = std::shared_ptr<Completions>;
    Told startTold(uint16_t kind, const fs::path& file) {
        auto told = std::make_shared<Completions>();
        auto io = std::make_shared<SimpleFileBasedStorageIO>(file.wstring(), kind == kSave);
        EXPECT_TRUE(io->open());
        auto* sessions = &storage();
        sessions->startSession(kind, io, [told, sessions](bool ok) {
            std::lock_guard<std::mutex> guard(told->lock);
            told->results.push_back(ok);
            told->reports.push_back(sessions->report());
        });
        return told;
    }
    // The session's words corrected once: the completion runs a second time,
    // a success with the end's late answer, and not again over a few status
    // passes.
    void expectCorrectedOnce(const Told& told, const char* uncorrected) {
        ASSERT_TRUE(waitFor([&] { return told->count() == 2; }, 30s)) << uncorrected;
        std::this_thread::sleep_for(300ms);
        std::lock_guard<std::mutex> guard(told->lock);
        ASSERT_EQ(told->results.size(), 2u);
        EXPECT_TRUE(told->results[1]);
        EXPECT_TRUE(told->reports[1].lateEndAnswer);
    }

    uint64_t pullsPerSave = 0, pushesPerLoad = 0;
    DeviceMaps original;
};

const char* nameOf(Stop s) {
    switch (s) {
    case Stop::None: return "no stop";
    case Stop::Cancel: return "Cancel";
    case Stop::Disconnect: return "disconnect";
    case Stop::Quit: return "quit";
    }
    return "";
}

}  // namespace

// A stop that comes while the last push is in flight or while the end is
// awaited finds the device with the whole map: the device loads it and says
// so in its end reply, and the user learns the map was loaded (the stop came
// too late), not that it was stopped. A late end reply is held by the device
// until a while after the stop has reached the session and the end has
// reached the device, so that it comes after the stop however slow the machine.
TEST_F(StorageSessionEnd, AStopAroundTheLastPushReportsTheLoadTheDeviceMade) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    prepare(file);
    struct Case {
        const char* name;
        std::chrono::milliseconds after;  // past the last push reaching the device
        Stop stop;
        bool lateEnd;  // the end reply held until after the stop; else it comes at once
        std::chrono::milliseconds pushReplyDelay;
    } cases[] = {
        {"Cancel 50 ms into the last push", 50ms, Stop::Cancel, true, 400ms},
        {"Cancel 200 ms into the last push", 200ms, Stop::Cancel, true, 400ms},
        {"Cancel 350 ms into the last push", 350ms, Stop::Cancel, true, 400ms},
        {"Cancel once the end went out", 600ms, Stop::Cancel, true, 400ms},
        {"disconnect 350 ms into the last push", 350ms, Stop::Disconnect, true, 400ms},
        {"disconnect once the end went out", 600ms, Stop::Disconnect, true, 400ms},
        // The push reply is slow enough that the stop comes before it also on a crowded machine.
        {"Cancel 200 ms into the last push, prompt end", 200ms, Stop::Cancel, false, 900ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startWith({});
        resetDeviceMaps();
        sim->holdStorageEndReplies(c.lateEnd);
        sim->setFault(kPush, Fault::delayBy(c.pushReplyDelay));
        const uint64_t pushes = sim->queryCount(kPush);
        const auto told = std::make_shared<SessionReport>();
        auto result = startSession(kLoad, file, told);
        ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPush) == pushes + pushesPerLoad; }, 30s));
        // A disconnect returns once the session has ended: the held reply is sent beside it.
        auto answered = std::async(std::launch::async, [&] { return !c.lateEnd || answerTheEndLate(); });
        std::this_thread::sleep_for(c.after);
        const auto t0 = std::chrono::steady_clock::now();
        stop(c.stop);
        EXPECT_TRUE(answered.get()) << "the stop or the end never came";
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        std::printf("%s: ended %.0f ms after the stop\n", c.name, secondsSince(t0) * 1000);
        EXPECT_TRUE(result.get()) << int(told->failure);
        EXPECT_EQ(int(told->stoppedTooLate), int(c.stop == Stop::Cancel ? LateStop::Cancel : LateStop::Disconnect));
        EXPECT_TRUE(deviceHoldsTheOriginal());
        TearDown();
    }
}

// With nobody stopping, the device is given its time to end the session
// (up to 30 s): a load whose end reply comes 7 s late is loaded, and the
// map manager can tell meanwhile that the device is finishing.
TEST_F(StorageSessionEnd, AnEndReplySevenSecondsLateIsAwaited) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    prepare(file);
    startWith([](devicesim::DeviceSimOptions& o) { o.storageEndReplyDelay = 7000ms; });
    resetDeviceMaps();
    const auto t0 = std::chrono::steady_clock::now();
    auto result = startSession(kLoad, file);
    bool finishingShown = false;
    while (result.wait_for(10ms) != std::future_status::ready && secondsSince(t0) < 20)
        finishingShown = finishingShown || storage().isDeviceFinishing();
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
    std::printf("loaded after %.1f s\n", secondsSince(t0));
    EXPECT_TRUE(result.get()) << controller().storageController().lastError();
    EXPECT_TRUE(finishingShown);
    EXPECT_FALSE(storage().isDeviceFinishing());
    EXPECT_EQ(int(storage().report().failure), int(SessionFailure::None));
    EXPECT_TRUE(deviceHoldsTheOriginal());
}

// A begin the device answers late is still ended: when a disconnect or a
// quit comes while it is in flight, and when it comes after other commands
// would have been given up (5 s). A device that refuses a begin while a
// session is open then takes the next save.
TEST_F(StorageSessionEnd, ALateBeginIsEndedAndTheNextSaveSucceeds) {
    struct Case {
        const char* name;
        std::chrono::milliseconds beginReplyDelay;
        Stop stop;  // 200 ms after the device got the begin
    } cases[] = {
        {"disconnect with the begin in flight", 500ms, Stop::Disconnect},
        {"quit with the begin in flight", 500ms, Stop::Quit},
        {"Cancel with the begin in flight past its wait", 1500ms, Stop::Cancel},
        {"begin answered after 6 s", 6000ms, Stop::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startWith([&c](devicesim::DeviceSimOptions& o) {
            o.storageBeginReplyDelay = c.beginReplyDelay;
            o.storageBusyWhileOpen = true;
        });
        TempDir dir;
        auto first = startSession(kSave, dir.file("1.cvcm"));
        ASSERT_TRUE(waitFor([&] { return commandCount(0x2000) == 1; }));
        std::this_thread::sleep_for(200ms);
        const auto t0 = std::chrono::steady_clock::now();
        stop(c.stop);
        if (c.stop != Stop::None) {
            const double took = secondsSince(t0);
            std::printf("%s: returned after %.0f ms\n", nameOf(c.stop), took * 1000);
            EXPECT_LT(took, 2.0);  // a quit awaits the begin's answer and its end's reply
        }
        ASSERT_EQ(first.wait_for(15s), std::future_status::ready);
        EXPECT_EQ(first.get(), c.stop == Stop::None);
        EXPECT_TRUE(waitFor([&] { return commandCount(0x2002) == 1; }, 2s)) << "the device's session was never ended";

        if (c.stop != Stop::None) {
            // The same device, which refuses a begin while a session is open.
            if (!client) newClient();
            ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
            EXPECT_TRUE(run(kSave, dir.file("2.cvcm")).ok) << controller().storageController().lastError();
        }
        TearDown();
    }
}

// A device that dies while its map blocks are pulled: the save failed
// because the connection went, never "stopped by the user".
TEST_F(StorageSessionEnd, ADeviceGoneDuringAPullIsALostConnection) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        start();
        sim->setFault(kPull, Fault::delayBy(1000ms));
        TempDir dir;
        const auto told = std::make_shared<SessionReport>();
        auto result = startSession(kSave, dir.file("map.cvcm"), told);
        ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPull) >= 2; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * round));
        sim->dropSessions(false);  // as a device that crashed: no goodbye
        sim->stop();
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(result.get());
        EXPECT_EQ(int(told->failure), int(SessionFailure::ConnectionLost));
        EXPECT_FALSE(fs::exists(dir.file("map.cvcm")));
        TearDown();
    }
}

// A Cancel once every block went out, with the end queued behind another
// command the device answers late: the end goes out when its turn comes and
// the device's verdict counts if it comes within about 2 s of the Cancel;
// later, the user is told the outcome is unknown (and the end still reaches
// the device).
TEST_F(StorageSessionEnd, ACancelWithTheEndQueuedBehindASlowCommand) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    prepare(file);
    struct Case {
        const char* name;
        std::chrono::milliseconds slow;  // the other command's reply delay
        bool ok;
        SessionFailure failure;
    } cases[] = {{"the other command answered 1.5 s late", 1500ms, true, SessionFailure::None},
                 {"the other command answered 3.5 s late", 3500ms, false, SessionFailure::OutcomeUnknown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startWith({});
        resetDeviceMaps();
        sim->setFault(kPush, Fault::delayBy(300ms));
        const uint64_t pushes = sim->queryCount(kPush);
        auto result = startSession(kLoad, file);
        ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPush) == pushes + pushesPerLoad; }, 30s));
        const long others = commandCount(0x1002);
        sim->setFault("query/vslam/command_req", Fault::delayBy(c.slow, 1));
        auto other = controller().postAsyncCommand(0x1002, nullptr);
        ASSERT_TRUE(waitFor([&] { return commandCount(0x1002) == others + 1; }));
        // The last push is answered and the end queued behind the slow command.
        ASSERT_TRUE(waitFor([&] { return controller().queuedCommands() == 1; }, 10s));
        ASSERT_EQ(commandCount(0x2002), 0);
        const auto t0 = std::chrono::steady_clock::now();
        storage().cancelSession();
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        const double took = secondsSince(t0);
        std::printf("%s: ended %.0f ms after the Cancel\n", c.name, took * 1000);
        EXPECT_LT(took, 2.6);  // about 2 s at most; the slower command takes 3 s more
        EXPECT_EQ(result.get(), c.ok) << controller().storageController().lastError();
        EXPECT_EQ(int(storage().report().failure), int(c.failure));
        EXPECT_TRUE(waitFor([&] { return commandCount(0x2002) == 1; }, 5s)) << "the end never reached the device";
        EXPECT_TRUE(waitFor([&] { return deviceHoldsTheOriginal(); }));
        TearDown();
    }
}

// A Cancel during the last pulls of a save: the pull under way is answered
// and written, and when the device's end says it handed over the whole map
// the file is kept, the same as a save nobody stopped.
TEST_F(StorageSessionEnd, ASaveStoppedDuringItsLastPullsKeepsAWholeFile) {
    TempDir dir;
    const fs::path whole = dir.file("whole.cvcm");
    prepare(whole);
    struct Case {
        const char* name;
        uint64_t pullsBeforeTheEnd;  // pulls still to reach the device at the Cancel
    } cases[] = {{"during the last pull with blocks", 1}, {"during the closing empty pull", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startWith({});
        sim->setFault(kPull, Fault::delayBy(300ms));
        const fs::path file = dir.file("stopped.cvcm");
        const uint64_t pulls = sim->queryCount(kPull);
        auto result = startSession(kSave, file);
        // At least: the count stays at its mark only while that pull is held
        // (300 ms), which a starved poll can miss; a Cancel that lands later
        // must keep the file as well.
        ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPull) >= pulls + pullsPerSave - c.pullsBeforeTheEnd; }, 30s));
        std::this_thread::sleep_for(100ms);
        storage().cancelSession();
        // The pull in hand and the end, within the waits after a stop; only a
        // session that never ends reaches this bound.
        ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(result.get()) << controller().storageController().lastError();
        EXPECT_TRUE(readAll(file) == readAll(whole)) << "the file differs from a whole save";
        fs::remove(file);
        TearDown();
    }
}

// A link that resets during a save while the device stays up, its session
// open: the save fails, and once the controller has reconnected it ends the
// device's session before anything else, so that the next save succeeds on
// a device that refuses a begin while a session is open. The same when the
// end itself went out as the link went.
TEST_F(StorageSessionEnd, ALinkResetDuringASaveEndsTheDevicesSessionOnceReconnected) {
    struct Case {
        const char* name;
        const char* resetAt;  // the query whose arrival resets the link
        long endsSent;        // end commands the device gets, the one after the reconnect included
    } cases[] = {{"reset at the first pull", kPull, 1}, {"reset as the end goes out", kCommand, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startWith([](devicesim::DeviceSimOptions& o) { o.storageBusyWhileOpen = true; });
        sim->setFault(kPull, Fault::delayBy(100ms));
        if (c.resetAt == kPull) sim->setFault(kPull, Fault::resetLink());
        TempDir dir;
        auto first = startSession(kSave, dir.file("1.cvcm"));
        if (c.resetAt == kCommand) {
            ASSERT_TRUE(waitFor([&] { return commandCount(0x2000) == 1; }));
            sim->setFault(kCommand, Fault::resetLink());  // the next command is the end
        }
        ASSERT_EQ(first.wait_for(15s), std::future_status::ready);
        EXPECT_FALSE(first.get());
        ASSERT_TRUE(waitFor([&] { return controller().linkEvents().restored == 1 && controller().isConnected(); }, 15s));
        EXPECT_TRUE(waitFor([&] { return !sim->storageSessionOpen(); }, 5s)) << "the device's session was left open";
        EXPECT_EQ(commandCount(0x2002), c.endsSent);

        const Outcome second = run(kSave, dir.file("2.cvcm"));
        EXPECT_TRUE(second.ok) << controller().storageController().lastError();
        EXPECT_FALSE(sim->storageSessionOpen());
        TearDown();
    }
}

// A save whose begin waits behind another command the device answers late,
// stopped meanwhile: it ends at once as stopped or disconnected, and the
// begin never reaches the device, so no session is left open there.
TEST_F(StorageSessionEnd, AStopWithTheBeginQueuedNeverSendsIt) {
    struct Case {
        Stop stop;
        SessionFailure failure;
    } cases[] = {{Stop::Cancel, SessionFailure::Stopped}, {Stop::Disconnect, SessionFailure::Disconnected}};
    for (const auto& c : cases) {
        SCOPED_TRACE(nameOf(c.stop));
        startWith({});
        sim->setFault("query/vslam/command_req", Fault::delayBy(1500ms, 1));
        auto other = controller().postAsyncCommand(0x1002, nullptr);
        ASSERT_TRUE(waitFor([&] { return commandCount(0x1002) == 1; }));
        TempDir dir;
        const auto told = std::make_shared<SessionReport>();
        auto result = startSession(kSave, dir.file("map.cvcm"), told);
        std::this_thread::sleep_for(200ms);
        const auto t0 = std::chrono::steady_clock::now();
        stop(c.stop);
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        EXPECT_LT(secondsSince(t0), 2.0);
        EXPECT_FALSE(result.get());
        EXPECT_EQ(int(told->failure), int(c.failure));
        other.wait();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(commandCount(0x2000), 0);
        EXPECT_FALSE(sim->storageSessionOpen());
        EXPECT_FALSE(fs::exists(dir.file("map.cvcm")));
        TearDown();
    }
}

// A Cancel just as the map manager shows the device finishing: the session
// gives its words within a stop's short wait ("saved", the device did not
// confirm the end), while the end's answer (1.5 s late) is still awaited as
// long as a session's own end; when it comes, the words are corrected once:
// saved, the end confirmed.
TEST_F(StorageSessionEnd, ACancelWhileTheDeviceFinishesIsCorrectedByTheEndsAnswer) {
    startWith([](devicesim::DeviceSimOptions& o) {
        o.storageDoneInStatus = true;
        o.storageEndReplyDelay = 1500ms;
    });
    TempDir dir;
    const Told told = startTold(kSave, dir.file("map.cvcm"));
    ASSERT_TRUE(waitFor([&] { return storage().isDeviceFinishing() || told->count() > 0; }, 30s));
    storage().cancelSession();
    ASSERT_NO_FATAL_FAILURE(expectCorrectedOnce(told, "the end's answer corrected nothing"));
    std::lock_guard<std::mutex> guard(told->lock);
    EXPECT_TRUE(told->results[0]);
    EXPECT_TRUE(told->reports[0].endUnconfirmed);
    EXPECT_FALSE(told->reports[1].endUnconfirmed);
    EXPECT_EQ(controller().sessionLedger().size(), 0u);
}

// A load whose Cancel comes as its last push is out, and whose end the
// device answers only after the session gave its words ("not confirmed"):
// the answer still comes on the same link, and the words are corrected
// once, through the completion: the device loaded the map.
TEST_F(StorageSessionEnd, AnEndAnsweredAfterTheWordsCorrectsThem) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    prepare(file);
    startWith({});
    resetDeviceMaps();
    sim->holdStorageEndReplies(true);
    sim->setFault(kPush, Fault::delayBy(900ms));
    const uint64_t pushes = sim->queryCount(kPush);
    const Told told = startTold(kLoad, file);
    ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPush) == pushes + pushesPerLoad; }, 30s));
    std::this_thread::sleep_for(200ms);
    storage().cancelSession();
    ASSERT_TRUE(waitFor([&] { return told->count() == 1; }, 15s));
    EXPECT_EQ(int(told->reports[0].failure), int(SessionFailure::OutcomeUnknown));
    EXPECT_FALSE(told->reports[0].lateEndAnswer);
    sim->holdStorageEndReplies(false);
    ASSERT_NO_FATAL_FAILURE(expectCorrectedOnce(told, "the late answer corrected nothing"));
    std::lock_guard<std::mutex> guard(told->lock);
    EXPECT_EQ(int(told->reports[1].failure), int(SessionFailure::None));
    EXPECT_EQ(int(told->reports[1].stoppedTooLate), int(LateStop::Cancel));
    EXPECT_TRUE(deviceHoldsTheOriginal());
    EXPECT_EQ(controller().sessionLedger().size(), 0u);
}

// An end the device answers after every wait (the waits cut to 2 s, the
// answer at 3.5 s), on the same link: the words the session gave without it
// are corrected once, as after a Cancel. A save whose last status said done
// is saved with its end confirmed; a load not confirmed is loaded.
TEST_F(StorageSessionEnd, AnEndAnsweredAfterEveryWaitCorrectsTheWords) {
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    prepare(file);
    for (const uint16_t kind : {kSave, kLoad}) {
        const bool save = kind == kSave;
        SCOPED_TRACE(save ? "save" : "load");
        startWith([](devicesim::DeviceSimOptions& o) { o.storageDoneInStatus = true; });
        controller().storageController().setCommandWait(2000ms);
        sim->setStorageReplyDelays(0ms, 3500ms);
        const Told told = startTold(kind, save ? dir.file("saved.cvcm") : file);
        ASSERT_TRUE(waitFor([&] { return told->count() == 1; }, 30s));
        {
            std::lock_guard<std::mutex> guard(told->lock);
            EXPECT_EQ(told->results[0], save);
            EXPECT_EQ(told->reports[0].endUnconfirmed, save);
            EXPECT_EQ(int(told->reports[0].failure), int(save ? SessionFailure::None : SessionFailure::OutcomeUnknown));
        }
        ASSERT_NO_FATAL_FAILURE(expectCorrectedOnce(told, "the end's answer after every wait corrected nothing"));
        {
            std::lock_guard<std::mutex> guard(told->lock);
            EXPECT_FALSE(told->reports[1].endUnconfirmed);
            EXPECT_EQ(int(told->reports[1].failure), int(SessionFailure::None));
        }
        EXPECT_EQ(controller().sessionLedger().size(), 0u);
        TearDown();
    }
}

// Saving the simulated device's maps to a file and loading them back, through
// the controller on loopback; stopping and disconnecting during a transfer.
#include "tests/remote/controller_e2e/StorageE2E.h"

using namespace storage_e2e;

namespace {

bool rises(const std::vector<uint8_t>& values) { return std::is_sorted(values.begin(), values.end()); }

}  // namespace

TEST_F(StorageE2E, SaveResetLoadRestoresEveryObject) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "blocks split across pulled chunks" : "whole blocks per chunk");
        start(split, split ? 10000 : 64 * 1024);
        const DeviceMaps original = snapshot(*sim);
        ASSERT_EQ(original.maps.size(), 2u);
        ASSERT_EQ(original.keyFrames.size(), 600u);
        ASSERT_EQ(original.mapPoints.size(), 40000u);

        TempDir dir;
        const auto saved = run(StreamingMapStorageRemoteController::kSave, dir.file("map.cvcm"));
        ASSERT_TRUE(saved.ok) << controller().storageController().lastError();
        EXPECT_TRUE(rises(saved.progress));
        EXPECT_GT(sim->queryCount(kPull), 5u);

        controller().postAsyncCommand(0x1000, nullptr).wait();
        ASSERT_TRUE(waitFor([&] { return snapshot(*sim).keyFrames.size() < original.keyFrames.size(); }));

        const auto loaded = run(StreamingMapStorageRemoteController::kLoad, dir.file("map.cvcm"));
        ASSERT_TRUE(loaded.ok) << controller().storageController().lastError();
        EXPECT_TRUE(rises(loaded.progress));
        EXPECT_GT(sim->queryCount(kPush), 5u);
        EXPECT_EQ(storage().getProgress().progress, 255);

        const DeviceMaps fetched = fetchThroughQueries();
        EXPECT_EQ(fetched.active, original.active);
        ASSERT_EQ(fetched.maps.size(), original.maps.size());
        for (const auto& [id, info] : original.maps) EXPECT_TRUE(sameBytes(fetched.maps.at(id), info)) << "map " << id;
        ASSERT_EQ(fetched.keyFrames.size(), original.keyFrames.size());
        for (const auto& [id, kf] : original.keyFrames) ASSERT_TRUE(sameBytes(fetched.keyFrames.at(id), kf)) << id;
        ASSERT_EQ(fetched.mapPoints.size(), original.mapPoints.size());
        for (const auto& [id, mp] : original.mapPoints) ASSERT_TRUE(sameBytes(fetched.mapPoints.at(id), mp)) << id;
        TearDown();
    }
}

TEST_F(StorageE2E, StoppingMidTransferKeepsFileAndDeviceMap) {
    start();
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_TRUE(run(StreamingMapStorageRemoteController::kSave, file).ok);
    const std::string savedBytes = readAll(file);
    const DeviceMaps before = snapshot(*sim);

    struct Case {
        const char* name;
        uint16_t kind;
        const char* key;
    } cases[] = {{"save", StreamingMapStorageRemoteController::kSave, kPull},
                 {"load", StreamingMapStorageRemoteController::kLoad, kPush}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->setFault(c.key, Fault::delayBy(100ms));
        const uint64_t queriesBefore = sim->queryCount(c.key);
        auto io = std::make_shared<SimpleFileBasedStorageIO>(file.wstring(), c.kind == StreamingMapStorageRemoteController::kSave);
        ASSERT_TRUE(io->open());
        std::atomic<int> completions{0};
        std::atomic<bool> result{true};
        storage().startSession(c.kind, io, [&](bool ok) {
            ++completions;
            result = ok;
        });
        ASSERT_TRUE(waitFor([&] { return sim->queryCount(c.key) >= queriesBefore + 3; }));
        const auto t0 = std::chrono::steady_clock::now();
        storage().stopSession();
        EXPECT_LT(secondsSince(t0), 1.0);
        EXPECT_EQ(completions, 1);
        EXPECT_FALSE(result);
        sim->clearFault(c.key);
        EXPECT_EQ(readAll(file), savedBytes);  // the file stays as the last whole save left it
        const DeviceMaps after = snapshot(*sim);
        EXPECT_EQ(after.keyFrames.size(), before.keyFrames.size());
        EXPECT_EQ(after.mapPoints.size(), before.mapPoints.size());
    }
    EXPECT_EQ(fs::file_size(file), savedBytes.size());
}

TEST_F(StorageE2E, DisconnectDuringATransferReturnsAtOnce) {
    start();
    TempDir dir;
    sim->setFault(kPull, Fault::silence());
    auto io = std::make_shared<SimpleFileBasedStorageIO>(dir.file("map.cvcm").wstring(), true);
    ASSERT_TRUE(io->open());
    std::atomic<int> completions{0};
    std::atomic<bool> result{true};
    storage().startSession(StreamingMapStorageRemoteController::kSave, io, [&](bool ok) {
        ++completions;
        result = ok;
    });
    ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPull) >= 1; }));
    const auto t0 = std::chrono::steady_clock::now();
    controller().disconnect();
    EXPECT_LT(secondsSince(t0), 5.0);  // wide for a loaded machine; the silent pull waits 30 s
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(result);
    EXPECT_FALSE(fs::exists(dir.file("map.cvcm")));
}

// A save asked for while there is no device to talk to (never connected, or
// the link lost and the controller trying to reconnect) ends at once with
// its reason, whoever else is running or not; the file is left alone.
TEST_F(StorageE2E, ASaveWhileTheDeviceIsDownEndsAtOnce) {
    for (bool reconnecting : {false, true}) {
        SCOPED_TRACE(reconnecting ? "reconnecting" : "never connected");
        if (reconnecting) {
            start();
            sim->stop();
            ASSERT_TRUE(waitFor([&] { return controller().isReconnecting(); }, 5s));
        } else {
            newClient();
        }
        TempDir dir;
        auto io = std::make_shared<SimpleFileBasedStorageIO>(dir.file("map.cvcm").wstring(), true);
        ASSERT_TRUE(io->open());
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        const auto t0 = std::chrono::steady_clock::now();
        storage().startSession(StreamingMapStorageRemoteController::kSave, io, [done](bool ok) { done->set_value(ok); });
        ASSERT_EQ(result.wait_for(1s), std::future_status::ready) << "the session never ended";
        EXPECT_FALSE(result.get());
        std::printf("ended %.0f ms after the start\n", secondsSince(t0) * 1000);
        EXPECT_TRUE(waitFor([&] { return !storage().isSessionActive(); }, 1s));
        EXPECT_EQ(int(storage().report().failure), int(SessionFailure::NotConnected));
        EXPECT_TRUE(fs::is_empty(dir.file("")));
        TearDown();
    }
}

// The device may report "done" in the status part of its last pull reply,
// well before its end reply. The file is written whether that reply comes
// late, or only after the session's wait for it ran out (then the user is
// told the device did not confirm the end).
TEST_F(StorageE2E, ADoneStatusAheadOfASlowEndReplyStillWritesTheFile) {
    struct Case {
        const char* name;
        std::chrono::milliseconds endReplyDelay;
        std::chrono::milliseconds commandWait;
        bool unconfirmed;
    } cases[] = {{"end reply 800 ms late", 800ms, remote::StreamingMapStorageRemoteControllerImpl::kCommandWait, false},
                 {"end reply past the session's wait", 3000ms, 1500ms, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(false, 64 * 1024, [&c](devicesim::DeviceSimOptions& o) {
            o.storageDoneInStatus = true;
            o.storageEndReplyDelay = c.endReplyDelay;
        });
        controller().storageController().setCommandWait(c.commandWait);
        TempDir dir;
        const auto saved = run(StreamingMapStorageRemoteController::kSave, dir.file("map.cvcm"));
        EXPECT_TRUE(saved.ok) << controller().storageController().lastError();
        EXPECT_EQ(int(storage().getProgress().state), int(session_state::kDone));
        EXPECT_EQ(storage().report().endUnconfirmed, c.unconfirmed);
        ASSERT_TRUE(fs::exists(dir.file("map.cvcm")));

        // The same map as a device that answers at once gives, and it loads back.
        sim->stop();
        start();
        TempDir prompt;
        ASSERT_TRUE(run(StreamingMapStorageRemoteController::kSave, prompt.file("map.cvcm")).ok);
        EXPECT_TRUE(readAll(dir.file("map.cvcm")) == readAll(prompt.file("map.cvcm")));
        EXPECT_TRUE(run(StreamingMapStorageRemoteController::kLoad, dir.file("map.cvcm")).ok)
            << controller().storageController().lastError();
        TearDown();
    }
}

// A disconnect or a quit while the blocks are pulled and another device
// command waits for its late reply: it returns at once, and the session's
// end still reaches the device.
TEST_F(StorageE2E, TheEndReachesTheDeviceOnADisconnectWithAnotherCommandInFlight) {
    for (bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "disconnect");
        start();
        sim->setFault(kPull, Fault::delayBy(100ms));
        TempDir dir;
        auto result = startSession(StreamingMapStorageRemoteController::kSave, dir.file("map.cvcm"));
        ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPull) >= 3; }));
        sim->setFault("query/vslam/command_req", Fault::delayBy(300ms, 1));
        auto other = controller().postAsyncCommand(0x1002, nullptr);
        ASSERT_TRUE(waitFor([&] { return commandCount(0x1002) == 1; }));
        const auto t0 = std::chrono::steady_clock::now();
        if (quit) client.reset();
        else controller().disconnect();
        const double took = secondsSince(t0);
        std::printf("%s returned after %.0f ms\n", quit ? "quit" : "disconnect", took * 1000);
        EXPECT_LT(took, 1.0);
        ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
        EXPECT_FALSE(result.get());
        EXPECT_FALSE(fs::exists(dir.file("map.cvcm")));
        EXPECT_EQ(other.wait_for(1s), std::future_status::ready);
        EXPECT_TRUE(waitFor([&] { return commandCount(0x2002) == 1; }, 2s)) << "the device never got the end";
        TearDown();
    }
}

// A load whose blocks are all pushed, with the device's end reply late: a
// Cancel after the end went out waits a short while for the device's verdict
// and reports it (loaded, with a note that the Cancel came too late), or,
// when none comes in that time, that the outcome is unknown; never "stopped
// by the user". The device holds its reply, and sends it a while after the
// Cancel has reached the session, or only once the session has ended.
TEST_F(StorageE2E, ACancelAfterTheEndWentOutReportsTheDevicesVerdict) {
    start();
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_TRUE(run(StreamingMapStorageRemoteController::kSave, file).ok);
    TearDown();
    struct Case {
        const char* name;
        bool answered;  // the device answers kLateEndReply after the Cancel, else only after the session ended
        SessionFailure failure;
    } cases[] = {{"the device answers after the Cancel", true, SessionFailure::None},
                 {"the device answers too late", false, SessionFailure::OutcomeUnknown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        sim->holdStorageEndReplies(true);
        auto result = startSession(StreamingMapStorageRemoteController::kLoad, file);
        ASSERT_TRUE(waitFor([&] { return commandCount(0x2002) == 1; }, 30s));
        const auto t0 = std::chrono::steady_clock::now();
        storage().cancelSession();
        if (c.answered) {
            EXPECT_TRUE(answerTheEndLate());
        }
        // The session waits a second for the reply after the Cancel; a session
        // that waited for the held reply would wait for the end's 30 s.
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        std::printf("%s: ended %.0f ms after the Cancel\n", c.name, secondsSince(t0) * 1000);
        EXPECT_EQ(result.get(), c.answered) << controller().storageController().lastError();
        EXPECT_EQ(int(storage().report().failure), int(c.failure));
        EXPECT_EQ(int(storage().report().stoppedTooLate), int(c.answered ? LateStop::Cancel : LateStop::None));
        // Released once the words are read: its answer may correct them now.
        sim->holdStorageEndReplies(false);
        if (c.answered) {
            EXPECT_EQ(int(storage().getProgress().state), int(session_state::kDone));
        }
        TearDown();
    }
}

// A cancel while the begin command waits (sent and not yet answered, or still
// queued behind another command) ends the session soon (a begin in flight
// is awaited a second, and a session it opened is ended), and the device
// gets an end for every begin it received: the next save is not refused as
// "busy". A begin still queued at the Cancel is never sent.
TEST_F(StorageE2E, ACancelDuringTheBeginWaitLeavesNoBeginWithoutEnd) {
    const auto count = [this](uint64_t id) { return commandCount(id); };
    struct Case {
        const char* name;
        bool queuedBehindAnother;
    } cases[] = {{"begin sent, answer pending", false}, {"begin still queued", true}};
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The next command is answered 600 ms late: the begin itself, or one ahead of it.
        sim->setFault("query/vslam/command_req", Fault::delayBy(600ms, 1));
        std::future<std::shared_ptr<remote::AsyncCommandResp>> ahead;
        if (c.queuedBehindAnother) ahead = controller().postAsyncCommand(0x1002, nullptr);
        TempDir dir;
        auto result = startSession(StreamingMapStorageRemoteController::kSave, dir.file("map.cvcm"));
        std::this_thread::sleep_for(150ms);
        ASSERT_EQ(storage().getProgress().progress, 0) << "still waiting for the begin";
        const size_t atCancel = sim->commands().size();
        const auto t0 = std::chrono::steady_clock::now();
        storage().cancelSession();
        ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
        EXPECT_FALSE(result.get());
        // The begin's second and the end's round trip; a wait for the held reply would be the command's 30 s.
        EXPECT_LT(secondsSince(t0), 2.5);
        EXPECT_EQ(int(storage().report().failure), int(SessionFailure::Stopped));
        if (ahead.valid()) {
            ASSERT_EQ(ahead.wait_for(2s), std::future_status::ready);  // the begin's turn has come
        }
        ASSERT_TRUE(waitFor([&] { return count(0x2000) >= 1 && count(0x2002) == count(0x2000); }, 5s))
            << count(0x2000) << " begins, " << count(0x2002) << " ends";
        std::this_thread::sleep_for(300ms);  // nothing more follows
        EXPECT_EQ(count(0x2002), count(0x2000));
        EXPECT_EQ(commandCount(0x2000, atCancel), 0) << "a begin went out after the Cancel";
        EXPECT_TRUE(fs::is_empty(dir.file("")));
        EXPECT_TRUE(run(StreamingMapStorageRemoteController::kSave, dir.file("map.cvcm")).ok);
    }
}

// The device holds the begin of a save cancelled at once: the next save
// waits for that begin's end before it sends its own. Cancelled too, it ends
// at its Cancel without a begin, and a disconnect then returns at once; left
// connected, the device gets the first begin's end when it answers it.
TEST_F(StorageE2E, ASaveAfterACancelledBeginEndsAtItsCancelAndSendsNoBegin) {
    constexpr auto kLate = 2500ms;
    struct Case {
        const char* name;
        bool disconnect;
    } cases[] = {{"then a disconnect", true}, {"then the device answers", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(false, 64 * 1024, [kLate](devicesim::DeviceSimOptions& o) { o.storageBeginReplyDelay = kLate; });
        TempDir dir;
        auto first = startSession(StreamingMapStorageRemoteController::kSave, dir.file("1.cvcm"));
        ASSERT_TRUE(waitFor([&] { return commandCount(0x2000) == 1; }));
        std::this_thread::sleep_for(150ms);
        const size_t atCancel = sim->commands().size();
        storage().cancelSession();
        ASSERT_EQ(first.wait_for(2s), std::future_status::ready);  // the begin in flight is awaited a second

        auto second = startSession(StreamingMapStorageRemoteController::kSave, dir.file("2.cvcm"));
        std::this_thread::sleep_for(200ms);
        auto t0 = std::chrono::steady_clock::now();
        storage().cancelSession();
        ASSERT_EQ(second.wait_for(kLate + 2s), std::future_status::ready);
        const double ended = secondsSince(t0);
        std::printf("save 2 ended %.0f ms after its Cancel\n", ended * 1000);
        EXPECT_LT(ended, 1.0);
        EXPECT_FALSE(second.get());
        EXPECT_EQ(int(storage().report().failure), int(SessionFailure::Stopped));
        if (c.disconnect) {
            t0 = std::chrono::steady_clock::now();
            controller().disconnect();
            const double took = secondsSince(t0);
            std::printf("the disconnect took %.0f ms\n", took * 1000);
            EXPECT_LT(took, 1.0);
        } else {
            ASSERT_TRUE(waitFor([&] { return commandCount(0x2002) == 1; }, kLate + 2s)) << "the first begin got no end";
        }
        std::this_thread::sleep_for(300ms);  // nothing more follows
        EXPECT_EQ(commandCount(0x2000, atCancel), 0) << "a begin went out after the Cancel";
        EXPECT_LE(commandCount(0x2002), 1);
        EXPECT_TRUE(fs::is_empty(dir.file("")));
        TearDown();
    }
}

// While the device holds the reply of a session's begin or end command, a
// disconnect, a quit or a Cancel ends the session within the short wait
// after a stop (none for a begin in flight at a disconnect or a quit, a
// second from its going out for the end), not when the late reply comes.
TEST_F(StorageE2E, ADisconnectOrACancelWhileTheDeviceHoldsACommandEndsAtOnce) {
    constexpr auto kLate = 2500ms;
    // Above the second's wait and what a loaded machine adds, below the held reply.
    constexpr double kLimit = 2.0;
    enum class Action { Cancel, Disconnect, Quit };
    struct Case {
        const char* name;
        uint64_t held;  // the command whose reply comes late
        bool pulling;   // acts while the blocks are pulled, else once the held command went out
        Action action;
        double limit;  // seconds
    } cases[] = {
        {"disconnect, begin held", 0x2000, false, Action::Disconnect, kLimit},
        {"quit, begin held", 0x2000, false, Action::Quit, kLimit},
        {"disconnect while pulling, end held", 0x2002, true, Action::Disconnect, kLimit},
        {"disconnect, end held", 0x2002, false, Action::Disconnect, kLimit},
        {"cancel while pulling, end held", 0x2002, true, Action::Cancel, kLimit},
        {"cancel, end held", 0x2002, false, Action::Cancel, kLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(false, 64 * 1024, [&c, kLate](devicesim::DeviceSimOptions& o) {
            (c.held == 0x2000 ? o.storageBeginReplyDelay : o.storageEndReplyDelay) = kLate;
        });
        if (c.pulling) sim->setFault(kPull, Fault::delayBy(100ms));
        TempDir dir;
        auto result = startSession(StreamingMapStorageRemoteController::kSave, dir.file("map.cvcm"));
        if (c.pulling) ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPull) >= 3; }));
        else ASSERT_TRUE(waitFor([&] { return commandCount(c.held) == 1; }, 30s));
        std::this_thread::sleep_for(50ms);
        const auto t0 = std::chrono::steady_clock::now();
        // The session ends at once; the quit itself then keeps the link of a
        // held begin for its answer (the window gone by then), so it runs aside.
        std::thread quit;
        switch (c.action) {
        case Action::Cancel: storage().cancelSession(); break;
        case Action::Disconnect: controller().disconnect(); break;
        case Action::Quit: quit = std::thread([this] { client.reset(); }); break;
        }
        const bool ended = result.wait_for(kLate + 2s) == std::future_status::ready;
        const double took = secondsSince(t0);
        if (quit.joinable()) quit.join();
        ASSERT_TRUE(ended);
        std::printf("%s: ended after %.0f ms\n", c.name, took * 1000);
        EXPECT_LT(took, c.limit);
        EXPECT_FALSE(result.get());
        EXPECT_FALSE(fs::exists(dir.file("map.cvcm")));
        // A stop once the end is out is no user's stop: the device did not
        // confirm. Before, a disconnect is told as one.
        const SessionFailure told = c.held == 0x2002 && !c.pulling ? SessionFailure::EndUnconfirmed
                                    : c.action == Action::Disconnect ? SessionFailure::Disconnected
                                                                     : SessionFailure::Stopped;
        if (client) {
            EXPECT_EQ(int(storage().report().failure), int(told));
        }
        TearDown();
    }
}

namespace {

// A map file that is shortened on disk once its check has passed.
class ShortenedAfterCheck : public SimpleFileBasedStorageIO {
public:
    ShortenedAfterCheck(const fs::path& file, uint64_t size)
        : SimpleFileBasedStorageIO(file.wstring(), false), _file(file), _size(size) {}
    LayoutFault checkLayout() override {
        LayoutFault fault = SimpleFileBasedStorageIO::checkLayout();
        if (!fault) fs::resize_file(_file, _size);
        return fault;
    }

private:
    fs::path _file;
    uint64_t _size;
};

}  // namespace

// A load whose file is cut short after its check fails with the reason and
// ends the device's session (the device keeps its map).
TEST_F(StorageE2E, FileCutShortDuringALoadFailsAndEndsTheSession) {
    start();
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_TRUE(run(StreamingMapStorageRemoteController::kSave, file).ok);
    const DeviceMaps before = snapshot(*sim);
    const uint64_t cut = fs::file_size(file) / 2;
    const size_t commandsBefore = sim->commands().size();
    const uint64_t pushesBefore = sim->queryCount(kPush);

    auto io = std::make_shared<ShortenedAfterCheck>(file, cut);
    ASSERT_TRUE(io->open());
    std::promise<bool> done;
    auto result = done.get_future();
    storage().startSession(StreamingMapStorageRemoteController::kLoad, io, [&](bool ok) { done.set_value(ok); });
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_EQ(int(storage().report().failure), int(SessionFailure::FileCutShort));
    EXPECT_EQ(storage().report().offset, cut);
    EXPECT_NE(storage().lastError().find("cut short at byte " + std::to_string(cut)), std::string::npos)
        << storage().lastError();
    EXPECT_GT(sim->queryCount(kPush), pushesBefore);  // the blocks before the cut went out
    const auto commands = sim->commands();
    ASSERT_EQ(commands.size(), commandsBefore + 2);
    EXPECT_EQ(commands[commandsBefore].first, 0x2001u);
    EXPECT_EQ(commands[commandsBefore + 1].first, 0x2002u);
    const DeviceMaps after = snapshot(*sim);
    EXPECT_EQ(after.keyFrames.size(), before.keyFrames.size());
    EXPECT_EQ(after.mapPoints.size(), before.mapPoints.size());
}

// A pull or push the device ends itself, with an error reply or with no
// reply at all, reads as the device's refusal or its silence, never as a
// reply that could not be read; a failed save leaves the file as it was,
// and the device's session is ended either way.
TEST_F(StorageE2E, AQueryTheDeviceEndsWithoutAnAnswerIsToldAsSuch) {
    constexpr uint16_t kLoad = StreamingMapStorageRemoteController::kLoad;
    start();
    TempDir dir;
    const fs::path file = dir.file("map.cvcm");
    ASSERT_TRUE(run(kSave, file).ok);
    const std::string saved = readAll(file);
    struct Case {
        const char* name;
        uint16_t kind;
        const char* key;
        bool errorReply;  // else: held, then ended with no reply
        SessionFailure failure;
    };
    const Case cases[] = {
        {"pull answered with an error", kSave, kPull, true, SessionFailure::DeviceRefused},
        {"pull ended without a reply", kSave, kPull, false, SessionFailure::NoAnswer},
        {"push answered with an error", kLoad, kPush, true, SessionFailure::DeviceRefused},
        {"push ended without a reply", kLoad, kPush, false, SessionFailure::NoAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long endsBefore = commandCount(0x2002);
        sim->setFault(c.key, c.errorReply ? Fault::errorReply(1) : Fault::silence(1));
        auto result = startSession(c.kind, file);
        if (!c.errorReply) {
            ASSERT_TRUE(waitFor([&] { return sim->heldQueryCount() == 1; }, 30s));
            sim->clearFaults();
        }
        ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(result.get());
        const std::string error = storage().lastError();
        EXPECT_EQ(int(storage().report().failure), int(c.failure)) << error;
        EXPECT_EQ(error.find("could not be read"), std::string::npos) << error;
        EXPECT_EQ(readAll(file), saved);
        EXPECT_EQ(commandCount(0x2002), endsBefore + 1);
    }
}

// A save asked for while other device commands wait in the queue on a slow
// device: its begin waits behind them, however long they take together
// (here longer than its own wait, cut to 2 s), and goes out after them; it
// is never told as a device busy with another map transfer.
TEST_F(StorageE2E, ABeginQueuedBehindSlowCommandsWaitsForThem) {
    start(false, 64 * 1024, [](devicesim::DeviceSimOptions& o) { o.commandReplyDelay = 1500ms; });
    auto& session = controller().storageController();
    session.setCommandWait(2000ms);
    const size_t from = sim->commands().size();
    std::vector<std::future<std::shared_ptr<remote::AsyncCommandResp>>> commands;
    for (int i = 0; i < 3; ++i) {
        remote::CommandOptions options;
        options.replyWait = 1000ms;  // each answered after its wait
        commands.push_back(controller().postAsyncCommandWith(0x1003, nullptr, std::move(options)));
    }
    TempDir dir;
    const Outcome saved = run(StreamingMapStorageRemoteController::kSave, dir.file("map.cvcm"));
    EXPECT_TRUE(saved.ok) << session.lastError();
    EXPECT_NE(int(session.report().failure), int(SessionFailure::DeviceBusy)) << session.lastError();
    const auto log = sim->commands();
    ASSERT_EQ(log.size(), from + 5);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(log[from + i].first, 0x1003u);
    EXPECT_EQ(log[from + 3].first, 0x2000u);
    EXPECT_EQ(log[from + 4].first, 0x2002u);
}

// A save cancelled while its begin is out, then a save at once: the second
// begin waits behind the first, still in flight (the device holds its reply
// until the second is queued), and behind the end of the session that first
// begin opened once its answer comes; it goes out after them and the save
// succeeds.
TEST_F(StorageE2E, ABeginWaitsBehindTheCommandInFlightAndTheEndItBrings) {
    start();
    auto& session = controller().storageController();
    TempDir dir;
    const size_t from = sim->commands().size();
    sim->holdStorageReplies(devicesim::StorageReply::Begin, true);
    auto first = startSession(kSave, dir.file("first.cvcm"));
    ASSERT_TRUE(waitFor([&] { return commandCount(0x2000, from) == 1; }, 30s));
    storage().cancelSession();
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(first.get());

    auto second = startSession(kSave, dir.file("second.cvcm"));
    ASSERT_TRUE(waitFor([&] { return controller().queuedCommands() == 1; }, 30s)) << "the second begin was not queued";
    EXPECT_EQ(commandCount(0x2000, from), 1) << "the second begin did not wait";
    sim->holdStorageReplies(devicesim::StorageReply::Begin, false);
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(second.get()) << session.lastError();
    const auto log = sim->commands();
    std::vector<uint64_t> ids;
    for (size_t i = from; i < log.size(); ++i) ids.push_back(log[i].first);
    EXPECT_EQ(ids, (std::vector<uint64_t>{0x2000, 0x2002, 0x2000, 0x2002}));
    EXPECT_TRUE(waitFor([&] { return controller().sessionLedger().size() == 0u; }, 30s));
}

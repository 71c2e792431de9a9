// Every device map session the device began is ended, whatever ends the
// link: the session's own end, a Cancel, a disconnect, a link reset, a quit.
// The device's command log judges what reached it: how many ends, and that
// an owed end is the first command a new link to that device carries.
#include "remote/controller/SessionLedgerFile.h"
#include "tests/remote/controller_e2e/StorageE2E.h"
#include "tests/support/LoopbackForwarder.h"

#include <optional>

using namespace storage_e2e;
using remote::openSessionsFile;
using remote::readOpenSessionsFile;

namespace {


// A small map on a device that refuses a new session while one is open,
// pulled slowly enough that a step can come in between.
void busyDevice(devicesim::DeviceSimOptions& o) {
    o.prebuiltKeyFrames = 60;
    o.prebuiltMapPoints = 3000;
    o.storageChunkBytes = 16 * 1024;
    o.storageBusyWhileOpen = true;
}

// How the link of the first save ends.
enum class Ending { SessionEnd, Cancel, Disconnect, LinkReset, Quit };

const char* nameOf(Ending e) {
    switch (e) {
    case Ending::SessionEnd: return "the session's own end";
    case Ending::Cancel: return "Cancel";
    case Ending::Disconnect: return "disconnect";
    case Ending::LinkReset: return "link reset";
    case Ending::Quit: return "quit";
    }
    return "";
}

class StorageSessionLedger : public StorageE2E {
protected:
    void SetUp() override {
        // The state file goes to a folder of this test, never the user's.
        if (const char* v = std::getenv("XDG_STATE_HOME")) savedStateHome = v;
        ::setenv("XDG_STATE_HOME", stateDir.file("state").c_str(), 1);
        stateFile = openSessionsFile();
        ASSERT_EQ(stateFile, stateDir.file("state") / "varnel" / "open-map-sessions");
    }
    void TearDown() override {
        StorageE2E::TearDown();
        if (other) other->stop();
        other.reset();
        if (savedStateHome) ::setenv("XDG_STATE_HOME", savedStateHome->c_str(), 1);
        else ::unsetenv("XDG_STATE_HOME");
    }
    void startDevice(const std::function<void(devicesim::DeviceSimOptions&)>& tune = {}) {
        start(false, 16 * 1024, [&tune](devicesim::DeviceSimOptions& o) {
            busyDevice(o);
            if (tune) tune(o);
        });
        controller().keepOpenSessionsIn(stateFile);
    }
    // A new run of the program: a new client that reads the state file.
    void restart() {
        newClient();
        controller().keepOpenSessionsIn(stateFile);
    }
    // Connects to `device` (its own command port for the 2D map); the
    // commands it logged before.
    size_t connectTo(devicesim::DeviceSim& device) {
        const size_t before = device.commands().size();
        if (!client) restart();
        controller().storageController().setCommandPort(device.commandPort());
        EXPECT_TRUE(controller().connect({{"tcp", "127.0.0.1", device.port()}}));
        return before;
    }
    // Connects to a second device, which must get no end, and back off.
    void visitAnotherDevice() {
        devicesim::DeviceSimOptions o;
        o.port = 0;
        o.walking = false;
        o.images = false;
        o.prebuiltMaps = 1;
        o.zid = {0x0B, 0x0B};  // a device of its own
        busyDevice(o);
        other = devicesim::DeviceSim::start(o);
        ASSERT_TRUE(other);
        connectTo(*other);
        EXPECT_TRUE(run(kSave, stateDir.file("other.cvcm")).ok) << controller().storageController().lastError();
        const auto log = other->commands();
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& c) { return c.first == kEnd; }), 1)
            << "another device got an end that was not its own";
        controller().disconnect();
    }
    long ends() const { return commandCount(kEnd); }
    size_t inStateFile() const { return readOpenSessionsFile(stateFile).size(); }
    // The first command a link carried after `from` commands.
    uint64_t firstCommandFrom(size_t from) {
        EXPECT_TRUE(waitFor([&] { return sim->commands().size() > from; }, 10s));
        const auto log = sim->commands();
        return log.size() > from ? log[from].first : 0;
    }
    // The device has no session open, and the next save succeeds.
    void nextSaveSucceeds(const char* name) {
        EXPECT_TRUE(waitFor([&] { return !sim->storageSessionOpen(); }, 10s)) << "the device's session was left open";
        const Outcome next = run(kSave, stateDir.file(name));
        EXPECT_TRUE(next.ok) << controller().storageController().lastError();
        EXPECT_EQ(controller().sessionLedger().size(), 0u);
    }

    TempDir stateDir;
    fs::path stateFile;
    std::optional<std::string> savedStateHome;
    std::unique_ptr<devicesim::DeviceSim> other;
};

}  // namespace

// Each way the first save's link ends, with its end answered by the device
// or held unanswered, and the next link to the same device (after a visit
// to another one, or after a quit and a new start): every session the device
// began is ended, by exactly as many ends as links that went before the
// device answered one, the owed end first on the new link.
TEST_F(StorageSessionLedger, EveryWayALinkEndsLeavesNoSessionOpenOnTheDevice) {
    struct Case {
        Ending how;
        bool endAnswered;  // the first end that reaches the device is answered
        bool viaOther;     // another device is connected to in between
        long endsSent;     // as the device logged them
    } cases[] = {
        {Ending::SessionEnd, true, false, 1},  {Ending::SessionEnd, false, false, 2},
        {Ending::Cancel, true, false, 1},      {Ending::Cancel, false, false, 2},
        {Ending::Disconnect, true, false, 1},  {Ending::Disconnect, false, false, 2},
        {Ending::Disconnect, false, true, 2},  {Ending::LinkReset, true, false, 1},
        {Ending::LinkReset, false, false, 2},  {Ending::Quit, true, false, 1},
        {Ending::Quit, false, false, 2},       {Ending::Quit, false, true, 2},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(nameOf(c.how)) + (c.endAnswered ? ", end answered" : ", end unanswered") +
                                 (c.viaOther ? ", another device first" : "");
        SCOPED_TRACE(name);
        startDevice();
        // A session's own end held by the device would be awaited 30 s.
        controller().storageController().setCommandWait(2000ms);
        sim->setFault(kPull, Fault::delayBy(150ms));
        const uint64_t pulls = sim->queryCount(kPull);
        if (c.how == Ending::LinkReset) sim->setFault(kPull, Fault::resetLink());
        auto first = startSession(kSave, stateDir.file("first.cvcm"));
        ASSERT_TRUE(waitFor([&] { return commandCount(kBegin) == 1; }));
        // The device's next command is the end (after a link reset: the end
        // sent again once reconnected): it is held, never answered.
        if (!c.endAnswered) sim->setFault(kCommand, Fault::silence(1));
        if (c.how == Ending::Cancel || c.how == Ending::Disconnect || c.how == Ending::Quit) {
            ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPull) >= pulls + 2; }));
        }
        switch (c.how) {
        case Ending::SessionEnd:
        case Ending::LinkReset: break;
        case Ending::Cancel: storage().cancelSession(); break;
        case Ending::Disconnect: controller().disconnect(); break;
        case Ending::Quit: client.reset(); break;
        }
        ASSERT_EQ(first.wait_for(15s), std::future_status::ready);
        first.get();
        if (c.how == Ending::LinkReset) {
            ASSERT_TRUE(waitFor([&] { return controller().linkEvents().restored == 1 && controller().isConnected(); }, 15s));
            ASSERT_TRUE(waitFor([&] { return ends() == 1; }, 10s)) << "the owed end was not sent once reconnected";
        }
        ASSERT_TRUE(waitFor([&] { return ends() == 1; }, 5s));
        // The user leaves the device (the session's end waited for in vain
        // until the link closes) and comes back.
        if (client) controller().disconnect();
        if (c.how == Ending::Quit) {
            EXPECT_EQ(inStateFile(), c.endAnswered ? 0u : 1u);
            restart();
        }
        if (c.viaOther) {
            visitAnotherDevice();
            EXPECT_EQ(ends(), 1);
            if (c.how == Ending::Quit) {
                EXPECT_EQ(inStateFile(), 1u) << "a connect elsewhere dropped the kept session";
            }
        }
        const size_t from = connectTo(*sim);
        if (!c.endAnswered) {
            EXPECT_EQ(firstCommandFrom(from), kEnd) << "the owed end was not the first command";
        }
        nextSaveSucceeds("second.cvcm");
        EXPECT_EQ(ends(), c.endsSent + 1) << "ends sent, the second save's own included";
        std::printf("%s: %ld ends for the first session\n", name.c_str(), ends() - 1);
        EXPECT_FALSE(fs::exists(stateFile));
        TearDown();
    }
}

// A link reset during a save while the device stalls, so that no reconnect
// gets through to end its session; the user then disconnects (or quits and
// starts the program again) and connects once the device is back: the
// owed end goes first and the next save succeeds, not "busy (code -15)".
TEST_F(StorageSessionLedger, ALinkResetWhileTheDeviceStallsIsEndedAtTheNextConnect) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit and start again" : "disconnect and connect again");
        startDevice();
        sim->setFault(kPull, Fault::delayBy(1000ms));
        const uint64_t pulls = sim->queryCount(kPull);
        auto first = startSession(kSave, stateDir.file("first.cvcm"));
        ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPull) >= pulls + 1; }));
        // The device stalls: reconnects open but never get their calibration.
        sim->setFault(kCalibration, Fault::silence());
        sim->setFault(kPull, Fault::resetLink());
        ASSERT_EQ(first.wait_for(15s), std::future_status::ready);
        EXPECT_FALSE(first.get());
        EXPECT_EQ(int(storage().report().failure), int(SessionFailure::ConnectionLost));
        ASSERT_TRUE(waitFor([&] { return controller().isReconnecting(); }));
        std::this_thread::sleep_for(500ms);  // a reconnect attempt or two
        EXPECT_EQ(ends(), 0);
        EXPECT_TRUE(sim->storageSessionOpen());
        if (quit) {
            client.reset();
            EXPECT_EQ(inStateFile(), 1u);
        } else {
            controller().disconnect();
        }
        sim->clearFaults();  // the device is back
        const size_t from = connectTo(*sim);
        EXPECT_EQ(firstCommandFrom(from), kEnd);
        nextSaveSucceeds("second.cvcm");
        EXPECT_EQ(ends(), 2) << "the owed end and the second save's own";
        EXPECT_FALSE(fs::exists(stateFile));
        TearDown();
    }
}

// Devices that take turns behind one address. A save on device A is cut by a
// link reset while A stalls, and the program quits with A's session owed.
// The next start reaches device B at that address: B gets no end (its
// refusal would have erased A's ticket), its own save succeeds, and A's
// ticket stays kept. Back on A, A's owed end goes first and A's next save
// succeeds: A ended every session it began. B may be A itself after a
// restart that gave it a new id: its sessions went with the restart, and
// the ticket stays kept for the old id.
TEST_F(StorageSessionLedger, AnOwedEndGoesOnlyToTheDeviceThatBeganItsSession) {
    const struct {
        const char* name;
        bool backOnA;
    } cases[] = {{"another device, then the first again", true}, {"the device came back with a new id", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startDevice();
        varnel::testing::LoopbackForwarder address(sim->port());
        const std::vector<remote::ServerEndpoint> there = {{"tcp", "127.0.0.1", address.port()}};
        controller().disconnect();
        ASSERT_TRUE(controller().connect(there));
        sim->setFault(kPull, Fault::delayBy(1000ms));
        const uint64_t pulls = sim->queryCount(kPull);
        auto first = startSession(kSave, stateDir.file("first.cvcm"));
        ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPull) >= pulls + 1; }));
        sim->setFault(kCalibration, Fault::silence());  // reconnects never get through
        sim->setFault(kPull, Fault::resetLink());
        ASSERT_EQ(first.wait_for(15s), std::future_status::ready);
        EXPECT_FALSE(first.get());
        ASSERT_TRUE(waitFor([&] { return controller().isReconnecting(); }));
        client.reset();
        ASSERT_EQ(inStateFile(), 1u);
        sim->clearFaults();

        devicesim::DeviceSimOptions o;
        o.port = 0;
        o.walking = false;
        o.images = false;
        o.prebuiltMaps = 1;
        o.commandPort = 0;
        o.zid = {0x0B, 0x0B};
        busyDevice(o);
        other = devicesim::DeviceSim::start(o);
        ASSERT_TRUE(other);
        address.pointAt(other->port());
        restart();
        controller().storageController().setCommandPort(other->commandPort());
        ASSERT_TRUE(controller().connect(there));
        EXPECT_TRUE(run(kSave, stateDir.file("other.cvcm")).ok) << controller().storageController().lastError();
        const auto log = other->commands();
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& cmd) { return cmd.first == kEnd; }), 1)
            << "the device at the same address got an end that was not its own";
        EXPECT_EQ(controller().sessionLedger().size(), 0u) << "the first device's ticket was taken over here";
        EXPECT_EQ(inStateFile(), 1u) << "the first device's ticket was dropped";
        EXPECT_EQ(ends(), 0);
        if (!c.backOnA) {
            client.reset();
            EXPECT_EQ(inStateFile(), 1u) << "the ticket of the old id was not kept";
            TearDown();
            continue;
        }
        controller().disconnect();
        address.pointAt(sim->port());
        controller().storageController().setCommandPort(sim->commandPort());
        const size_t from = sim->commands().size();
        ASSERT_TRUE(controller().connect(there));
        EXPECT_EQ(firstCommandFrom(from), kEnd);
        nextSaveSucceeds("second.cvcm");
        EXPECT_EQ(ends(), 2) << "the owed end and the second save's own";
        client.reset();
        EXPECT_FALSE(fs::exists(stateFile));
        TearDown();
    }
}

// A disconnect while the device has the end but has not read it yet (at
// four moments, 250 ms apart): it is not answered within the disconnect's
// bound, so it stays owed and goes first on the next connect. An end the
// device answers late but within the bound is not sent again; one answered
// only after the link closed is sent once more, and refused.
TEST_F(StorageSessionLedger, ADisconnectWhileTheDeviceIsSlowToAnswerTheEnd) {
    struct Case {
        std::chrono::milliseconds after;     // from the end reaching the device to the disconnect
        std::optional<std::chrono::milliseconds> endReply;  // none: the device never reads the end
        long endsSent;
    } cases[] = {
        {0ms, std::nullopt, 2},    {250ms, std::nullopt, 2}, {500ms, std::nullopt, 2},
        {750ms, std::nullopt, 2},  {0ms, 600ms, 1},          {0ms, 2500ms, 2},
    };
    for (const auto& c : cases) {
        const std::string name = "disconnect " + std::to_string(c.after.count()) + " ms after the end, " +
                                 (c.endReply ? "answered " + std::to_string(c.endReply->count()) + " ms late" : "never read");
        SCOPED_TRACE(name);
        startDevice([&c](devicesim::DeviceSimOptions& o) {
            if (c.endReply) o.storageEndReplyDelay = *c.endReply;
        });
        sim->setFault(kPull, Fault::delayBy(150ms));  // the end's fault is in place long before it goes
        auto first = startSession(kSave, stateDir.file("first.cvcm"));
        ASSERT_TRUE(waitFor([&] { return commandCount(kBegin) == 1; }));
        if (!c.endReply) sim->setFault(kCommand, Fault::silence(1));
        ASSERT_TRUE(waitFor([&] { return ends() == 1; }, 15s));
        std::this_thread::sleep_for(c.after);
        const auto t0 = std::chrono::steady_clock::now();
        controller().disconnect();
        std::printf("%s: the disconnect took %.0f ms\n", name.c_str(), secondsSince(t0) * 1000);
        ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
        first.get();
        const size_t from = connectTo(*sim);
        if (c.endsSent == 2) {
            EXPECT_EQ(firstCommandFrom(from), kEnd);
        }
        nextSaveSucceeds("second.cvcm");
        EXPECT_EQ(ends(), c.endsSent + 1) << "ends sent, the second save's own included";
        TearDown();
    }
}

// After a link reset, the owed end goes out first once reconnected; a save
// asked for meanwhile queues its begin behind it. When the link drops again
// while the device holds that end, the save reads as a lost connection (not
// "not connected"), and the end goes out again on the next link.
TEST_F(StorageSessionLedger, ABeginQueuedBehindAResentEndIsALostConnectionWhenTheLinkDropsAgain) {
    startDevice();
    sim->setFault(kPull, Fault::resetLink());
    auto first = startSession(kSave, stateDir.file("first.cvcm"));
    ASSERT_TRUE(waitFor([&] { return commandCount(kBegin) == 1; }));
    sim->setFault(kCommand, Fault::silence(1));  // the resent end
    ASSERT_EQ(first.wait_for(15s), std::future_status::ready);
    EXPECT_FALSE(first.get());
    ASSERT_TRUE(waitFor([&] { return controller().linkEvents().restored == 1 && controller().isConnected(); }, 15s));
    ASSERT_TRUE(waitFor([&] { return ends() == 1; }, 10s));

    const auto told = std::make_shared<SessionReport>();
    auto second = startSession(kSave, stateDir.file("second.cvcm"), told);
    // Its begin waits in the queue behind the held end.
    ASSERT_TRUE(waitFor([&] { return controller().queuedCommands() == 1; }, 10s));
    EXPECT_EQ(commandCount(kBegin), 1);
    sim->dropSessions(false);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(second.get());
    const std::string error = controller().storageController().lastError();
    EXPECT_EQ(int(told->failure), int(SessionFailure::ConnectionLost)) << error;
    EXPECT_EQ(error.find("not connected"), std::string::npos) << error;

    ASSERT_TRUE(waitFor([&] { return controller().linkEvents().restored == 2 && controller().isConnected(); }, 15s));
    nextSaveSucceeds("third.cvcm");
    EXPECT_EQ(commandCount(kBegin), 2) << "the begin cut by the drop went out after all";
    EXPECT_EQ(ends(), 3) << "the held end, it again after the drop, the third save's own";
}

// An end the device answers with an error reply is its answer, a refusal:
// the ticket leaves the ledger at once, and the next link carries no end
// for it (its first command is the next save's begin).
TEST_F(StorageSessionLedger, AnEndAnsweredWithAnErrorReplyIsNotSentAgain) {
    startDevice();
    sim->setFault(kPull, Fault::delayBy(50ms));
    auto first = startSession(kSave, stateDir.file("first.cvcm"));
    ASSERT_TRUE(waitFor([&] { return commandCount(kBegin) == 1; }));
    sim->setFault(kCommand, Fault::errorReply(1));  // the end
    ASSERT_EQ(first.wait_for(15s), std::future_status::ready);
    first.get();
    EXPECT_EQ(controller().sessionLedger().size(), 0u) << "an end answered with an error reply stayed owed";
    controller().disconnect();
    const size_t from = connectTo(*sim);
    auto second = startSession(kSave, stateDir.file("second.cvcm"));
    EXPECT_EQ(firstCommandFrom(from), kBegin) << "the refused end was sent again";
    ASSERT_EQ(second.wait_for(15s), std::future_status::ready);
    second.get();
}

// A quit keeps a session whose end the device never answered; the next run
// connects to a device that takes 8 s to end a session and stays busy until
// it has. The owed end is awaited as long as a session's own end, so the
// save asked for at once goes out after it and is not refused as busy.
TEST_F(StorageSessionLedger, AnOwedEndTheDeviceTakesItsTimeOverGoesBeforeTheNextBegin) {
    startDevice([](devicesim::DeviceSimOptions& o) { o.storageBusyUntilEndAnswered = true; });
    sim->setFault(kPull, Fault::delayBy(150ms));
    auto first = startSession(kSave, stateDir.file("first.cvcm"));
    ASSERT_TRUE(waitFor([&] { return commandCount(kBegin) == 1; }));
    sim->setFault(kCommand, Fault::silence(1));  // the end at the quit
    client.reset();
    ASSERT_EQ(first.wait_for(15s), std::future_status::ready);
    ASSERT_EQ(inStateFile(), 1u);
    sim->clearFaults();
    sim->setStorageReplyDelays(0ms, 8000ms);

    const size_t from = connectTo(*sim);
    const Outcome next = run(kSave, stateDir.file("second.cvcm"));
    EXPECT_TRUE(next.ok) << controller().storageController().lastError();
    const auto log = sim->commands();
    ASSERT_GE(log.size(), from + 2);
    EXPECT_EQ(log[from].first, kEnd);
    EXPECT_EQ(log[from + 1].first, kBegin);
    EXPECT_EQ(commandCount(kBegin), 2) << "a begin was refused and sent again";
}

// Owed ends the device answers a second apart, more of them than a begin's
// wait covers: the begin waits behind them (each has a session's own end's
// wait) and goes out once they are answered, and the save succeeds; it is
// never told as a begin the device did not answer.
TEST_F(StorageSessionLedger, ABeginWaitsBehindOwedEndsAnsweredSlowly) {
    constexpr int kOwed = 4;
    startDevice();
    client.reset();
    // What an earlier run's quit kept: sessions the device no longer knows,
    // whose ends it answers (refuses) a second late each.
    std::vector<remote::OpenSession> owed;
    for (int i = 0; i < kOwed; ++i) {
        std::vector<uint8_t> ticket = {uint8_t(0xE0 + i), 0, 0, 0, 'S', 'V', 0};
        owed.push_back({{"127.0.0.1", sim->port(), {}}, ticket});
    }
    ASSERT_TRUE(remote::writeOpenSessionsFile(stateFile, owed));
    ASSERT_EQ(inStateFile(), size_t(kOwed));
    sim->setFault(kCommand, Fault::delayBy(1000ms, kOwed));

    restart();
    controller().storageController().setCommandWait(2500ms);
    const size_t from = connectTo(*sim);
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome saved = run(kSave, stateDir.file("save.cvcm"));
    const std::string error = controller().storageController().lastError();
    std::printf("saved after %.1f s: %s\n", secondsSince(t0), error.c_str());
    EXPECT_TRUE(saved.ok) << error;
    EXPECT_EQ(error.find("did not answer the begin"), std::string::npos) << error;
    EXPECT_EQ(commandCount(kEnd, from), kOwed + 1) << "the owed ends and the save's own";
    EXPECT_EQ(commandCount(kBegin, from), 1);
    EXPECT_EQ(controller().sessionLedger().size(), 0u);
    client.reset();
    EXPECT_FALSE(fs::exists(stateFile));
}

// A Cancel, and the device answers the end 2 s later, after the session
// gave its words: the answer still ends the ledger's entry, a save asked
// for right after the Cancel waits for it and is not refused as busy, and a
// quit afterwards keeps nothing.
TEST_F(StorageSessionLedger, AnEndAnsweredAfterACancelsWordsLeavesTheLedger) {
    startDevice([](devicesim::DeviceSimOptions& o) { o.storageBusyUntilEndAnswered = true; });
    sim->setFault(kPull, Fault::delayBy(150ms));
    const uint64_t pulls = sim->queryCount(kPull);
    auto first = startSession(kSave, stateDir.file("first.cvcm"));
    ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPull) >= pulls + 2; }));
    sim->setStorageReplyDelays(0ms, 2000ms);
    storage().cancelSession();
    ASSERT_EQ(first.wait_for(15s), std::future_status::ready);
    EXPECT_FALSE(first.get());
    EXPECT_EQ(ends(), 1);
    sim->clearFaults();
    sim->setStorageReplyDelays(0ms, 0ms);

    const Outcome next = run(kSave, stateDir.file("second.cvcm"));
    EXPECT_TRUE(next.ok) << controller().storageController().lastError();
    EXPECT_TRUE(waitFor([&] { return controller().sessionLedger().size() == 0; }, 10s))
        << "the late answer left the entry in the ledger";
    EXPECT_EQ(ends(), 2) << "the first end was sent again";
    client.reset();
    EXPECT_FALSE(fs::exists(stateFile)) << "a quit kept an end the device had answered";
}

// An end the device answers after even the worker's wait (here shortened to
// 2 s; the answer comes at 3.5 s) still ends the ledger's entry when it
// comes on the same link: a quit then keeps nothing, and nothing is sent again.
TEST_F(StorageSessionLedger, AnEndAnsweredAfterEveryWaitStillLeavesTheLedger) {
    startDevice();
    controller().storageController().setCommandWait(2000ms);
    sim->setStorageReplyDelays(0ms, 3500ms);
    auto first = startSession(kSave, stateDir.file("first.cvcm"));
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    first.get();
    EXPECT_TRUE(waitFor([&] { return controller().sessionLedger().size() == 0; }, 10s))
        << "the late answer left the entry in the ledger";
    EXPECT_EQ(ends(), 1);
    client.reset();
    EXPECT_FALSE(fs::exists(stateFile)) << "a quit kept an end the device had answered";
}

// The state path is a symbolic link to a file of ours holding a session of
// this device: it is neither read nor written through. No start of the
// program sends that session's end (the device would refuse it as unknown
// at every start), and the link and the file it points to stay as they were.
TEST_F(StorageSessionLedger, ASymbolicLinkAtTheStatePathIsNeitherReadNorWrittenThrough) {
    startDevice();
    client.reset();
    const fs::path target = stateDir.file("kept-elsewhere");
    ASSERT_TRUE(remote::writeOpenSessionsFile(target, {{{"127.0.0.1", sim->port(), {}}, {9, 0, 0, 0, 'S', 'V', 0, 0}}}));
    const std::string before = readAll(target);
    fs::create_directories(stateFile.parent_path());
    fs::create_symlink(target, stateFile);
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const size_t from = connectTo(*sim);
        EXPECT_TRUE(run(kSave, stateDir.file("map.cvcm")).ok) << controller().storageController().lastError();
        EXPECT_EQ(commandCount(kEnd, from), 1) << "an end from the file the link points to went out";
        client.reset();
        EXPECT_TRUE(fs::is_symlink(stateFile));
        EXPECT_EQ(readAll(target), before);
    }
}

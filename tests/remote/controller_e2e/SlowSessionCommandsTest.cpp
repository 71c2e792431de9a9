// A device whose Zenoh side keeps each query's time-out (it ends the query
// then, and drops a later answer) and that takes its time over a map
// session's begin and end: every session it began is ended, the words are
// true, and ends owed from an earlier run go out together and never hold a
// save for more than one wait.
#include "remote/controller/SessionLedgerFile.h"
#include "tests/remote/controller_e2e/StorageE2E.h"

#include <optional>

using namespace storage_e2e;
using remote::readOpenSessionsFile;

namespace {

constexpr uint16_t kLoad = StreamingMapStorageRemoteController::kLoad;
constexpr uint64_t kBeginSave = 0x2000;
constexpr uint64_t kBeginLoad = 0x2001;

class SlowSessionCommands : public StorageE2E {
protected:
    void SetUp() override {
        // The state file goes to a folder of this test, never the user's.
        if (const char* v = std::getenv("XDG_STATE_HOME")) savedStateHome = v;
        ::setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
        stateFile = remote::openSessionsFile();
    }
    void TearDown() override {
        StorageE2E::TearDown();
        if (savedStateHome) ::setenv("XDG_STATE_HOME", savedStateHome->c_str(), 1);
        else ::unsetenv("XDG_STATE_HOME");
    }
    // A small map on a device that keeps query time-outs, refuses a begin
    // while a session is open (also while it takes its time over an end),
    // and serves its own command port.
    void startDevice(const std::function<void(devicesim::DeviceSimOptions&)>& tune = {}) {
        start(false, 16 * 1024, [&tune](devicesim::DeviceSimOptions& o) {
            o.prebuiltKeyFrames = 60;
            o.prebuiltMapPoints = 3000;
            o.honourQueryTimeouts = true;
            o.storageBusyWhileOpen = true;
            o.storageBusyUntilEndAnswered = true;
            o.commandPort = 0;
            if (tune) tune(o);
        });
        useThisDevice();
    }
    void useThisDevice() {
        controller().storageController().setCommandPort(sim->commandPort());
        controller().keepOpenSessionsIn(stateFile);
    }
    // A new run of the program, connected to the same device; the commands the device logged before.
    size_t restart() {
        client = std::make_unique<remote::VarnelRemoteClientImpl>(nullptr);
        useThisDevice();
        const size_t before = sim->commands().size();
        EXPECT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
        return before;
    }
    Outcome runOk(uint16_t kind, const char* name) {
        const Outcome out = run(kind, dir.file(name));
        const auto& session = controller().storageController();
        EXPECT_TRUE(out.ok) << name << ": " << session.lastError();
        EXPECT_EQ(int(session.report().failure), int(SessionFailure::None)) << name;
        EXPECT_FALSE(session.report().endUnconfirmed) << name << ": " << session.lastError();
        return out;
    }
    // Every begin the device got was ended (besides `owed` ends of earlier
    // runs), and nothing is owed: not now, not after a quit.
    void everySessionEndedAndNothingOwed(long owed = 0) {
        EXPECT_TRUE(waitFor([&] { return controller().sessionLedger().size() == 0; }, 10s))
            << controller().sessionLedger().size() << " sessions still in the ledger";
        EXPECT_FALSE(sim->storageSessionOpen());
        EXPECT_EQ(commandCount(kBeginSave) + commandCount(kBeginLoad) + owed, commandCount(kEnd));
        client.reset();
        EXPECT_EQ(readOpenSessionsFile(stateFile).size(), 0u) << "a quit kept a session";
    }

    TempDir dir;
    fs::path stateFile;
    std::optional<std::string> savedStateHome;
};

}  // namespace

// The begin or the end answered later than the 5 s of other commands and
// within a session's 30 s: a save, the next save right after it and a load
// all succeed, each with true words (the device's end was heard), and the
// device ends every session it began.
TEST_F(SlowSessionCommands, ABeginOrAnEndAnsweredLateIsHeard) {
    const struct {
        const char* name;
        std::chrono::milliseconds begin, end;
    } cases[] = {
        {"begin answered after 6 s", 6000ms, 0ms},
        {"end answered after 7 s", 0ms, 7000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startDevice([&c](devicesim::DeviceSimOptions& o) {
            o.storageBeginReplyDelay = c.begin;
            o.storageEndReplyDelay = c.end;
        });
        runOk(kSave, "first.cvcm");
        runOk(kSave, "second.cvcm");
        runOk(kLoad, "second.cvcm");
        EXPECT_EQ(sim->queryTimeouts(kCommand), (std::set<uint64_t>{30000}))
            << "a map session's commands carry their own wait";
        EXPECT_EQ(sim->counters().timedOut, 0u);
        everySessionEndedAndNothingOwed();
        TearDown();
        SetUp();
    }
}

// The device answers an end only after the wait its query carried: its
// Zenoh side ends the query with the error reply "Timeout" and drops the
// answer. That is no answer of the device: the end stays owed, a quit keeps
// it, and the next start sends it first.
TEST_F(SlowSessionCommands, AQueryEndedAtItsTimeOutIsNoAnswer) {
    startDevice([](devicesim::DeviceSimOptions& o) { o.storageEndReplyDelay = 3500ms; });
    controller().storageController().setCommandWait(1500ms);
    run(kSave, dir.file("first.cvcm"));
    EXPECT_EQ(sim->queryTimeouts(kCommand), (std::set<uint64_t>{1500}));
    ASSERT_TRUE(waitFor([&] { return sim->counters().timedOut == 1; }));
    // A command answered after it: the client has read the end's time-out too.
    ASSERT_EQ(controller().postAsyncCommand(0x1002, nullptr).get()->resultCode, 0);
    EXPECT_EQ(controller().sessionLedger().size(), 1u) << "the router's time-out read as the device's answer";
    client.reset();
    EXPECT_EQ(readOpenSessionsFile(stateFile).size(), 1u);

    sim->setStorageReplyDelays(0ms, 0ms);
    const size_t from = restart();
    ASSERT_TRUE(waitFor([&] { return sim->commands().size() > from; }));
    EXPECT_EQ(sim->commands()[from].first, kEnd);
    EXPECT_TRUE(waitFor([&] { return controller().sessionLedger().size() == 0; }))
        << "the device's refusal of the owed end left it owed";
}

// Ends an earlier run kept for this device, which it no longer knows: it
// refuses each, at once or 7 s late. All of them go out at the connect
// before the first is answered, every refusal takes its entry out of the
// ledger and the state file, and the save asked for at once succeeds.
TEST_F(SlowSessionCommands, OwedEndsGoOutTogetherAndARefusalIsAnAnswer) {
    constexpr int kOwed = 8;
    const struct {
        const char* name;
        std::chrono::milliseconds refusedAfter;
    } cases[] = {
        {"refused at once", 0ms},
        {"refused 7 s late", 7000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startDevice();
        client.reset();
        std::vector<remote::OpenSession> owed;
        for (int i = 0; i < kOwed; ++i)
            owed.push_back({{"127.0.0.1", sim->port(), {}}, {uint8_t(0xE0 + i), 0, 0, 0, 'S', 'V', 0}});
        ASSERT_TRUE(remote::writeOpenSessionsFile(stateFile, owed));
        if (c.refusedAfter.count() > 0) sim->setFault(kCommand, Fault::delayBy(c.refusedAfter, kOwed));

        const size_t from = restart();
        auto saved = startSession(kSave, dir.file("save.cvcm"));
        if (c.refusedAfter.count() > 0) {
            EXPECT_TRUE(waitFor([&] { return commandCount(kEnd, from) == kOwed; }, c.refusedAfter - 2s))
                << "the owed ends went out one after another";
            EXPECT_EQ(controller().sessionLedger().size(), size_t(kOwed)) << "an end was taken as answered early";
        }
        ASSERT_EQ(saved.wait_for(60s), std::future_status::ready);
        EXPECT_TRUE(saved.get()) << controller().storageController().lastError();
        const auto log = sim->commands();
        ASSERT_GE(log.size(), from + kOwed + 1);
        for (int i = 0; i < kOwed; ++i) EXPECT_EQ(log[from + i].first, kEnd) << i;
        EXPECT_EQ(log[from + kOwed].first, kBeginSave) << "the begin went before the owed ends";
        EXPECT_EQ(readOpenSessionsFile(stateFile).size(), 0u) << "a refused end stayed in the state file";
        everySessionEndedAndNothingOwed(kOwed);
        TearDown();
        SetUp();
    }
}

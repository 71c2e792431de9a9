// A begin the device answers late, and a link that goes before its answer:
// the user's disconnect, a connect to another device and a quit never wait
// for the answer, yet the session it opens is ended on the old link; a link
// the network takes before the answer gives the begin's own words.
#include "remote/controller/SessionLedgerFile.h"
#include "tests/remote/controller_e2e/StorageE2E.h"

using namespace storage_e2e;

namespace {


class StorageLateBegin : public StorageE2E {
protected:
    void TearDown() override {
        StorageE2E::TearDown();
        if (other) other->stop();
        other.reset();
    }
    // A small map on a device that answers begins `beginDelay` late and
    // refuses a new session while one is open.
    void startDevice(std::chrono::milliseconds beginDelay) {
        start(false, 64 * 1024, [beginDelay](devicesim::DeviceSimOptions& o) {
            smallBusyDevice(o);
            o.storageBeginReplyDelay = beginDelay;
        });
        controller().keepOpenSessionsIn(stateFile);
    }
    void startOtherDevice() {
        other = startAnotherDevice();
        ASSERT_TRUE(other);
    }
    // Every session the device began has been ended.
    bool allEnded() const {
        const auto c = sim->storageSessionCounts();
        return c.begun > 0 && c.ended == c.begun;
    }
    void reconnect() {
        if (!client) {
            newClient();
            controller().keepOpenSessionsIn(stateFile);
        }
        ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
    }

    TempDir stateDir;
    StateHomeIn stateHome{stateDir.file("state")};
    const fs::path stateFile = remote::openSessionsFile();
    std::unique_ptr<devicesim::DeviceSim> other;
};

}  // namespace

// A disconnect, a connect to another device or a quit 150 ms into a begin
// the device answers 1.5 s late. The disconnect and the connect return
// without waiting for the begin (they used to await it a second, then close
// the link under it); the old link stays open for the answer, and the
// session it opens is ended there. A quit waits for that after the
// controller has stopped, within its bound; with the end's reply held over
// the bound, the session goes to the state file and the next start ends it
// again. The next save succeeds at once after a reconnect: its begin
// waits until the old link's session is ended.
TEST_F(StorageLateBegin, AStopDuringASlowBeginEndsItsSessionOnTheOldLink) {
    enum class Stop { Disconnect, ConnectElsewhere, Quit, QuitEndUnanswered };
    struct Case {
        const char* name;
        Stop stop;
    } cases[] = {{"disconnect", Stop::Disconnect},
                 {"connect to another device", Stop::ConnectElsewhere},
                 {"quit", Stop::Quit},
                 {"quit, the end unanswered", Stop::QuitEndUnanswered}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startDevice(1500ms);
        if (c.stop == Stop::ConnectElsewhere) {
            ASSERT_NO_FATAL_FAILURE(startOtherDevice());
        }
        if (c.stop == Stop::QuitEndUnanswered) sim->holdStorageEndReplies(true);
        TempDir dir;
        auto first = startSession(kSave, dir.file("first.cvcm"));
        ASSERT_TRUE(waitFor([&] { return commandCount(0x2000) == 1; }));
        std::this_thread::sleep_for(150ms);
        const auto t0 = std::chrono::steady_clock::now();
        switch (c.stop) {
        case Stop::Disconnect: controller().disconnect(); break;
        case Stop::ConnectElsewhere:
            ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", other->port()}}));
            break;
        case Stop::Quit:
        case Stop::QuitEndUnanswered: client.reset(); break;
        }
        const auto took = std::chrono::steady_clock::now() - t0;
        std::printf("%s returned after %.0f ms\n", c.name, secondsSince(t0) * 1000);
        if (c.stop == Stop::Disconnect || c.stop == Stop::ConnectElsewhere) {
            // Not even the second a stop gives a begin in flight.
            EXPECT_LT(took, remote::StreamingMapStorageRemoteControllerImpl::kStopReplyWait);
            EXPECT_EQ(sim->storageSessionCounts().ended, 0u) << "the begin was awaited";
            EXPECT_EQ(first.wait_for(0s), std::future_status::ready);
            if (c.stop == Stop::Disconnect) {
                EXPECT_FALSE(controller().isConnected());
            }
        }
        if (c.stop == Stop::Quit) {
            EXPECT_TRUE(allEnded()) << "the quit left the device's session open";
        }
        if (c.stop == Stop::QuitEndUnanswered) {
            EXPECT_EQ(remote::readOpenSessionsFile(stateFile).size(), 1u) << "the session a quit left open is not kept";
            sim->holdStorageEndReplies(false);
        }
        ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(first.get());

        if (c.stop == Stop::ConnectElsewhere) controller().disconnect();
        ASSERT_NO_FATAL_FAILURE(reconnect());
        const Outcome next = run(kSave, dir.file("next.cvcm"));
        EXPECT_TRUE(next.ok) << controller().storageController().lastError();
        EXPECT_TRUE(waitFor([&] { return allEnded(); }, 10s)) << "the device's session was never ended";
        EXPECT_TRUE(waitFor([&] { return remote::readOpenSessionsFile(stateFile).empty(); }, 10s));
        if (other) {
            EXPECT_EQ(other->storageSessionCounts().ended, 0u) << "another device got an end";
        }
        TearDown();
    }
}

// The link reset by the network 0.7 to 1 s into a begin the device answers
// 2 s late: whichever thread sees the loss first (the command worker, or
// the status thread that stops the session), the user is told the link went
// before the device answered the begin, and that nothing was transferred.
TEST_F(StorageLateBegin, ALinkResetDuringALateBeginGivesTheBeginsWords) {
    const std::chrono::milliseconds moments[] = {700ms, 775ms, 850ms, 925ms, 1000ms};
    for (int round = 0; round < 2; ++round) {
        for (const auto moment : moments) {
            SCOPED_TRACE("round " + std::to_string(round) + ", reset " + std::to_string(moment.count()) + " ms in");
            startDevice(2000ms);
            TempDir dir;
            auto first = startSession(kSave, dir.file("map.cvcm"));
            ASSERT_TRUE(waitFor([&] { return commandCount(0x2000) == 1; }));
            std::this_thread::sleep_for(moment);
            sim->dropSessions(false);
            ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
            EXPECT_FALSE(first.get());
            EXPECT_EQ(storage().lastError(),
                      "the connection to the device was lost before it answered the begin command; nothing was transferred");
            EXPECT_EQ(int(storage().report().failure), int(SessionFailure::ConnectionLost));
            EXPECT_EQ(storage().report().linkLostBefore, UnansweredAtLoss::Begin);
            EXPECT_FALSE(fs::exists(dir.file("map.cvcm")));
            TearDown();
        }
    }
}

// A begin the device answers on the old link after the user disconnected and
// connected to the same device again: the old link ends the session it
// opened, but the device resets that link instead of answering the end. The
// end goes out on the new link at once, not at the next connect, and the
// next save succeeds: started once that end is out, or before the begin's
// answer (its begin then waits for the old link, and goes after the end).
TEST_F(StorageLateBegin, AnEndTheOldLinkLeftUnansweredGoesOnTheNewLinkAtOnce) {
    using devicesim::StorageReply;
    for (const bool nextSaveFirst : {true, false}) {
        SCOPED_TRACE(nextSaveFirst ? "the next save started before the begin's answer" : "the next save after the end");
        startDevice(0ms);
        sim->holdStorageReplies(StorageReply::Begin, true);
        TempDir dir;
        auto first = startSession(kSave, dir.file("first.cvcm"));
        ASSERT_TRUE(waitFor([&] { return commandCount(0x2000) == 1; }));
        controller().disconnect();
        ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(first.get());
        ASSERT_NO_FATAL_FAILURE(reconnect());
        std::future<bool> next;
        if (nextSaveFirst) {
            next = startSession(kSave, dir.file("next.cvcm"));
            // The worker took its begin, which waits for the old link.
            ASSERT_TRUE(waitFor([&] { return controller().queuedCommands() == 0; }));
            ASSERT_EQ(commandCount(0x2002), 0) << "an end went out before the old link had the answer";
        }
        // The device's next command is the old link's end: it resets that link.
        sim->setFault(kCommand, Fault::resetLink(1));
        sim->holdStorageReplies(StorageReply::Begin, false);
        if (!nextSaveFirst) {
            EXPECT_TRUE(waitFor([&] { return allEnded(); }, 10s)) << "the end did not go out on the new link";
            next = startSession(kSave, dir.file("next.cvcm"));
        }
        ASSERT_EQ(next.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(next.get()) << controller().storageController().lastError();
        EXPECT_EQ(commandCount(0x2002), 3) << "the old link's end, the new link's, and the next save's own";
        EXPECT_TRUE(waitFor([&] { return allEnded() && remote::readOpenSessionsFile(stateFile).empty(); }, 10s));
        TearDown();
    }
}

// The state file of open device map sessions follows the ledger: a program
// killed at any moment after a begin's reply (SIGKILL: no destructor runs)
// leaves the session to the next start, which ends it on the device before
// its own save.
#include "remote/controller/SessionLedgerFile.h"
#include "tests/norg/core/LogCapture.h"
#include "tests/remote/controller_e2e/SavingProgram.h"
#include "tests/remote/controller_e2e/StorageE2E.h"
#include "tests/support/HeldFileLock.h"

#include <optional>
#include <string>

using namespace storage_e2e;
using remote::openSessionsFile;
using remote::readOpenSessionsFile;
using remote::SessionDevice;

namespace {

class StorageStateFile : public StorageE2E {
protected:
    StorageStateFile() {
        if (const char* v = std::getenv("XDG_STATE_HOME")) savedStateHome = v;
    }
    ~StorageStateFile() override {
        if (savedStateHome) ::setenv("XDG_STATE_HOME", savedStateHome->c_str(), 1);
        else ::unsetenv("XDG_STATE_HOME");
    }
    // A small map on a device that refuses a new session while one is open;
    // this process is not connected to it. A fresh state folder (the
    // program's too, which inherits it), never the user's.
    void startDevice(const std::string& name) {
        ::setenv("XDG_STATE_HOME", (stateDir.file("state") / name).c_str(), 1);
        stateFile = openSessionsFile();
        start(false, 16 * 1024, [](devicesim::DeviceSimOptions& o) {
            o.prebuiltKeyFrames = 60;
            o.prebuiltMapPoints = 3000;
            o.storageBusyWhileOpen = true;
        });
        client.reset();
    }
    long ends(size_t from = 0) const { return commandCount(kEnd, from); }

    TempDir stateDir;
    fs::path stateFile;
    std::optional<std::string> savedStateHome;
};

}  // namespace

// The program is killed right after the begin's reply (the device holds its
// first block query), during the block transfer, and while the device holds
// the end it sent (the link reset, reconnects stalled); and right after the
// begin's reply again, its write of the state file killed between naming the
// new file and renaming it (the file then stands under its hidden name only,
// as such a kill leaves it). The next start owes the device that session's
// end: it goes first, the next save succeeds, and no hidden file is left.
TEST_F(StorageStateFile, AKilledProgramLeavesItsOpenSessionToTheNextStart) {
    enum class Moment { AfterBegin, DuringTransfer, EndUnanswered };
    const struct {
        const char* name;
        Moment at;
        bool writeInterrupted;
    } cases[] = {
        {"right after the begin's reply", Moment::AfterBegin, false},
        {"during the block transfer", Moment::DuringTransfer, false},
        {"with its end sent, unanswered, the link reset", Moment::EndUnanswered, false},
        {"in the begin's write, before its rename", Moment::AfterBegin, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startDevice(c.name);
        switch (c.at) {
        case Moment::AfterBegin: sim->setFault(kPull, Fault::silence()); break;
        case Moment::DuringTransfer:
        case Moment::EndUnanswered: sim->setFault(kPull, Fault::delayBy(100ms)); break;
        }
        SavingProgram program(*sim, stateDir.file("first.cvcm"));
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(waitFor([&] { return commandCount(kBegin) == 1 || !program.running(); }, 15s));
        ASSERT_TRUE(program.running()) << "the program could not start its save";
        switch (c.at) {
        case Moment::AfterBegin:
            // Its first block query comes once the reply is in.
            ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPull) >= 1; }, 10s));
            break;
        case Moment::DuringTransfer:
            ASSERT_TRUE(waitFor([&] { return sim->queryCount(kPull) >= 3; }, 10s));
            break;
        case Moment::EndUnanswered:
            sim->setFault(kCommand, Fault::silence(1));  // the end
            ASSERT_TRUE(waitFor([&] { return ends() == 1; }, 15s));
            sim->setFault(kCalibration, Fault::silence());  // reconnects open but stall
            {
                const uint64_t asked = sim->queryCount(kCalibration);
                sim->dropSessions(false);
                ASSERT_TRUE(waitFor([&] { return sim->queryCount(kCalibration) > asked; }, 10s))
                    << "the program did not try to reconnect";
            }
            break;
        }
        program.kill();
        EXPECT_TRUE(sim->storageSessionOpen());
        EXPECT_EQ(readOpenSessionsFile(stateFile).size(), 1u) << "the killed program's session is not in the state file";
        const fs::path hidden = stateFile.parent_path() / ".open-map-sessions.partial-4242-0";
        if (c.writeInterrupted) fs::rename(stateFile, hidden);
        sim->clearFaults();

        newClient();
        controller().keepOpenSessionsIn(stateFile);
        const size_t from = sim->commands().size();
        ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
        EXPECT_TRUE(waitFor([&] { return sim->commands().size() > from; }, 10s)) << "nothing was sent";
        const auto log = sim->commands();
        EXPECT_EQ(log.size() > from ? log[from].first : 0, kEnd) << "the owed end was not the first command";
        EXPECT_TRUE(waitFor([&] { return !sim->storageSessionOpen(); }, 10s)) << "the device's session was left open";
        EXPECT_TRUE(run(kSave, stateDir.file("second.cvcm")).ok) << controller().storageController().lastError();
        EXPECT_EQ(ends(from), 2) << "the owed end and the save's own";
        EXPECT_FALSE(fs::exists(hidden));
        client.reset();
        EXPECT_FALSE(fs::exists(stateFile));
        TearDown();
    }
}

// The state file holds sessions of another device at this device's address,
// and one of a file before the ids: the old one goes to this device, which
// refuses it (the log names the address and this device), and each connect
// says in one line how many are kept for whom. The other device's stay in
// the file, not taken over: this copy cannot end them.
TEST_F(StorageStateFile, AConnectSaysOnceWhatItKeepsForOtherDevicesAndWhoRefusedAnOldSession) {
    startDevice("kept");
    const SessionDevice other{"127.0.0.1", sim->port(), {0xA1, 0xA2}}, noId{"127.0.0.1", sim->port(), {}};
    std::vector<remote::OpenSession> kept;
    for (uint8_t i = 0; i < 3; ++i) kept.push_back({other, {i, 0, 0, 0xEE, 'S', 'V'}});
    kept.push_back({noId, {9, 0, 0, 0xEE, 'S', 'V'}});
    ASSERT_TRUE(remote::writeOpenSessionsFile(stateFile, kept));

    norg::test::ScopedCapture capture;
    newClient();
    controller().keepOpenSessionsIn(stateFile);
    std::vector<std::string> keeping, refused;
    const auto said = [&] {
        keeping.clear();
        refused.clear();
        for (const auto& r : capture.records()) {
            if (r.message.find("for other devices") != std::string::npos) keeping.push_back(r.message);
            if (r.message.find("refused its end") != std::string::npos) refused.push_back(r.message);
        }
    };
    for (size_t connect = 1; connect <= 2; ++connect) {
        ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
        ASSERT_TRUE(waitFor([&] { return said(), keeping.size() == connect && refused.size() == 1; }, 10s));
        EXPECT_TRUE(waitFor([&] { return controller().sessionLedger().size() == 0; }, 10s))
            << "another device's sessions were taken over";
        controller().disconnect();
    }
    EXPECT_EQ(ends(), 1) << "only the old session's end goes to this device";
    ASSERT_EQ(keeping.size(), 2u) << "one line per connect";
    EXPECT_NE(keeping[0].find("keeping 3 map session ends"), std::string::npos) << keeping[0];
    EXPECT_NE(keeping[0].find("3 of device a1a2 at 127.0.0.1:" + std::to_string(sim->port())), std::string::npos)
        << keeping[0];
    ASSERT_EQ(refused.size(), 1u);
    const std::string address = "127.0.0.1:" + std::to_string(sim->port());
    EXPECT_NE(refused[0].find("without a device id for " + address), std::string::npos) << refused[0];
    EXPECT_NE(refused[0].find(remote::describeDevice({"127.0.0.1", sim->port(), sim->zid()})), std::string::npos)
        << refused[0];
    client.reset();
    EXPECT_EQ(readOpenSessionsFile(stateFile).size(), 3u);
}

// Two copies of the program, each in a process of its own, share the state
// folder and one device, which refuses a new session while one is open.
// While A saves (its block pulls held at one moment or another), B starts,
// connects and tries a save: B leaves A's session alone (no end of it goes
// out), its own save is refused in the device's words, and A's file comes
// out the same as a save nobody disturbed. Then A is killed during its next
// save: B's next connect, without a restart (a connect of the user's, or
// its reconnect after the device dropped its link), ends A's session first,
// and B's next save succeeds. Nothing is left beside the state file.
TEST_F(StorageStateFile, ASecondCopyLeavesARunningCopysSaveAloneAndTakesOverAKilledOnes) {
    for (const uint64_t heldAt : {1u, 2u, 3u, 4u, 5u}) {
        const bool reconnect = heldAt % 2 == 0;
        SCOPED_TRACE("A's pull " + std::to_string(heldAt) + " held, then B " + (reconnect ? "reconnects" : "connects"));
        startDevice("copies at " + std::to_string(heldAt));
        // What an undisturbed save of this device's map gives.
        const fs::path whole = stateDir.file("whole.cvcm");
        newClient();
        ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
        const uint64_t pullsBefore = sim->queryCount(kPull);
        ASSERT_TRUE(run(kSave, whole).ok) << controller().storageController().lastError();
        ASSERT_GT(sim->queryCount(kPull) - pullsBefore, heldAt) << "a save has fewer pulls than the moments";
        client.reset();

        SavingProgram a(*sim);
        a.send("connect");
        ASSERT_EQ(a.next(), "connected");
        // A's pulls are answered one by one up to the one held.
        const uint64_t pulls = sim->queryCount(kPull);
        sim->holdStorageReplies(devicesim::StorageReply::Pull, true);
        const size_t from = sim->commands().size();
        a.send("save " + stateDir.file("a.cvcm").string());
        ASSERT_EQ(a.next(), "saving");
        const auto pullHeld = [&] { return sim->heldStorageReplyCount(devicesim::StorageReply::Pull) == 1; };
        for (uint64_t pull = 1;; ++pull) {
            ASSERT_TRUE(waitFor(pullHeld, 30s)) << "A's pull " << pull << " never came";
            ASSERT_EQ(sim->queryCount(kPull), pulls + pull);
            if (pull == heldAt) break;
            sim->releaseHeldStorageReplies(devicesim::StorageReply::Pull);
        }

        SavingProgram b(*sim);
        b.send("connect");
        ASSERT_EQ(b.next(), "connected");
        b.send("save " + stateDir.file("b.cvcm").string());
        ASSERT_EQ(b.next(), "saving");
        const std::string refused = b.next();
        EXPECT_EQ(refused.rfind("failed " + std::to_string(int(SessionFailure::DeviceBusy)) + " ", 0), 0u) << refused;
        EXPECT_NE(refused.find("the device is busy with another map transfer"), std::string::npos) << refused;
        EXPECT_EQ(ends(from), 0) << "B ended A's session";
        EXPECT_TRUE(sim->storageSessionOpen());

        sim->holdStorageReplies(devicesim::StorageReply::Pull, false);
        ASSERT_EQ(a.next(), "saved");
        EXPECT_TRUE(readAll(stateDir.file("a.cvcm")) == readAll(whole)) << "A's file differs from an undisturbed save";
        EXPECT_EQ(ends(from), 1) << "A's own end";

        // A is killed in its next save, its pulls held.
        sim->holdStorageReplies(devicesim::StorageReply::Pull, true);
        const uint64_t before = sim->queryCount(kPull);
        a.send("save " + stateDir.file("a2.cvcm").string());
        ASSERT_EQ(a.next(), "saving");
        ASSERT_TRUE(waitFor(pullHeld, 30s));
        EXPECT_EQ(sim->queryCount(kPull), before + 1);
        a.kill();
        sim->holdStorageReplies(devicesim::StorageReply::Pull, false);
        ASSERT_TRUE(sim->storageSessionOpen());

        const size_t reconnected = sim->commands().size();
        if (reconnect) {
            sim->dropSessions(false);
        } else {
            b.send("disconnect");
            ASSERT_EQ(b.next(), "disconnected");
            b.send("connect");
            ASSERT_EQ(b.next(), "connected");
        }
        EXPECT_TRUE(waitFor([&] { return !sim->storageSessionOpen(); }, 15s)) << "A's session was left open";
        const auto log = sim->commands();
        ASSERT_GT(log.size(), reconnected);
        EXPECT_EQ(log[reconnected].first, kEnd) << "A's end was not B's first command";
        b.send("save " + stateDir.file("b2.cvcm").string());
        ASSERT_EQ(b.next(), "saving");
        EXPECT_EQ(b.next(), "saved");
        EXPECT_TRUE(readAll(stateDir.file("b2.cvcm")) == readAll(whole));
        ASSERT_TRUE(b.quit());

        // B ended every session, its quit took its token's file with it, and
        // A's went when B found A ended.
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(stateFile.parent_path()))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"open-map-sessions.copies", "open-map-sessions.lock"}));
        TearDown();
    }
}

// A copy is killed during its save while this one is connected to the same
// device; then another program takes the state file's lock and keeps it.
// This copy's next connect returns at once and ends the killed copy's
// session on the device at once: finding it needs no lock. Its own save goes
// on while the lock is held, and once the lock is free the file is emptied.
TEST_F(StorageStateFile, AKilledCopysSessionIsEndedAtAConnectWhileAnotherProgramHoldsTheLock) {
    startDevice("taken over under a held lock");
    newClient();
    controller().keepOpenSessionsIn(stateFile);
    ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));

    SavingProgram a(*sim);
    a.send("connect");
    ASSERT_EQ(a.next(), "connected");
    sim->holdStorageReplies(devicesim::StorageReply::Pull, true);
    a.send("save " + stateDir.file("a.cvcm").string());
    ASSERT_EQ(a.next(), "saving");
    ASSERT_TRUE(waitFor([&] { return sim->heldStorageReplyCount(devicesim::StorageReply::Pull) == 1; }, 30s));
    a.kill();
    sim->holdStorageReplies(devicesim::StorageReply::Pull, false);
    ASSERT_TRUE(sim->storageSessionOpen());
    ASSERT_EQ(readOpenSessionsFile(stateFile).size(), 1u) << "the killed copy's session is not in the state file";

    varnel::test::HeldFileLock lock(stateFile.string() + ".lock", 30s);
    ASSERT_TRUE(lock.held());
    controller().disconnect();
    const size_t from = sim->commands().size();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "the connect waited for the state file";
    EXPECT_TRUE(waitFor([&] { return !sim->storageSessionOpen(); }, 5s))
        << "the killed copy's session waited for the lock";
    const auto log = sim->commands();
    EXPECT_EQ(log.size() > from ? log[from].first : 0, kEnd) << "its end was not the first command";
    EXPECT_TRUE(run(kSave, stateDir.file("b.cvcm")).ok) << controller().storageController().lastError();
    EXPECT_EQ(ends(from), 2) << "the killed copy's end and the save's own";

    lock.release();
    EXPECT_TRUE(waitFor([&] { return readOpenSessionsFile(stateFile).empty(); }, 15s))
        << "the ended session stayed in the state file";
    client.reset();
}

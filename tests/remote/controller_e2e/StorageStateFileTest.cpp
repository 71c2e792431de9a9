// The state file of open device map sessions follows the ledger: a program
// killed at any moment after a begin's reply (SIGKILL: no destructor runs)
// leaves the session to the next start, which ends it on the device before
// its own save.
#include "remote/controller/SessionLedgerFile.h"
#include "tests/norg/core/LogCapture.h"
#include "tests/remote/controller_e2e/StorageE2E.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <optional>
#include <string>

extern char** environ;

using namespace storage_e2e;
using remote::openSessionsFile;
using remote::readOpenSessionsFile;
using remote::SessionDevice;

namespace {

constexpr uint16_t kSave = StreamingMapStorageRemoteController::kSave;
constexpr const char* kCommand = "query/vslam/command_req";
constexpr const char* kCalibration = "query/vslam/calib_info";
constexpr uint64_t kBegin = 0x2000;
constexpr uint64_t kEnd = 0x2002;

// The program under test in a process of its own, killed with SIGKILL.
class SavingProgram {
public:
    SavingProgram(const devicesim::DeviceSim& device, const fs::path& map) {
        const std::string port = std::to_string(device.port()), commandPort = std::to_string(device.commandPort());
        const std::string exe = VARNEL_SAVE_UNTIL_KILLED, file = map.string();
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(port.c_str()),
                        const_cast<char*>(commandPort.c_str()), const_cast<char*>(file.c_str()), nullptr};
        if (::posix_spawn(&_pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) _pid = -1;
    }
    ~SavingProgram() { kill(); }
    bool started() const { return _pid > 0; }
    // Whether it still runs (it exits only when it could not start its save).
    bool running() {
        if (_pid > 0 && ::waitpid(_pid, nullptr, WNOHANG) != 0) _pid = -1;
        return _pid > 0;
    }
    void kill() {
        if (_pid <= 0) return;
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        _pid = -1;
    }

private:
    pid_t _pid = -1;
};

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
// the end it sent (the link reset, reconnects stalled). The next start owes
// the device that session's end: it goes first, and the next save succeeds.
TEST_F(StorageStateFile, AKilledProgramLeavesItsOpenSessionToTheNextStart) {
    enum class Moment { AfterBegin, DuringTransfer, EndUnanswered };
    const struct {
        const char* name;
        Moment at;
    } cases[] = {
        {"right after the begin's reply", Moment::AfterBegin},
        {"during the block transfer", Moment::DuringTransfer},
        {"with its end sent, unanswered, the link reset", Moment::EndUnanswered},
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
        client.reset();
        EXPECT_FALSE(fs::exists(stateFile));
        TearDown();
    }
}

// The state file holds sessions of another device at this device's address,
// and one of a file before the ids: the old one goes to this device, which
// refuses it (the log names the address and this device), and each connect
// says in one line how many are kept for whom.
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
    for (int connect = 0; connect < 2; ++connect) {
        ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
        ASSERT_TRUE(waitFor([&] { return controller().sessionLedger().size() == 3; }, 10s));
        controller().disconnect();
    }
    std::vector<std::string> keeping, refused;
    for (const auto& r : capture.records()) {
        if (r.message.find("for other devices") != std::string::npos) keeping.push_back(r.message);
        if (r.message.find("refused its end") != std::string::npos) refused.push_back(r.message);
    }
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

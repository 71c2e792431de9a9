// The state file of open device map sessions while another program holds
// its lock for 10 s, or while every flush of its folder takes 3 s: the start
// of the program, a disconnect, a connect to another device, a Cancel and a
// quit go on at once (a quit within its stated bound, saying what it could
// not write), and the ticket reaches the file once the disk lets it.
#include "remote/controller/SessionLedgerFile.h"
#include "storage/ReplacingFile.h"
#include "tests/remote/controller_e2e/StorageE2E.h"
#include "tests/support/HeldFileLock.h"

#include <atomic>
#include <string>
#include <thread>

using namespace storage_e2e;
using remote::openSessionsFile;
using remote::readOpenSessionsFile;

namespace {

// Far above what these take (tens of ms) and far below what the disk holds
// them without the writer of their own (6 to 10 s).
constexpr auto kPrompt = 2000ms;

// While `slow` is set, every flush of a state folder (".../varnel") takes 3 s.
std::atomic<bool> slow{false};
void slowFlush(const std::string& folder) {
    const std::string stateFolder = "/varnel";
    if (slow && folder.size() >= stateFolder.size() &&
        folder.compare(folder.size() - stateFolder.size(), stateFolder.size(), stateFolder) == 0)
        std::this_thread::sleep_for(3s);
}

enum class Disk { LockHeld, SlowFlush };
enum class Stop { Disconnect, ConnectElsewhere, Cancel, Quit };

class StorageStateFileHeld : public StorageE2E {
protected:
    void TearDown() override {
        StorageE2E::TearDown();
        if (other) other->stop();
        other.reset();
    }
    ~StorageStateFileHeld() override {
        slow = false;
        ReplacingFile::setFlushHookForTest(nullptr);
    }

    // A device and a state folder of its own; then the disk is held.
    void startHeld(const std::string& name, Disk disk) {
        stateHome.reset();  // puts XDG_STATE_HOME back before it is set anew
        stateHome = std::make_unique<StateHomeIn>(stateDir.file("state") / name);
        stateFile = openSessionsFile();
        start(false, 16 * 1024, smallBusyDevice);
        client.reset();
        if (disk == Disk::LockHeld) {
            lock = std::make_unique<varnel::test::HeldFileLock>(stateFile.string() + ".lock", 10s);
            ASSERT_TRUE(lock->held());
        } else {
            ReplacingFile::setFlushHookForTest(&slowFlush);
            slow = true;
        }
    }
    void releaseDisk() {
        if (lock) lock->release();
        slow = false;
    }
    // The program starts (as it makes its controller) and connects; the
    // start does not wait for the file.
    void startProgram() {
        const auto t0 = std::chrono::steady_clock::now();
        newClient();
        controller().keepOpenSessionsIn(stateFile);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, kPrompt) << "the start waited for the state file";
        ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
    }
    size_t inStateFile() const { return readOpenSessionsFile(stateFile).size(); }

    // One stop during a save whose ticket the disk holds from the file.
    void stopDuringASave(Disk disk, Stop stop, const char* name) {
        ASSERT_NO_FATAL_FAILURE(startHeld(name, disk));
        if (stop == Stop::ConnectElsewhere) {
            other = startAnotherDevice();
            ASSERT_TRUE(other);
        }
        ASSERT_NO_FATAL_FAILURE(startProgram());
        sim->setFault(kPull, Fault::delayBy(300ms));  // the save is under way at the stop
        TempDir dir;
        auto first = startSession(kSave, dir.file("first.cvcm"));
        // The begin's ticket is in the ledger: handed over to the held disk.
        ASSERT_TRUE(waitFor([&] { return commandCount(kBegin) == 1 && controller().sessionLedger().size() == 1; }, 10s))
            << "the save's begin was not answered";
        // The end sent at the stop resets the link unanswered: the session stays open, owed.
        if (stop != Stop::Cancel) sim->setFault(kCommand, Fault::resetLink(1));

        testing::internal::CaptureStderr();
        const auto t0 = std::chrono::steady_clock::now();
        switch (stop) {
        case Stop::Disconnect: controller().disconnect(); break;
        case Stop::ConnectElsewhere: ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", other->port()}})); break;
        case Stop::Cancel:
            storage().cancelSession();
            EXPECT_TRUE(waitFor([&] { return !sim->storageSessionOpen(); }, 10s));
            break;
        case Stop::Quit: client.reset(); break;
        }
        const auto took = std::chrono::steady_clock::now() - t0;
        const std::string said = testing::internal::GetCapturedStderr();
        std::printf("%s: %.0f ms\n", name, std::chrono::duration<double, std::milli>(took).count());
        if (stop == Stop::Quit) {
            EXPECT_LT(took, remote::StdControllerImpl::kQuitWriteWait + kPrompt) << "the quit waited past its bound";
            EXPECT_NE(said.find("varnel: quit before " + stateFile.string() + " could be written"), std::string::npos)
                << said;
            EXPECT_NE(said.find("may lack 1 map session still open (1 of " +
                                remote::describeDevice({"127.0.0.1", sim->port(), sim->zid()})),
                      std::string::npos)
                << said;
            releaseDisk();
            return;  // what the file lacks, the next start cannot end
        }
        EXPECT_LT(took, kPrompt) << (stop == Stop::Cancel ? "the device's session was ended late" : "the stop waited");
        ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(first.get());

        releaseDisk();
        if (stop == Stop::Cancel) {
            EXPECT_TRUE(waitFor([&] { return inStateFile() == 0; }, 15s));
            return;
        }
        EXPECT_TRUE(waitFor([&] { return inStateFile() == 1; }, 15s)) << "the ticket never reached the file";
        sim->clearFaults();
        if (stop == Stop::ConnectElsewhere) controller().disconnect();
        ASSERT_TRUE(controller().connect({{"tcp", "127.0.0.1", sim->port()}}));
        EXPECT_TRUE(run(kSave, dir.file("next.cvcm")).ok) << controller().storageController().lastError();
        EXPECT_EQ(inStateFile(), 0u);
    }

    void everyStop(Disk disk) {
        const struct {
            const char* name;
            Stop stop;
        } cases[] = {{"disconnect", Stop::Disconnect},
                     {"connect to another device", Stop::ConnectElsewhere},
                     {"cancel", Stop::Cancel},
                     {"quit", Stop::Quit}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            stopDuringASave(disk, c.stop, c.name);
            TearDown();
            lock.reset();
        }
    }

    TempDir stateDir;
    std::unique_ptr<StateHomeIn> stateHome;
    fs::path stateFile;
    std::unique_ptr<varnel::test::HeldFileLock> lock;
    std::unique_ptr<devicesim::DeviceSim> other;
};

}  // namespace

TEST_F(StorageStateFileHeld, NoStopWaitsForALockAnotherProgramHolds) { everyStop(Disk::LockHeld); }

TEST_F(StorageStateFileHeld, NoStopWaitsForASlowDisk) { everyStop(Disk::SlowFlush); }

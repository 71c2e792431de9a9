// The ledger's writer: another program that holds the state file's lock
// delays a change a bounded time per try, and the change is tried until it
// is written, waking a few times a second; the quit waits its bound at most
// and names what the file may lack or still list; a folder it cannot write
// is said once on standard error.
#include "remote/controller/LedgerWriter.h"
#include "remote/controller/SessionLedgerFile.h"
#include "storage/ReplacingFile.h"
#include "tests/support/HeldFileLock.h"
#include "tests/support/TestFolder.h"
#include "tests/support/ThreadWakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace qz::varnelcore::tools::remote;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const SessionDevice kDevice{"127.0.0.1", 7447, {0x0A, 0x0B}};
const std::vector<uint8_t> kReply{1, 0, 0, 0xEE, 'S', 'V'};

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    for (const auto end = Clock::now() + limit; !cond();) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// While set, every flush of the state folder takes 2 s.
std::atomic<bool> s_slowFlush{false};
void slowFlush(const std::string&) {
    if (s_slowFlush) std::this_thread::sleep_for(2s);
}

class LedgerWriterTest : public ::testing::Test {
protected:
    const fs::path dir = varnel::test::freshTestFolder("ledger-writer");
    const fs::path file = dir / "varnel" / "open-map-sessions";
    SessionLedger ledger;
    LedgerWriter writer{ledger};
    ~LedgerWriterTest() override {
        writer.finish(0ms);
        fs::remove_all(dir);
    }
    // A new session, handed over to the writer.
    void open() {
        ledger.open(kDevice, kReply, SessionLedger::State::InUse);
        writer.handOver();
    }
};

}  // namespace

TEST_F(LedgerWriterTest, ALockAnotherProgramHoldsDelaysTheChangeWhichIsWrittenOnceItIsFree) {
    varnel::test::HeldFileLock lock(file.string() + ".lock", 30s);
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(writer.start(file, [this](std::vector<OpenSession> s) { ledger.takeOver(s); }));
    open();
    const auto t0 = Clock::now();
    EXPECT_FALSE(writer.awaitTried({}));
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, LedgerWriter::kLockWait - 50ms);
    EXPECT_LT(took, LedgerWriter::kLockWait + 3s) << "a try waited for the lock past its bound";
    EXPECT_TRUE(readOpenSessionsFile(file).empty());

    // A stop ends a wait for the next try at once.
    const auto t1 = Clock::now();
    writer.handOver();
    EXPECT_FALSE(writer.awaitTried([] { return true; }));
    EXPECT_LT(Clock::now() - t1, 500ms);

    lock.release();
    EXPECT_TRUE(waitFor([&] { return readOpenSessionsFile(file).size() == 1; }, 5s)) << "the change was dropped";
    EXPECT_TRUE(writer.finish(1s).empty());
}

// While another program holds the lock with a change pending, the writer
// tries it less and less often: a few wakes a second, not one every 10 ms.
TEST_F(LedgerWriterTest, AHeldLockIsTriedAFewTimesASecond) {
    varnel::test::HeldFileLock lock(file.string() + ".lock", 30s);
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(writer.start(file, {}));
    open();
    ASSERT_TRUE(waitFor([] { return varnel::test::wakesOfThreads("vr-ledger") > 0; }, 5s));
    const uint64_t before = varnel::test::wakesOfThreads("vr-ledger");
    std::this_thread::sleep_for(3s);
    const uint64_t wakes = varnel::test::wakesOfThreads("vr-ledger") - before;
    std::printf("the writer woke %llu times in 3 s\n", static_cast<unsigned long long>(wakes));
    EXPECT_LT(wakes, 30u) << "the writer polls the held lock";
    lock.release();
    EXPECT_TRUE(waitFor([&] { return readOpenSessionsFile(file).size() == 1; }, 5s)) << "the change was dropped";
}

// A session ended while the write that brings it into the file is held by
// the disk: the quit does not wait for that write, and says that the file
// may still list it, naming its device.
TEST_F(LedgerWriterTest, AQuitNamesASessionEndedDuringAWriteItDoesNotWaitFor) {
    qz::varnelcore::slam::storage::ReplacingFile::setFlushHookForTest(&slowFlush);
    s_slowFlush = true;
    ASSERT_TRUE(writer.start(file, {}));
    const auto id = ledger.open(kDevice, kReply, SessionLedger::State::InUse);
    writer.handOver();
    std::this_thread::sleep_for(200ms);  // the write is under way, held by the disk
    ledger.answered(id);
    writer.handOver();
    const LedgerWriter::Left left = writer.finish(300ms);
    s_slowFlush = false;
    EXPECT_TRUE(left.unwritten.empty());
    ASSERT_EQ(left.endedStillListed.size(), 1u) << "the quit does not name the ended session";
    EXPECT_EQ(left.endedStillListed.front().beginReply, kReply);
    const std::string words = left.words();
    EXPECT_NE(words.find(": it may still list 1 map session that was ended (1 of device 0a0b at 127.0.0.1:7447)"),
              std::string::npos)
        << words;
    std::this_thread::sleep_for(2500ms);  // the write the quit left ends
    qz::varnelcore::slam::storage::ReplacingFile::setFlushHookForTest(nullptr);
}

TEST_F(LedgerWriterTest, AQuitWaitsItsBoundAtMostAndNamesWhatTheFileMayLack) {
    varnel::test::HeldFileLock lock(file.string() + ".lock", 30s);
    ASSERT_TRUE(lock.held());
    // One session in the file from an earlier run, one opened now.
    ASSERT_TRUE(writeOpenSessionsFile(file, {{kDevice, {2, 0, 0, 0xEE, 'S', 'V'}}}));
    ASSERT_TRUE(writer.start(file, [this](std::vector<OpenSession> s) { ledger.takeOver(s); }));
    writer.awaitLooked(Clock::time_point::max(), {});
    open();
    const auto t0 = Clock::now();
    const LedgerWriter::Left left = writer.finish(1500ms);
    EXPECT_LT(Clock::now() - t0, 1500ms + 500ms) << "the quit waited past its bound";
    EXPECT_EQ(left.file, file);
    ASSERT_EQ(left.unwritten.size(), 1u);
    EXPECT_EQ(left.unwritten.front().beginReply, kReply);
    EXPECT_EQ(left.kept, 1u);
    EXPECT_EQ(left.why, "another program holds its lock");
    const std::string words = left.words();
    EXPECT_EQ(words.find("quit before " + file.string() + " could be written (another program holds its lock): it may "
                         "lack 1 map session still open (1 of device 0a0b at 127.0.0.1:7447)"),
              0u)
        << words;
    EXPECT_NE(words.find("; the 1 map session it holds are ended by the next copy that connects to their device"),
              std::string::npos)
        << words;
    lock.release();
    std::this_thread::sleep_for(LedgerWriter::kRetryPause * 2);
    EXPECT_EQ(readOpenSessionsFile(file).size(), 1u) << "written after the quit";
}

TEST_F(LedgerWriterTest, AFolderItCannotWriteIsSaidOnce) {
    fs::create_directories(dir);
    std::ofstream(dir / "varnel") << "a file where the folder goes";
    ASSERT_TRUE(writer.start(file, {}));
    testing::internal::CaptureStderr();
    open();
    EXPECT_FALSE(writer.awaitTried({}));
    open();
    EXPECT_FALSE(writer.awaitTried({}));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("varnel: cannot write " + file.string() + " ("), 0u) << said;
    EXPECT_EQ(said.find("varnel:", 1), std::string::npos) << "said more than once: " << said;
}

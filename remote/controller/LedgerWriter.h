#pragma once
// The ledger's writer ("vr-ledger"): the one thread that reads and writes
// the state file of open device map sessions and the files beside it (the
// holders' file, the copies' folder: SessionLedgerFile.h, SessionHolder.h),
// so that no command, click, connect, disconnect or start of the program
// waits for the disk or for the file's lock. Whoever changes the ledger
// hands the change over (handOver) and goes on.
//
//   - At its start it takes back what killed writes left beside the file
//     (under the lock: a try, as below) and removes the files of copies that
//     have ended. Then, and again whenever asked (lookAgain: a connect), it
//     looks at the file without its lock and hands over the sessions that
//     copies which have ended left there (onFound), before it writes
//     anything after the look. A look asked while a try waits for the lock
//     ends that wait: it does not wait for another copy.
//   - This copy holds its sessions (SessionHolder) from its first write of
//     one until the thread ends, after its last write.
//   - A change handed over is written at once, whole, merged with what other
//     copies of the program wrote, under the file's lock. Another copy that
//     holds the lock is waited for at most kLockWait, tried again after
//     pauses that grow to kLockTryMaxPause (a few wakes a second); the
//     change (and a write that failed) is tried again kRetryPause later, and
//     again, never dropped. A try writes everything the ledger holds by then.
//   - Whoever needs the file to hold a change before going on (a save before
//     its blocks move) waits for the next try with a stop of its own
//     (awaitTried): a try ends within kLockWait and the disk's time. A begin
//     waits for the looks asked so far (awaitLooked).
//   - The quit (finish) waits a bound for the last try. A try that the disk
//     holds longer is left to end on its own (its thread detached, the
//     ledger no longer touched) and the quit is told what the file may lack.
//
// The ledger is touched only under this object's ledger lock, which the
// thread never holds across the disk; it comes before the ledger's own lock
// and whatever onFound takes.
#include "remote/controller/SessionLedger.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz::varnelcore::tools::remote {

class LedgerWriter {
public:
    using Clock = std::chrono::steady_clock;
    using Stop = std::function<bool()>;
    // The longest a try waits for another copy to release the file's lock.
    static constexpr std::chrono::milliseconds kLockWait{1000};
    // The pause before a change that could not be written is tried again.
    static constexpr std::chrono::milliseconds kRetryPause{500};
    // Told on the thread, at each look, the sessions of the file that copies
    // of the program which have ended left there (this copy's own are not).
    using OnFound = std::function<void(std::vector<OpenSession>)>;

    explicit LedgerWriter(SessionLedger& ledger) : _ledger(ledger) {}
    ~LedgerWriter();  // finishes at once when the quit did not
    LedgerWriter(const LedgerWriter&) = delete;
    LedgerWriter& operator=(const LedgerWriter&) = delete;

    // Starts the thread on `file`. False when it cannot be started (said on
    // standard error): nothing is read or kept then.
    bool start(std::filesystem::path file, OnFound onFound);
    // Whether a thread was started (and not yet finished).
    bool running() const;
    // The ledger changed: the file is to follow. Returns at once.
    void handOver();
    // The file is to be looked at again for sessions of copies that have
    // ended since. Returns at once.
    void lookAgain();
    // Waits until every look asked for so far was made (the start's too),
    // `until` or `stop` (polled). At once without a thread.
    void awaitLooked(Clock::time_point until, const Stop& stop) const;
    // Waits until a try that began after every change handed over so far
    // has ended, or `stop` (polled) says so; true when the file then holds
    // them. At once (true) without a thread.
    bool awaitTried(const Stop& stop) const;

    // What the file may lack or hold wrongly after the quit: sessions the
    // ledger holds that were not written (`kept` were), and sessions that
    // were ended but may still be listed. `why`: the last try's failure.
    struct Left {
        std::filesystem::path file;
        std::vector<OpenSession> unwritten;
        size_t kept = 0;
        std::vector<OpenSession> endedStillListed;
        std::string why;
        bool empty() const { return unwritten.empty() && endedStillListed.empty(); }
        // What the user is told, each session named by its device.
        std::string words() const;
    };
    // The quit: one more try of everything, waited for up to `bound` (and
    // no longer); then the thread ends or, held by the disk, is left to end
    // alone. Afterwards changes are no longer written.
    Left finish(Clock::duration bound);

private:
    struct Shared;
    static void _run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> _current() const;

    SessionLedger& _ledger;
    mutable std::mutex _lock;         // a leaf: guards the two below
    std::shared_ptr<Shared> _shared;  // from start to finish
    std::thread _thread;
};

}  // namespace qz::varnelcore::tools::remote

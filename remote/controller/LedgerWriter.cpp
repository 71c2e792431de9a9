#include "remote/controller/LedgerWriter.h"

#include "platform/UserNotice.h"
#include "norg/core/log/LogSource.h"
#include "remote/controller/SessionHolder.h"
#include "remote/controller/SessionLedgerFile.h"
#include "remote/controller/ThreadName.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace qz::varnelcore::tools::remote {

namespace {
norg::system::util::LogSource s_log("qz.varnelcore.controller.open_sessions");

// How often a waiter looks at its stop.
constexpr std::chrono::milliseconds kPollSlice{20};
// The longest pause between tries of a write that keeps failing.
constexpr std::chrono::milliseconds kFailedRetryMaxPause{30000};
}  // namespace

// What the thread shares with its owner; the thread keeps it alive when it
// outlives the owner (the quit left it to the disk).
struct LedgerWriter::Shared {
    std::filesystem::path file;
    OnFound onFound;

    std::mutex lock;  // a leaf: guards the counters and flags below
    std::condition_variable changed;
    uint64_t handed = 0;      // changes handed over
    uint64_t tried = 0;       // the handed count a finished try began with
    bool lastWritten = true;  // the last try wrote what it took
    std::string lastWhy;      // why it did not
    uint64_t looksAsked = 1;  // the start's look, and one for each lookAgain
    uint64_t looksMade = 0;   // the asked count the last look began with
    std::vector<OpenSession> writing;  // the sessions the try under way writes into the file
    bool finishing = false;   // the quit: everything written, then end
    bool finishTry = false;   // the quit asks for a try now
    bool done = false;        // the thread ended (or, finishing, wrote everything)
    std::atomic<bool> cut{false};  // the quit's bound is over: stop at once

    // Held while the thread uses the ledger, never across the disk; null once
    // the owner has gone.
    std::mutex ledgerLock;
    SessionLedger* ledger = nullptr;
};

LedgerWriter::~LedgerWriter() { finish(Clock::duration::zero()); }

std::shared_ptr<LedgerWriter::Shared> LedgerWriter::_current() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _shared;
}

bool LedgerWriter::start(std::filesystem::path file, OnFound onFound) {
    std::lock_guard<std::mutex> guard(_lock);
    if (_shared) return false;
    auto shared = std::make_shared<Shared>();
    shared->file = std::move(file);
    shared->onFound = std::move(onFound);
    shared->ledger = &_ledger;
    try {
        _thread = std::thread(_run, shared);
    } catch (const std::exception& e) {
        platform::tellUser("state-file-thread", "cannot start the thread that keeps open device map sessions in " +
                                                    shared->file.string() + " (" + e.what() +
                                                    "): a session a quit, kill or crash leaves open is not kept");
        return false;
    }
    _shared = std::move(shared);
    return true;
}

bool LedgerWriter::running() const { return _current() != nullptr; }

void LedgerWriter::handOver() {
    const auto s = _current();
    if (!s) return;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        ++s->handed;
    }
    s->changed.notify_all();
}

void LedgerWriter::lookAgain() {
    const auto s = _current();
    if (!s) return;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        ++s->looksAsked;
    }
    s->changed.notify_all();
}

void LedgerWriter::awaitLooked(Clock::time_point until, const Stop& stop) const {
    const auto s = _current();
    if (!s) return;
    std::unique_lock<std::mutex> guard(s->lock);
    const uint64_t target = s->looksAsked;
    while (s->looksMade < target && !s->done && Clock::now() < until && !(stop && stop()))
        s->changed.wait_for(guard, kPollSlice);
}

bool LedgerWriter::awaitTried(const Stop& stop) const {
    const auto s = _current();
    if (!s) return true;
    std::unique_lock<std::mutex> guard(s->lock);
    const uint64_t target = s->handed;
    while (s->tried < target && !s->done && !(stop && stop())) s->changed.wait_for(guard, kPollSlice);
    return s->tried >= target && s->lastWritten;
}

namespace {
// One look at the file for the sessions of copies that have ended; the
// first also removes the files of every copy found ended.
std::vector<OpenSession> lookForEndedCopies(const std::filesystem::path& file, const SessionHolder& holder,
                                            bool first) {
    if (first) HolderProbe(file).sweep();
    std::string unreadable;
    const SessionsByHolder found = sessionsOfEndedCopies(file, holder.token(), first ? &unreadable : nullptr);
    if (!unreadable.empty()) s_log.warn("ignoring %s: %s", file.c_str(), unreadable.c_str());
    if (first && found.ofRunningCopies > 0)
        s_log.info("%zu open map session%s in %s belong%s to other running copies of the program: left to them",
                   found.ofRunningCopies, found.ofRunningCopies == 1 ? "" : "s", file.c_str(),
                   found.ofRunningCopies == 1 ? "s" : "");
    return found.ofEndedCopies;
}
}  // namespace

void LedgerWriter::_run(std::shared_ptr<Shared> s) {
    nameThisThread("vr-ledger");
    // This copy as the holder of its sessions: released as the thread ends,
    // after its last write.
    SessionHolder holder(s->file);
    bool recover = true;      // what killed writes left beside the file is still to be taken back
    bool firstLook = true;
    uint64_t looksAskedAtTry = 0;  // a look asked after that ends a wait for the lock
    Clock::time_point retryAt = Clock::time_point::max();  // a change left unwritten is tried again then
    auto failedPause = kRetryPause;  // grows while writes fail (a folder that cannot be written)
    // Another copy's lock is tried again less often the longer it holds it,
    // across tries too, and the pauses end early at a look or the quit.
    LockWait wait{kLockWait,
                  [&s, &looksAskedAtTry] {
                      if (s->cut) return true;
                      std::lock_guard<std::mutex> guard(s->lock);
                      return s->looksAsked > looksAskedAtTry;
                  },
                  {},
                  [&s](std::chrono::milliseconds pause) {
                      std::unique_lock<std::mutex> guard(s->lock);
                      s->changed.wait_for(guard, pause);
                  }};
    while (true) {
        bool look = false;
        {
            std::unique_lock<std::mutex> guard(s->lock);
            const auto due = [&] {
                return s->cut || s->finishTry || s->handed > s->tried || s->looksAsked > s->looksMade ||
                       Clock::now() >= retryAt;
            };
            while (!due()) {
                if (retryAt == Clock::time_point::max()) s->changed.wait(guard);
                else s->changed.wait_until(guard, retryAt);
            }
            if (s->cut) break;
            s->finishTry = false;
            look = s->looksAsked > s->looksMade;
            looksAskedAtTry = s->looksAsked;
        }
        // A try: what killed writes left goes back into the file first, so
        // that the look that follows finds it; busy, it is tried again with
        // the change, and the look does not wait for it.
        FileUpdate update;
        if (recover) {
            update = recoverInterruptedWrites(s->file, wait);
            if (update.result != FileUpdate::Result::LockBusy) {
                recover = false;
                look = look || bool(update);
            }
        }
        if (look) {
            uint64_t asked = 0;
            {
                std::lock_guard<std::mutex> guard(s->lock);
                asked = s->looksAsked;
            }
            looksAskedAtTry = asked;
            auto found = lookForEndedCopies(s->file, holder, firstLook);
            firstLook = false;
            {
                std::lock_guard<std::mutex> ledger(s->ledgerLock);
                if (!s->ledger) break;
                if (s->onFound) s->onFound(std::move(found));
            }
            {
                std::lock_guard<std::mutex> guard(s->lock);
                s->looksMade = asked;
            }
            s->changed.notify_all();
        }
        // Then everything the ledger holds by now (the look's sessions too).
        uint64_t handed = 0;
        {
            std::lock_guard<std::mutex> guard(s->lock);
            handed = s->handed;
        }
        SessionLedger::FileChanges changes;
        {
            std::lock_guard<std::mutex> ledger(s->ledgerLock);
            if (!s->ledger) break;
            changes = s->ledger->fileChanges();
        }
        if (update.result != FileUpdate::Result::LockBusy) update = {};
        if (update && changes.any) {
            // What a quit that does not wait for this write names as what the file may hold.
            {
                std::lock_guard<std::mutex> guard(s->lock);
                for (const auto& h : changes.held) s->writing.push_back(h.session);
            }
            update = updateOpenSessionsFile(s->file, changes, &holder, wait);
            std::lock_guard<std::mutex> guard(s->lock);
            s->writing.clear();
        }
        bool more = false;
        {
            std::lock_guard<std::mutex> ledger(s->ledgerLock);
            if (!s->ledger) break;
            if (update && changes.any) more = s->ledger->fileWritten(changes);
        }
        if (update.result == FileUpdate::Result::Failed)
            platform::tellUser("state-file-write " + s->file.string(),
                               "cannot write " + s->file.string() + " (" + update.why +
                                   "): until it can, a map session this program leaves open on a device when it is "
                                   "killed or crashes is not ended at its next start; it keeps trying");
        // Written with more to write: again at once; not written: after a
        // pause, longer after each failure but for a lock another copy holds.
        if (update.result == FileUpdate::Result::Failed) {
            retryAt = Clock::now() + failedPause;
            failedPause = std::min(failedPause * 2, kFailedRetryMaxPause);
        } else {
            failedPause = kRetryPause;
            retryAt = !update ? Clock::now() + kRetryPause : more ? Clock::now() : Clock::time_point::max();
        }
        wait.firstPause = update.result == FileUpdate::Result::LockBusy ? kLockTryMaxPause : LockWait{}.firstPause;
        bool finished = false;
        {
            std::lock_guard<std::mutex> guard(s->lock);
            s->tried = std::max(s->tried, handed);
            s->lastWritten = bool(update);
            s->lastWhy = update.why;
            finished = s->finishing && update && !more && s->handed == handed;
            if (finished) s->done = true;
        }
        s->changed.notify_all();
        if (finished) return;
    }
    {
        std::lock_guard<std::mutex> guard(s->lock);
        s->done = true;
    }
    s->changed.notify_all();
}

LedgerWriter::Left LedgerWriter::finish(Clock::duration bound) {
    Left left;
    std::shared_ptr<Shared> s;
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(_lock);
        s = std::move(_shared);
        thread = std::move(_thread);
    }
    if (!s) return left;
    left.file = s->file;
    {
        std::unique_lock<std::mutex> guard(s->lock);
        s->finishing = true;
        s->finishTry = true;
        s->changed.notify_all();
        s->changed.wait_until(guard, Clock::now() + bound, [&s] { return s->done; });
        if (!s->done) left.why = s->lastWhy.empty() ? "the disk did not finish writing it in time" : s->lastWhy;
        // Whatever the thread does from now on, it no longer touches the
        // ledger; a thread waiting for the lock or a pause ends at once.
        s->cut = true;
        s->changed.notify_all();
        s->changed.wait_for(guard, kPollSlice, [&s] { return s->done; });
    }
    std::vector<OpenSession> writing;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        writing = s->writing;
    }
    {
        std::lock_guard<std::mutex> ledger(s->ledgerLock);
        const auto changes = _ledger.fileChanges();
        for (const auto& h : changes.held) {
            if (h.inFile) ++left.kept;
            else left.unwritten.push_back(h.session);
        }
        left.endedStillListed = changes.ended;
        // A write the quit does not wait for may still bring in sessions
        // that were ended meanwhile.
        for (const OpenSession& w : writing) {
            const auto same = [&w](const OpenSession& o) { return sameSession(o, w); };
            const bool held = std::any_of(changes.held.begin(), changes.held.end(),
                                          [&same](const auto& h) { return same(h.session); });
            if (!held && std::none_of(left.endedStillListed.begin(), left.endedStillListed.end(), same))
                left.endedStillListed.push_back(w);
        }
        s->ledger = nullptr;
    }
    bool done = false;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        done = s->done;
    }
    // A thread the disk holds is not waited for: it ends with its write.
    if (done) thread.join();
    else thread.detach();
    if (left.empty()) left.why.clear();
    return left;
}

std::string LedgerWriter::Left::words() const {
    const auto sessions = [](size_t n) { return std::to_string(n) + " map session" + (n == 1 ? "" : "s"); };
    const auto devicesOf = [](const std::vector<OpenSession>& of) {
        std::vector<SessionDevice> devices;
        for (const OpenSession& s : of) devices.push_back(s.device);
        return describeDevices(devices);
    };
    std::string text = "quit before " + file.string() + " could be written (" + why + ")";
    if (!unwritten.empty()) {
        text += ": it may lack " + sessions(unwritten.size()) + " still open (" + devicesOf(unwritten) +
                "), which no later copy of the program can end then, and a device that refuses a new map session "
                "while one is open refuses them until it ends it itself";
        if (kept > 0) text += "; the " + sessions(kept) + " it holds are ended by the next copy that connects to their device";
    }
    if (!endedStillListed.empty())
        text += std::string(unwritten.empty() ? ": it" : "; it") + " may still list " +
                sessions(endedStillListed.size()) + " that " + (endedStillListed.size() == 1 ? "was" : "were") +
                " ended (" + devicesOf(endedStillListed) + "), whose end a later copy sends once more, which the "
                "device refuses";
    return text;
}

}  // namespace qz::varnelcore::tools::remote

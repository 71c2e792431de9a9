// The map storage session lifecycle: start, the body on its own thread, stop,
// completion, commit or discard of the storage, and the high-rate switch.
#include "remote/controller/Controller.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"
#include "tests/support/IdleController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::slam::storage;
using namespace std::chrono_literals;

namespace {

// Records what the storage controller asks of its owner.
class FakeOwner : public varnel::test::IdleController {
public:
    std::mutex lock;
    std::vector<bool> highRate;  // arguments of setHighRateEventsDisabled, in order

    void setHighRateEventsDisabled(bool disabled) override {
        std::lock_guard<std::mutex> g(lock);
        highRate.push_back(disabled);
    }
    std::vector<bool> highRateCalls() {
        std::lock_guard<std::mutex> g(lock);
        return highRate;
    }
    bool isConnected() override { return true; }
    bool isLidarFrameFetchEnabled() override { return true; }
};

class FakeIO : public StreamingMapStorageIO {
public:
    bool commitResult = true;
    int commits = 0, discards = 0, closes = 0;
    bool write(const void*, size_t) override { return true; }
    bool read(void*, size_t) override { return false; }
    bool readBlock(uint8_t*, std::vector<uint8_t>&) override { return false; }
    bool close() override {
        ++closes;
        return true;
    }
    bool commit() override {
        ++commits;
        return commitResult;
    }
    void discard() override { ++discards; }
};

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A body that ends with the given final state after reporting some progress.
StreamingMapStorageRemoteControllerImpl::SessionBody endWith(uint8_t finalState) {
    return [finalState](StreamingMapStorageRemoteControllerImpl& c) {
        SessionProgress p;
        p.progress = 128;
        p.state = session_state::kRunning;
        p.carriedTail = 0xBEEF;
        c.setProgress(p);
        c.setState(finalState);
    };
}

struct Completion {
    std::mutex lock;
    std::vector<bool> results;
    std::thread::id thread;
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return results.size();
    }
    std::function<void(bool)> callback() {
        return [this](bool ok) {
            std::lock_guard<std::mutex> g(lock);
            results.push_back(ok);
            thread = std::this_thread::get_id();
        };
    }
};

}  // namespace

TEST(StorageSessionShell, FinalStateDecidesCompletionAndCommit) {
    struct Case {
        uint8_t finalState;
        bool commitResult;
        bool expected;
        int commits, discards;
        uint8_t stateAfter;
    } cases[] = {
        {session_state::kDone, true, true, 1, 0, session_state::kDone},
        // The file could not take the place of the old one: a failed session, not "done".
        {session_state::kDone, false, false, 1, 0, session_state::kTransferFailed},
        {session_state::kCommandTimeOut, true, false, 0, 1, session_state::kCommandTimeOut},
        {session_state::kCommandFailed, true, false, 0, 1, session_state::kCommandFailed},
        {session_state::kTransferFailed, true, false, 0, 1, session_state::kTransferFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.finalState));
        FakeOwner owner;
        StreamingMapStorageRemoteControllerImpl storage(&owner, endWith(c.finalState));
        auto io = std::make_shared<FakeIO>();
        io->commitResult = c.commitResult;
        Completion done;
        EXPECT_TRUE(storage.startSession(StreamingMapStorageRemoteController::kSave, io, done.callback()));
        // Nobody stops or joins it: the session finishes by itself.
        ASSERT_TRUE(waitFor([&] { return done.count() == 1; }));
        EXPECT_FALSE(storage.isSessionActive());  // already when the completion runs
        {
            std::lock_guard<std::mutex> g(done.lock);
            EXPECT_EQ(done.results, std::vector<bool>{c.expected});
            EXPECT_NE(done.thread, std::this_thread::get_id());
        }
        EXPECT_TRUE(waitFor([&] { return storage.stopFinishedSession(); }));
        storage.stopSession();  // a stop after the end does nothing
        EXPECT_EQ(done.results, std::vector<bool>{c.expected});
        EXPECT_EQ(io->commits, c.commits);
        EXPECT_EQ(io->discards, c.discards);
        EXPECT_EQ(owner.highRateCalls(), (std::vector<bool>{true, false}));
        EXPECT_EQ(storage.getProgress().progress, 128);
        EXPECT_EQ(storage.getProgress().carriedTail, 0xBEEF);
        EXPECT_EQ(storage.getProgress().state, c.stateAfter);
    }
}

TEST(StorageSessionShell, IdleStopAndDefaultBody) {
    FakeOwner owner;
    StreamingMapStorageRemoteControllerImpl storage(&owner);
    storage.stopSession();
    EXPECT_TRUE(owner.highRateCalls().empty());  // idle: no callback, subscriptions untouched

    // No session procedure installed: the session fails as a command failure.
    auto io = std::make_shared<FakeIO>();
    Completion done;
    storage.startSession(StreamingMapStorageRemoteController::kLoad, io, done.callback());
    EXPECT_EQ(storage.getSessionKind(), StreamingMapStorageRemoteController::kLoad);
    ASSERT_TRUE(waitFor([&] { return storage.sessionState() == session_state::kCommandFailed; }));
    storage.stopSession();
    EXPECT_EQ(done.results, std::vector<bool>{false});
    EXPECT_EQ(io->closes, 1);
}

TEST(StorageSessionShell, StartingAgainStopsTheRunningSessionFirst) {
    FakeOwner owner;
    std::mutex logLock;
    std::vector<std::string> log;
    auto note = [&](std::string s) {
        std::lock_guard<std::mutex> g(logLock);
        log.push_back(std::move(s));
    };
    StreamingMapStorageRemoteControllerImpl storage(&owner, [&](StreamingMapStorageRemoteControllerImpl& c) {
        note("body " + std::to_string(c.getSessionKind()));
        while (!c.isCancelled()) std::this_thread::sleep_for(1ms);
        c.setState(session_state::kTransferFailed);
    });
    storage.startSession(0, nullptr, [&](bool ok) { note(std::string("done 0 ") + (ok ? "ok" : "failed")); });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(logLock);
        return !log.empty();
    }));
    storage.startSession(1, nullptr, [&](bool) { note("done 1"); });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(logLock);
        return log.size() == 3;
    }));
    storage.stopSession();
    EXPECT_EQ(log, (std::vector<std::string>{"body 0", "done 0 failed", "body 1", "done 1"}));
    EXPECT_EQ(owner.highRateCalls(), (std::vector<bool>{true, false, true, false}));
}

TEST(StorageSessionShell, BodyFailuresBecomeStates) {
    FakeOwner owner;
    std::string selfStop;
    StreamingMapStorageRemoteControllerImpl storage(&owner, [&](StreamingMapStorageRemoteControllerImpl& c) {
        try {
            c.stopSession();  // would join itself
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::resource_deadlock_would_occur) selfStop = "refused";
        }
        throw std::runtime_error("session body failed");
    });
    Completion done;
    storage.startSession(0, nullptr, done.callback());
    ASSERT_TRUE(waitFor([&] { return storage.sessionState() == session_state::kTransferFailed; }));
    storage.stopSession();
    EXPECT_EQ(selfStop, "refused");
    EXPECT_EQ(done.results, std::vector<bool>{false});
}

TEST(StorageSessionShell, ConcurrentStopsCompleteOnce) {
    for (int round = 0; round < 20; ++round) {
        FakeOwner owner;
        StreamingMapStorageRemoteControllerImpl storage(&owner, endWith(session_state::kDone));
        Completion done;
        storage.startSession(0, nullptr, done.callback());
        std::thread a([&] { storage.stopSession(); });
        std::thread b([&] { storage.stopSession(); });
        a.join();
        b.join();
        ASSERT_EQ(done.results.size(), 1u);
        EXPECT_EQ(owner.highRateCalls(), (std::vector<bool>{true, false}));
    }
}

// A session ends with nobody joining it (no status thread: not connected),
// and while its slow commit runs (a disk flushing a large map) every call the
// window or the status thread makes returns at once: the session reads
// active until the file is committed, so the next start never waits for the
// disk either, and neither does taking the connection back.
TEST(StorageSessionShell, ASlowCommitHoldsNoCaller) {
    class SlowCommitIO : public FakeIO {
    public:
        std::atomic<bool> committing{false}, committed{false};
        bool commit() override {
            committing = true;
            std::this_thread::sleep_for(1500ms);
            committed = true;
            return FakeIO::commit();
        }
    };
    FakeOwner owner;
    StreamingMapStorageRemoteControllerImpl storage(&owner, endWith(session_state::kDone));
    auto io = std::make_shared<SlowCommitIO>();
    Completion done;
    storage.startSession(StreamingMapStorageRemoteController::kSave, io, done.callback());
    ASSERT_TRUE(waitFor([&] { return io->committing.load(); }));

    // Each call as the window (and the status thread) makes them; a call that
    // waited for the commit would take most of its 1.5 s.
    const auto slowest = [](const std::function<void()>& call) {
        const auto t0 = std::chrono::steady_clock::now();
        call();
        return std::chrono::steady_clock::now() - t0;
    };
    std::chrono::steady_clock::duration worst{};
    bool activeThroughout = true;
    while (!io->committed) {
        worst = std::max(worst, slowest([&] { activeThroughout = activeThroughout && (storage.isSessionActive() || io->committed); }));
        worst = std::max(worst, slowest([&] { storage.getProgress(); }));
        worst = std::max(worst, slowest([&] { storage.getSessionKind(); }));
        worst = std::max(worst, slowest([&] { storage.report(); }));
        worst = std::max(worst, slowest([&] { storage.cancelSession(); }));
        worst = std::max(worst, slowest([&] { storage.stopFinishedSession(); }));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(activeThroughout) << "the buttons came back before the file was committed";
    EXPECT_LT(worst, 500ms);
    ASSERT_TRUE(waitFor([&] { return done.count() == 1; }));
    EXPECT_EQ(io->commits, 1);
    EXPECT_EQ(done.results, std::vector<bool>{true});  // the cancel during the commit changed nothing

    // The next session starts at once. A link lost (or a disconnect) during
    // its commit does not wait for the disk either: the session completes on
    // its own and leaves the high-rate data to the controller's next connection.
    auto next = std::make_shared<SlowCommitIO>();
    Completion again;
    const size_t switchesBefore = owner.highRateCalls().size();
    EXPECT_LT(slowest([&] { storage.startSession(StreamingMapStorageRemoteController::kSave, next, again.callback()); }), 500ms);
    ASSERT_TRUE(waitFor([&] { return next->committing.load(); }));
    EXPECT_LT(slowest([&] { storage.detachConnection(); }), 500ms);
    ASSERT_TRUE(waitFor([&] { return again.count() == 1; }));
    EXPECT_EQ(again.results, std::vector<bool>{true});
    const auto switches = owner.highRateCalls();
    EXPECT_EQ(std::vector<bool>(switches.begin() + long(switchesBefore), switches.end()), std::vector<bool>{true});
}

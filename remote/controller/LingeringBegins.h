#pragma once
// Links kept open for the answer to a map session's begin that nobody waits
// for any more: a disconnect (or a connect to another device, or a quit)
// gives a begin in flight up at once, and a begin's wait may run out just
// before the device answers. The device has begun the session all the same
// and refuses new ones until it is ended, which only an end sent with the
// answer's ticket does. Each kept link gets a thread of its own
// ("vr-linger") that waits for the answer until the begin's wait is over,
// hands an answer to the controller (which ends its session on that link)
// and then lets the link go: the last holder of a link the controller has
// dropped closes it.
#include "remote/connection/ConnectionBlob.h"
#include "remote/controller/AsyncCommand.h"
#include "remote/controller/SessionLedger.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace qz::varnelcore::tools::remote {

// The answer to a begin that came after its caller stopped waiting; put on
// the link's reader thread, so putting never blocks for long.
class LateBeginAnswer {
public:
    void put(std::shared_ptr<AsyncCommandResp> answer);
    // Waits for it until `until`, or until `cut` (polled) says to stop; null when none came.
    std::shared_ptr<AsyncCommandResp> waitUntil(std::chrono::steady_clock::time_point until,
                                                const std::function<bool()>& cut);

private:
    std::mutex _lock;
    std::condition_variable _arrived;
    std::shared_ptr<AsyncCommandResp> _answer;  // guarded by _lock
};

class LingeringBegins {
public:
    using Clock = std::chrono::steady_clock;
    using Cut = std::function<bool()>;
    struct Begin {
        std::shared_ptr<ConnectionBlob> link;
        SessionDevice device;  // who the begin went to
        Clock::time_point answerBy;  // its wait is over (the device's time-out and the late replies' keep)
        std::chrono::milliseconds endWait{0};  // how long the end of its session may take
        std::shared_ptr<LateBeginAnswer> answer;
    };
    // Runs on the link's thread with an answer that came; `cut` turns true
    // when a quit's bound is over and whatever still waits must give up.
    using OnAnswer = std::function<void(const Begin&, std::shared_ptr<AsyncCommandResp>, const Cut& cut)>;

    explicit LingeringBegins(OnAnswer onAnswer) : _onAnswer(std::move(onAnswer)) {}
    ~LingeringBegins() { finish(std::chrono::milliseconds(0)); }
    LingeringBegins(const LingeringBegins&) = delete;
    LingeringBegins& operator=(const LingeringBegins&) = delete;

    // Keeps the link until the begin's answer is handled or its wait is
    // over. False when no thread could be started: the link goes at once.
    bool keep(Begin begin);
    // Waits while a link to `device` is kept, until `until` or `stop` (polled) says so.
    void waitForDevice(const SessionDevice& device, Clock::time_point until, const Cut& stop);
    // Waits up to `bound` for every kept link to be done, then cuts what is
    // left and joins all. Nothing is kept afterwards.
    void finish(std::chrono::milliseconds bound);
    size_t keptCount() const;

private:
    struct Kept {
        SessionDevice device;
        std::thread thread;
        bool done = false;  // guarded by _lock
    };
    void _run(Begin begin, Kept* kept);
    // Joins the threads that are done. Under _lock (their threads no longer take it).
    void _joinDoneLocked();

    const OnAnswer _onAnswer;
    std::atomic<bool> _cut{false};
    mutable std::mutex _lock;
    std::condition_variable _changed;
    std::list<Kept> _kept;  // guarded by _lock
};

}  // namespace qz::varnelcore::tools::remote

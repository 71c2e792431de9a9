/*
 * Parks each begin on a thread of its own until its answer comes, its time is over, its link
 * closes or the cut falls. keep adds a list entry and starts _run, which waits on the
 * LateBeginAnswer, passes an answer to _onAnswer, drops the link and marks the entry done. Done
 * entries stay listed until the next keep or finish joins them, so waiters test done, not the
 * list's length.
 */
#include "remote/controller/LingeringBegins.h"

#include "remote/controller/ThreadName.h"

namespace qz::varnelcore::tools::remote {

namespace {
// How often a waiter looks at its stop.
constexpr std::chrono::milliseconds kPollSlice{20};
}  // namespace

void LateBeginAnswer::put(std::shared_ptr<AsyncCommandResp> answer) {
    {
        std::lock_guard<std::mutex> guard(_lock);
        _answer = std::move(answer);
    }
    _arrived.notify_all();
}

// An answer already there is returned even when `until` has passed, since the loop tests it first.
// Nothing notifies when `cut` turns true, hence the slices: with 50 ms left the waits are about
// 20, 20 and 10 ms.
std::shared_ptr<AsyncCommandResp> LateBeginAnswer::waitUntil(std::chrono::steady_clock::time_point until,
                                                             const std::function<bool()>& cut) {
    std::unique_lock<std::mutex> guard(_lock);
    while (!_answer && std::chrono::steady_clock::now() < until && !cut())
        _arrived.wait_until(guard, std::min(until, std::chrono::steady_clock::now() + kPollSlice));
    return std::move(_answer);
}

bool LingeringBegins::keep(Begin begin) {
    std::lock_guard<std::mutex> guard(_lock);
    _joinDoneLocked();
    if (_cut) return false;
    // The thread keeps this entry's address, which std::list leaves valid while other entries come
    // and go.
    Kept& kept = _kept.emplace_back();
    kept.device = begin.device;
    try {
        kept.thread = std::thread([this, begin = std::move(begin), k = &kept]() mutable { _run(std::move(begin), k); });
    } catch (...) {
        _kept.pop_back();
        return false;
    }
    return true;
}

void LingeringBegins::_run(Begin begin, Kept* kept) {
    nameThisThread("vr-linger");
    const Cut cut = [this] { return _cut.load(); };
    // A link that went meanwhile brings no answer any more.
    const Cut gone = [this, &begin] { return _cut.load() || !begin.link->isOpen(); };
    if (auto answer = begin.answer->waitUntil(begin.answerBy, gone)) {
        try {
            _onAnswer(begin, std::move(answer), cut);
        } catch (...) {
            // What the controller could not do for this answer stays undone; the link goes all the same.
        }
    }
    // The link goes here, not at the join: a join never waits for a link's close.
    begin = {};
    {
        std::lock_guard<std::mutex> guard(_lock);
        kept->done = true;
    }
    _changed.notify_all();
}

void LingeringBegins::_joinDoneLocked() {
    for (auto it = _kept.begin(); it != _kept.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        if (it->thread.joinable()) it->thread.join();
        it = _kept.erase(it);
    }
}

void LingeringBegins::waitForDevice(const SessionDevice& device, Clock::time_point until, const Cut& stop) {
    std::unique_lock<std::mutex> guard(_lock);
    const auto held = [&] {
        for (const Kept& k : _kept)
            if (!k.done && k.device.reachedBy(device)) return true;
        return false;
    };
    while (held() && Clock::now() < until && !stop())
        _changed.wait_until(guard, std::min(until, Clock::now() + kPollSlice));
}

void LingeringBegins::finish(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> guard(_lock);
    const auto allDone = [this] {
        for (const Kept& k : _kept)
            if (!k.done) return false;
        return true;
    };
    // The threads first get `bound` to end by themselves; then _cut makes their waits give up, and
    // the second wait has no limit. Because _cut is set under _lock, a keep either added its entry
    // before and is waited for, or sees _cut and refuses.
    _changed.wait_until(guard, Clock::now() + bound, allDone);
    _cut = true;
    _changed.wait(guard, allDone);
    _joinDoneLocked();
}

size_t LingeringBegins::keptCount() const {
    std::lock_guard<std::mutex> guard(_lock);
    size_t n = 0;
    for (const Kept& k : _kept) n += k.done ? 0 : 1;
    return n;
}

}  // namespace qz::varnelcore::tools::remote

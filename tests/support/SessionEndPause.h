#pragma once
// Holds an ending Zenoh session at one step of its end (through the
// session's test hook) until released, or for at most 5 s. The hook is
// process-wide and goes when this object does.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "zenoh/Session.h"

namespace varnel::testing {

class SessionEndPause {
 public:
  using Step = qz::varnelcore::zenoh::Session::EndStep;

  explicit SessionEndPause(Step at) {
    qz::varnelcore::zenoh::Session::setEndStepHookForTest([at, s = state_](Step step) {
      if (step != at || s->hit.exchange(true)) return;  // the first session to reach it
      s->reached.set_value();
      s->released.wait_for(std::chrono::seconds(5));
    });
  }
  ~SessionEndPause() {
    release();
    qz::varnelcore::zenoh::Session::setEndStepHookForTest(nullptr);
  }
  SessionEndPause(const SessionEndPause&) = delete;
  SessionEndPause& operator=(const SessionEndPause&) = delete;

  // True once a session is held at the step.
  bool waitReached(std::chrono::milliseconds limit) {
    return state_->reachedFuture.wait_for(limit) == std::future_status::ready;
  }
  void release() {
    if (!state_->releasedOnce.exchange(true)) state_->release.set_value();
  }

 private:
  // Shared with the hook, which may still run on a reader thread after this goes.
  struct State {
    std::atomic<bool> hit{false};
    std::atomic<bool> releasedOnce{false};
    std::promise<void> reached;
    std::promise<void> release;
    std::future<void> reachedFuture = reached.get_future();
    std::shared_future<void> released = release.get_future().share();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace varnel::testing

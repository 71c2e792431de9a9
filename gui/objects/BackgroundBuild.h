#pragma once
// One worker thread that builds a value (vertex lists and the like) away from
// the UI thread. A request replaces one still waiting to start, so a burst of
// store changes costs one build, not one each; the UI thread takes the
// finished value when it is ready and keeps showing the old one until then.
// The thread starts on the first request and is joined on destruction (the
// running build finishes first).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace norg::robot_platforms::tarnwell::gui::obj {

template <typename Result>
class BackgroundBuild {
 public:
  using Job = std::function<Result()>;

  BackgroundBuild() = default;
  BackgroundBuild(const BackgroundBuild&) = delete;
  BackgroundBuild& operator=(const BackgroundBuild&) = delete;
  ~BackgroundBuild() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      pending_ = nullptr;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void request(Job job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ = std::move(job);
      ++requested_;
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
  }

  // The newest finished value, once; nothing while none is ready. A value
  // whose request was overtaken by a newer one is still handed out: it is
  // newer than what is shown.
  std::optional<Result> takeFinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(finished_, std::nullopt);
  }

  // True while a request has not been handed out by takeFinished.
  bool busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return covered_ != requested_ || finished_.has_value();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || pending_; });
      if (stopping_) return;
      Job job = std::exchange(pending_, nullptr);
      const std::uint64_t serial = requested_;
      lock.unlock();
      Result result = job();
      job = nullptr;  // its captures go here, not on the UI thread
      lock.lock();
      std::optional<Result> dropped = std::exchange(finished_, std::optional<Result>(std::move(result)));
      // Requests made while this build ran are still pending.
      if (!pending_) covered_ = serial;
      // A value nobody took is freed outside the lock: a large one would
      // hold up the UI thread's takeFinished.
      lock.unlock();
      dropped.reset();
      lock.lock();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Job pending_;
  std::optional<Result> finished_;
  std::uint64_t requested_ = 0;
  std::uint64_t covered_ = 0;  // requests the last finished build took in
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

#pragma once
// Notes when the X server stops showing a window, watched from a thread and
// a display connection of its own (the program's own connection is busy
// with its frames).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace varnel::bench {

class UnmapWatch {
 public:
  explicit UnmapWatch(unsigned long window);
  ~UnmapWatch();
  UnmapWatch(const UnmapWatch&) = delete;
  UnmapWatch& operator=(const UnmapWatch&) = delete;
  // Ms from `from` to the moment the window stopped showing; negative while
  // it still shows.
  double msAfter(std::chrono::steady_clock::time_point from) const;

 private:
  void run();
  const unsigned long window_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> unmappedAt_{0};  // steady clock ticks, 0: not yet
  std::thread thread_;
};

}  // namespace varnel::bench

#pragma once
// A machine whose every core is busy (a full parallel test run), made on
// purpose: while a BusyCore lives, every thread of this process runs on one
// core, beside threads that only spin. A thread below normal priority then
// gets a few percent of that core, so work it does where it should not shows
// as seconds rather than milliseconds, on any machine.

#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

namespace varnel::test {

class BusyCore {
 public:
  explicit BusyCore(int spinners = 3);
  ~BusyCore();
  BusyCore(const BusyCore&) = delete;
  BusyCore& operator=(const BusyCore&) = delete;

 private:
  cpu_set_t saved_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

}  // namespace varnel::test

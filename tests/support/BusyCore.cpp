#include "tests/support/BusyCore.h"

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace varnel::test {

namespace {

// Sets the CPU mask of every thread of this process.
void pinAllThreads(const cpu_set_t& mask) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(it->path().filename().c_str()));
    if (tid > 0) ::sched_setaffinity(tid, sizeof mask, &mask);  // a thread that ended meanwhile: nothing to do
  }
}

}  // namespace

BusyCore::BusyCore(int spinners) {
  CPU_ZERO(&saved_);
  ::sched_getaffinity(0, sizeof saved_, &saved_);
  cpu_set_t one;
  CPU_ZERO(&one);
  const int cpu = ::sched_getcpu();
  CPU_SET(cpu >= 0 ? cpu : 0, &one);
  pinAllThreads(one);
  for (int i = 0; i < spinners; ++i)  // started from a pinned thread, so pinned too
    spinners_.emplace_back([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
      }
    });
}

BusyCore::~BusyCore() {
  stop_.store(true, std::memory_order_relaxed);
  for (std::thread& t : spinners_) t.join();
  pinAllThreads(saved_);
}

}  // namespace varnel::test

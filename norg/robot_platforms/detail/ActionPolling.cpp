#include "norg/robot_platforms/detail/ActionPolling.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace norg::robot_platforms::detail {

bool sleepUnlessStopped(std::chrono::milliseconds pause, const std::stop_token& stop)
{
    if (!stop.stop_possible()) {
        std::this_thread::sleep_for(pause);
        return true;
    }
    // A private condition: only the stop request can wake it early.
    std::mutex lock;
    std::condition_variable_any woken;
    std::unique_lock<std::mutex> guard(lock);
    woken.wait_for(guard, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

} // namespace norg::robot_platforms::detail

/*
 * Reads the monotonic clock in milliseconds and in nanoseconds.
 */
#include "norg/core/TimeMs.h"

#include <chrono>
#include <ctime>

namespace norg::core {

std::int64_t getTimeMs()
{
    const auto sinceOrigin = std::chrono::steady_clock::now().time_since_epoch();
    // The cast truncates: 1999999 ns gives 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceOrigin).count();
}

std::int64_t getMonotonicNs()
{
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    // Widened before multiplying, so a 32-bit tv_sec cannot overflow; 2 s and 5 ns give
    // 2000000005.
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace norg::core

#include "norg/core/TimeMs.h"

#include <chrono>

namespace norg::core {

std::int64_t getTimeMs()
{
    const auto sinceOrigin = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceOrigin).count();
}

} // namespace norg::core

/*
 * Draws a start value with its low 16 bits zero from a freshly seeded generator.
 */
#include "norg/core/util/RequestIdSeed.h"

#include <chrono>
#include <random>

namespace norg::system::util {

std::uint32_t seedRequestId()
{
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::seed_seq seed{device(), static_cast<unsigned>(now), static_cast<unsigned>(now >> 32)};
    std::mt19937 generator(seed);
    // Fifteen random bits, shifted, leave the top bit clear: 3 gives 196,608.
    return std::uniform_int_distribution<std::uint32_t>(0, 32767)(generator) << 16;
}

} // namespace norg::system::util

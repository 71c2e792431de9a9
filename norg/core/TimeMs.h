#pragma once

#include <cstdint>

namespace norg::core {

// Milliseconds on the steady (monotonic) clock since an arbitrary fixed origin.
// Only differences between two readings are meaningful; never goes backwards.
std::int64_t getTimeMs();

// Nanoseconds on the same monotonic clock (CLOCK_MONOTONIC); 0 if it cannot be read.
std::int64_t getMonotonicNs();

} // namespace norg::core

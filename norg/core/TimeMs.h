#pragma once

#include <cstdint>

namespace norg::core {

// Milliseconds on the steady (monotonic) clock since an arbitrary fixed origin.
// Only differences between two readings are meaningful; never goes backwards.
std::int64_t getTimeMs();

} // namespace norg::core

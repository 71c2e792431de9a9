#pragma once

#include <cstdint>

namespace norg::system::util {

// First request id of a device connection (TCP and HTTPS alike): a multiple
// of 65,536 between 0 and 2,147,418,112, drawn from a generator of our own
// (the process-wide rand() state belongs to nobody).
std::uint32_t seedRequestId();

} // namespace norg::system::util

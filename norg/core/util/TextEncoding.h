#pragma once

#include <string>

namespace norg::core {

// Text from the system's native encoding as UTF-8. On this platform system
// messages are already UTF-8; the text goes through the platform's UTF-16
// round trip, so every ill-formed sequence comes out as U+FFFD and the result
// is always valid UTF-8.
std::string ansiToUtf8(const std::string& text);

} // namespace norg::core

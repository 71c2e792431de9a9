#pragma once

#include <string>

namespace norg::core {

// Text from the system's native encoding as UTF-8. On this platform system
// messages are already UTF-8 (or plain ASCII); byte sequences that are not
// valid UTF-8 are dropped so that the result always is.
std::string ansiToUtf8(const std::string& text);

} // namespace norg::core

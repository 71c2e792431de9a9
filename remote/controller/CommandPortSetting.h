#pragma once
// The device command port a new map storage controller starts with. The
// device serves it on 1445; VARNEL_COMMAND_PORT names another (a simulated
// device on a free port) or 0, none: map files then hold no 2D map.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qz::varnelcore::tools::remote {

inline constexpr const char* kCommandPortVariable = "VARNEL_COMMAND_PORT";

// A decimal port number, 0 to 65535, and nothing else.
std::optional<uint16_t> parseCommandPort(std::string_view text);

// The port VARNEL_COMMAND_PORT names; `fallback` when it is unset or names
// none (logged).
uint16_t commandPortFromEnvironment(uint16_t fallback);

}  // namespace qz::varnelcore::tools::remote

#pragma once
// The device command port a new map storage controller starts with. The
// device serves it on 1445; VARNEL_COMMAND_PORT names another (a simulated
// device on a free port) or 0, none: map files then hold no 2D map.
// "N@HOST:PORT" names it for the one device reached at HOST, Zenoh port
// PORT (the demo's device); every other device is asked at 1445.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::varnelcore::tools::remote {

inline constexpr const char* kCommandPortVariable = "VARNEL_COMMAND_PORT";

// A decimal port number, 0 to 65535, and nothing else.
std::optional<uint16_t> parseCommandPort(std::string_view text);

// The port VARNEL_COMMAND_PORT names; `fallback` when it is unset or names
// none (logged).
uint16_t commandPortFromEnvironment(uint16_t fallback);

// A command port that goes with one device only.
struct CommandPortOfDevice {
    uint16_t commandPort = 0;
    std::string host;
    uint16_t port = 0;  // the device's Zenoh port
    bool operator==(const CommandPortOfDevice&) const = default;
};
// "N@HOST:PORT", N and PORT decimal ports, PORT not 0.
std::optional<CommandPortOfDevice> parseCommandPortOfDevice(std::string_view text);
// What VARNEL_COMMAND_PORT names in that form; none otherwise.
std::optional<CommandPortOfDevice> commandPortOfDeviceFromEnvironment();

}  // namespace qz::varnelcore::tools::remote

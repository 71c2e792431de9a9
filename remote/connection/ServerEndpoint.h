#pragma once
// A device's server endpoint (protocol, host, port) and the map of devices
// found by scouting, keyed by the device's Zenoh id (zero-padded to 16 bytes).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qz::varnelcore::tools::remote {

struct ServerEndpoint {
    std::string protocol = "tcp";
    std::string host;
    uint16_t port = 7447;

    // "tcp/192.168.11.1:7447"
    std::string toText() const { return protocol + "/" + host + ":" + std::to_string(port); }
    bool operator==(const ServerEndpoint&) const = default;
};

using ServerKey = std::array<uint8_t, 16>;
using DiscoveredServers = std::map<ServerKey, std::vector<ServerEndpoint>>;

}  // namespace qz::varnelcore::tools::remote

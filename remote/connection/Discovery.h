#pragma once
// Turning scouting answers into server endpoints.
#include "remote/connection/ServerEndpoint.h"

#include <string>
#include <vector>

namespace qz::varnelcore::tools::remote {

// "udp/10.0.0.2:7448" -> {udp, 10.0.0.2, 7448}. No "/" means tcp; no ":"
// means port 7447; the host ends at the last ":" (so "[fe80::1]:7447" works).
// The port text may start with blanks and a sign and ends at the first
// non-digit ("7447#iface=lo"); it is taken modulo 65536. A port without
// digits or outside the signed 32-bit range throws std::invalid_argument.
ServerEndpoint parseLocator(const std::string& text);

// The key of a device: its Zenoh id bytes, zero-padded to 16.
ServerKey serverKeyFromId(const uint8_t* id, size_t size);

// Adds one hello to the map. Devices are keyed by their Zenoh id, so two
// devices whose addresses share a prefix stay apart; a device is listed even
// when none of its locators gives an endpoint; endpoints already listed for
// the device are not added twice. A locator whose port cannot be read ends
// the handling of this hello (what was added stays).
void addHelloToServers(DiscoveredServers& servers, const ServerKey& key, const std::vector<std::string>& locators);

}  // namespace qz::varnelcore::tools::remote

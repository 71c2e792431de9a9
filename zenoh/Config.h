#pragma once
// Session configuration from Zenoh's JSON5 configuration text, for callers
// that describe the session the way Zenoh configuration files do, e.g.
//   { mode: "client", connect: { endpoints: ["tcp/192.168.11.1:7447",], },
//     scouting: { multicast: { enabled: false, listen: false, }, gossip: { enabled: false, }, }, }
// Understood: mode (only "client"), connect.endpoints, connect.timeout_ms,
// transport.link.tx.lease. Other well-formed settings are accepted and left at
// their defaults. Malformed text (including text cut short) is an error.

#include <optional>
#include <string>
#include <string_view>

#include "zenoh/Session.h"

namespace qz::varnelcore::zenoh {

std::optional<SessionConfig> sessionConfigFromJson5(std::string_view text, std::string* error = nullptr);

}  // namespace qz::varnelcore::zenoh

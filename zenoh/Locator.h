#pragma once
// Zenoh locators such as `tcp/192.168.1.10:7447`, `tcp/[fe80::1]:7447` or
// `tcp/device.local:7447` (optional `?`/`#` metadata is dropped).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::varnelcore::zenoh {

struct Locator {
  std::string protocol;  // "tcp", "udp", ...
  std::string host;      // without IPv6 brackets
  uint16_t port = 7447;
  std::string text() const;  // brackets IPv6 hosts again
};

// Nothing when the text has no protocol, no host, or a bad port.
std::optional<Locator> parseLocatorText(std::string_view text);

}  // namespace qz::varnelcore::zenoh

#pragma once
// Pure rules of the connection window: how a device is named in the list,
// what a typed address means, which endpoints a connect uses and when the
// discovered list is copied again.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "remote/connection/ServerEndpoint.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

using qz::varnelcore::tools::remote::DiscoveredServers;
using qz::varnelcore::tools::remote::ServerEndpoint;
using qz::varnelcore::tools::remote::ServerKey;

constexpr std::uint16_t kDefaultDevicePort = 7447;

// The widest host displayHost names (IPv4) and the widest address with its
// port: the room of texts that name them, kept before one is known.
inline constexpr const char* kWidestHost = "000.000.000.000";
inline constexpr const char* kWidestAddress = "000.000.000.000:00000";

// The host of the first IPv4-looking endpoint (three dots), else of the
// first endpoint; "" for an empty list.
std::string displayHost(const std::vector<ServerEndpoint>& endpoints);
// The same endpoint as "host:port" ("[v6 address]:port" for an IPv6 host).
std::string displayAddress(const std::vector<ServerEndpoint>& endpoints);
std::string endpointAddress(const ServerEndpoint& endpoint);

// A typed address: "host", "host:port", "[v6]:port", "[v6]" or a bare IPv6
// address, surrounded by optional spaces. Without a port the device's
// default port. nullopt when empty or the port is not 1-65535.
std::optional<ServerEndpoint> parseManualAddress(const std::string& text);

// What Connect would connect to: the typed address in the manual mode, the
// selected device's endpoints otherwise; nullopt disables Connect.
std::optional<std::vector<ServerEndpoint>> endpointsToConnect(bool useManual, const std::string& manualInput,
                                                              const std::optional<ServerKey>& selected,
                                                              const DiscoveredServers& discovered);

// The discovered list is copied again once more than 500 whole ms passed.
bool discoveryRefreshDue(std::chrono::nanoseconds sinceLastRefresh);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

/*
 * Turns endpoints into display text and typed text into endpoints, and picks what a connect would
 * use. Both display functions choose their endpoint through one helper, so host and address agree.
 * Typed text is trimmed and split, and its parts are checked before an endpoint is built; a failed
 * check travels up as nullopt.
 */
#include "gui/windows/ConnectionRules.h"

#include <algorithm>
#include <charconv>

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

// The endpoint a list is shown by: the first IPv4-looking one, else the first.
const ServerEndpoint* displayEndpoint(const std::vector<ServerEndpoint>& endpoints) {
  // Exactly three dots count, digits or not, so a name such as a.b.c.d matches too. The pointer
  // returned refers into the caller's vector.
  for (const ServerEndpoint& e : endpoints)
    if (std::count(e.host.begin(), e.host.end(), '.') == 3) return &e;
  return endpoints.empty() ? nullptr : &endpoints.front();
}

}  // namespace

std::string displayHost(const std::vector<ServerEndpoint>& endpoints) {
  const ServerEndpoint* e = displayEndpoint(endpoints);
  return e ? e->host : std::string();
}

std::string displayAddress(const std::vector<ServerEndpoint>& endpoints) {
  const ServerEndpoint* e = displayEndpoint(endpoints);
  return e ? endpointAddress(*e) : std::string();
}

std::string endpointAddress(const ServerEndpoint& endpoint) {
  const bool v6 = endpoint.host.find(':') != std::string::npos;
  return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

namespace {

std::optional<std::uint16_t> parsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars skips no spaces and stops at the first non-digit: "80x" fails on ptr, an empty text
  // on ec, and 70000 parses but is out of range.
  if (ec != std::errc() || ptr != end || value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<ServerEndpoint> endpoint(std::string host, std::optional<std::uint16_t> port) {
  if (host.empty() || !port) return std::nullopt;
  return ServerEndpoint{"tcp", std::move(host), *port};
}

}  // namespace

std::optional<ServerEndpoint> parseManualAddress(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const std::string s = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  if (s.front() == '[') {
    // For "[fe80::1]:7000" close is 8, so the host is the 7 characters before it and rest is
    // ":7000".
    const std::size_t close = s.find(']');
    if (close == std::string::npos) return std::nullopt;
    const std::string rest = s.substr(close + 1);
    if (rest.empty()) return endpoint(s.substr(1, close - 1), kDefaultDevicePort);
    if (rest.front() != ':') return std::nullopt;
    return endpoint(s.substr(1, close - 1), parsePort(rest.substr(1)));
  }
  const std::size_t colons = static_cast<std::size_t>(std::count(s.begin(), s.end(), ':'));
  // "fe80::1" has two colons, so the whole text is the host; "host:" has one and fails on its
  // empty port.
  if (colons != 1) return endpoint(s, kDefaultDevicePort);  // a name, IPv4 or bare IPv6
  const std::size_t colon = s.find(':');
  return endpoint(s.substr(0, colon), parsePort(s.substr(colon + 1)));
}

std::optional<std::vector<ServerEndpoint>> endpointsToConnect(bool useManual, const std::string& manualInput,
                                                              const std::optional<ServerKey>& selected,
                                                              const DiscoveredServers& discovered) {
  if (useManual) {
    if (auto e = parseManualAddress(manualInput)) return std::vector<ServerEndpoint>{*e};
    return std::nullopt;
  }
  if (!selected) return std::nullopt;
  auto it = discovered.find(*selected);
  // The selected key may no longer be in the list; then there is nothing to connect to.
  if (it == discovered.end()) return std::nullopt;
  return it->second;
}

bool discoveryRefreshDue(std::chrono::nanoseconds sinceLastRefresh) {
  // The cast drops fractions: 500.9 ms counts as 500 and is not yet due, 501 ms is.
  return std::chrono::duration_cast<std::chrono::milliseconds>(sinceLastRefresh).count() > 500;
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#pragma once
// Zenoh scouting over UDP multicast: send Scout messages to the group and
// collect the Hello answers; and a responder that answers Scouts (used by
// the acceptor / simulated device).
//
// Scouting must never leave the machine in tests: VARNEL_SCOUTING=off makes
// scout() return false without sending anything, and ScoutResponder::start
// refuse to start.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zenoh/Messages.h"

namespace qz::varnelcore::zenoh {

struct ScoutConfig {
  std::string group = "224.0.0.224";
  uint16_t port = 7446;
  std::string interfaceAddress;  // IPv4 address of the outgoing interface; empty = system default
  uint8_t matcher = 0x03;        // router | peer
  std::chrono::milliseconds timeout{1000};
  uint8_t ttl = 1;
  // Polled at least every 50 ms; returning true ends the scouting early
  // (lets an owner that is shutting down stop a pass at once).
  std::function<bool()> cancelled;
};

struct Hello {
  ZenohId zid;
  Role role = Role::Peer;
  std::vector<std::string> locators;
  std::string source;  // UDP source address:port of the answer
};

// True when the environment forbids scouting (VARNEL_SCOUTING=off, 0 or false).
inline constexpr const char* kScoutingVariable = "VARNEL_SCOUTING";
bool scoutingDisabled();
// Whether VARNEL_SCOUTING may hold `value`: off, 0, false (scouting off) or
// on, 1, true (on, as when it is unset). Any other value leaves scouting on.
bool isScoutingSetting(std::string_view value);

// Sends Scouts (repeated with back-off) for the configured time and calls
// onHello for each Hello received. Returns false when scouting could not run
// (disabled or socket failure).
bool scout(const ScoutConfig& config, const std::function<void(const Hello&)>& onHello);

struct ScoutResponderConfig {
  std::string group = "224.0.0.224";
  uint16_t port = 7446;
  std::string interfaceAddress;  // IPv4 address of the interface to join on; empty = any
  Role role = Role::Router;
  ZenohId zid;
  std::vector<std::string> locators;
};

class ScoutResponder {
 public:
  static std::unique_ptr<ScoutResponder> start(const ScoutResponderConfig& config, std::string* error = nullptr);
  ~ScoutResponder();

 private:
  ScoutResponder() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qz::varnelcore::zenoh

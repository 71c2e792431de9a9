#pragma once
// The device command port a new map storage controller starts with. The
// device serves it on 1445; VARNEL_COMMAND_PORT names another (a simulated
// device on a free port) or 0, none: map files then hold no 2D map.
// "N@HOST:PORT" names it for the one device reached at HOST, Zenoh port
// PORT (the demo's device); every other device is asked at 1445. HOST is an
// IPv4 or IPv6 address or a host name. A device is that one when it was
// reached at PORT and at HOST as written, or at a numeric address HOST
// resolves to: looked up once, when a map session first asks (a name
// through the system's resolver, which answers localhost from /etc/hosts);
// the device's own address is never looked up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::varnelcore::tools::remote {

inline constexpr const char* kCommandPortVariable = "VARNEL_COMMAND_PORT";

// A decimal port number, 0 to 65535, and nothing else.
std::optional<uint16_t> parseCommandPort(std::string_view text);

// The port VARNEL_COMMAND_PORT names; `fallback` when it is unset or names
// none (said on standard error).
uint16_t commandPortFromEnvironment(uint16_t fallback);

// A command port that goes with one device only.
struct CommandPortOfDevice {
    uint16_t commandPort = 0;
    std::string host;
    uint16_t port = 0;  // the device's Zenoh port
    bool operator==(const CommandPortOfDevice&) const = default;
    // Whether a device reached at host:port is that one: the same port, and
    // the same host text or an address HOST resolves to (`addresses`, in the
    // form addressText gives).
    bool reaches(const std::string& host, uint16_t port, const std::vector<std::string>& addresses) const;
};
// "N@HOST:PORT", N and PORT decimal ports, PORT not 0, and nothing after it;
// HOST an address or a host name (a colon only in an IPv6 address).
std::optional<CommandPortOfDevice> parseCommandPortOfDevice(std::string_view text);
// VARNEL_COMMAND_PORT in that form, with its value as written for what is
// said about it.
struct CommandPortOfDeviceSetting {
    CommandPortOfDevice device;
    std::string value;
};
// What VARNEL_COMMAND_PORT names in that form; none otherwise (a value with
// an '@' that is not of that form is said on standard error: every device
// is then asked at `fallback`).
std::optional<CommandPortOfDeviceSetting> commandPortOfDeviceFromEnvironment(uint16_t fallback);

// A numeric IPv4 or IPv6 address in one canonical text (127.0.0.1, ::1);
// none for anything else. Never a lookup.
std::optional<std::string> addressText(const std::string& host);
// The addresses a host stands for, in that text: itself when numeric, else
// what the resolver answers for the name. None when it cannot be resolved.
std::vector<std::string> resolveHost(const std::string& host);
// resolveHost of the setting's HOST. One that resolves to nothing is said on
// standard error, once: the user would else learn of it only as a refused
// connect at `fallback`, where every other device is asked.
std::vector<std::string> resolveHostOf(const CommandPortOfDeviceSetting& setting, uint16_t fallback);
// What goes before the reason a 2D map failed at `fallback` when the device
// was asked there only because the setting's HOST does not resolve.
std::string unresolvedHostWords(const CommandPortOfDevice& device, uint16_t fallback);

}  // namespace qz::varnelcore::tools::remote

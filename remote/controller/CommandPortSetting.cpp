/*
 * Reads one environment variable in two forms, a plain port or N@HOST:PORT, and matches devices
 * against the second. The '@' decides which reader takes the value, so a malformed value is
 * reported by one of them and not by both. Hosts are compared as text first and then as canonical
 * addresses: resolveHostOf supplies the list that CommandPortOfDevice::reaches searches. Nothing
 * is cached here, so each call reads the environment or resolves again, and the caller keeps the
 * result.
 */
#include "remote/controller/CommandPortSetting.h"

#include "platform/UserNotice.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qz::varnelcore::tools::remote {

namespace {

// The addresses getaddrinfo gives for `host` with these flags, as text.
std::vector<std::string> lookUp(const std::string& host, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may return the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    std::vector<std::string> addresses;
    // A failed lookup and a host without addresses look alike to the caller: both give an empty
    // list. Nothing has been allocated on this path, so there is nothing to free.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (a->ai_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        else if (a->ai_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        // inet_ntop writes one canonical spelling, so comparing texts is enough to drop
        // duplicates. The resolver's order is kept.
        if (raw && ::inet_ntop(a->ai_family, raw, text, sizeof text) &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    ::freeaddrinfo(found);
    return addresses;
}

// A host name as the resolver takes it: labels of letters, digits and
// hyphens, separated by dots.
bool hostName(std::string_view host) {
    // 253 characters is the longest a DNS name can be in text form.
    if (host.empty() || host.size() > 253) return false;
    for (const char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
    return true;
}
}  // namespace

std::optional<uint16_t> parseCommandPort(std::string_view text) {
    // Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range
    // check. Leading zeros count towards the five: "00080" is 80, "000080" is refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + uint32_t(c - '0');
    }
    if (port > 65535) return std::nullopt;
    return uint16_t(port);
}

std::optional<std::string> addressText(const std::string& host) {
    // AI_NUMERICHOST makes getaddrinfo fail on a name instead of asking the resolver, so this does
    // not wait on the network. Different spellings meet in one text: "0:0:0:0:0:0:0:1" becomes
    // "::1".
    const auto addresses = lookUp(host, AI_NUMERICHOST);
    if (addresses.empty()) return std::nullopt;
    return addresses.front();
}

std::vector<std::string> resolveHost(const std::string& host) {
    if (const auto numeric = addressText(host)) return {*numeric};
    // Text that could not be a host name is turned away before the resolver sees it; for a real
    // name this call may block while the lookup runs.
    return hostName(host) ? lookUp(host, 0) : std::vector<std::string>{};
}

bool CommandPortOfDevice::reaches(const std::string& otherHost, uint16_t otherPort,
                                  const std::vector<std::string>& addresses) const {
    if (otherPort != port) return false;
    // Tested before the addresses, so a device reached under the very text of the setting matches
    // even when that name resolved to nothing.
    if (otherHost == host) return true;
    const auto address = addressText(otherHost);
    return address && std::find(addresses.begin(), addresses.end(), *address) != addresses.end();
}

std::optional<CommandPortOfDevice> parseCommandPortOfDevice(std::string_view text) {
    const size_t at = text.find('@'), colon = text.rfind(':');
    // The host needs at least one character between '@' and the last colon. In "1445@h:7447" they
    // stand at 4 and 6, which passes; in "1445@:7447" the colon is at 5 and the text is refused.
    if (at == std::string_view::npos || colon == std::string_view::npos || colon < at + 2) return std::nullopt;
    const auto commandPort = parseCommandPort(text.substr(0, at));
    const auto port = parseCommandPort(text.substr(colon + 1));
    // Only the device's own port must not be 0; a command port of 0 is valid and means none.
    if (!commandPort || !port || *port == 0) return std::nullopt;
    const std::string host(text.substr(at + 1, colon - at - 1));
    // A colon in HOST only as an IPv6 address has it: "127.0.0.1:7447:1" is
    // a port with something after it, not the host "127.0.0.1:7447".
    if (!addressText(host) && !hostName(host)) return std::nullopt;
    return CommandPortOfDevice{*commandPort, host, *port};
}

std::optional<CommandPortOfDeviceSetting> commandPortOfDeviceFromEnvironment(uint16_t fallback) {
    const char* value = std::getenv(kCommandPortVariable);
    // A value without '@' is not an error here: commandPortFromEnvironment reads it.
    if (!value || std::string_view(value).find('@') == std::string_view::npos) return std::nullopt;
    auto parsed = parseCommandPortOfDevice(value);
    if (!parsed) {
        platform::tellRefusedSetting(kCommandPortVariable, value,
                                     "is not of the form N@HOST:PORT (N and PORT port numbers, HOST an address or a"
                                     " host name, nothing after PORT)",
                                     "it is not used; every device is asked at the command port " +
                                         std::to_string(fallback));
        return std::nullopt;
    }
    return CommandPortOfDeviceSetting{std::move(*parsed), value};
}

std::vector<std::string> resolveHostOf(const CommandPortOfDeviceSetting& setting, uint16_t fallback) {
    auto addresses = resolveHost(setting.device.host);
    // An empty list is still returned after the notice, which leaves only the match by host text
    // in reaches.
    if (addresses.empty())
        platform::tellRefusedSetting(kCommandPortVariable, setting.value,
                                     "names the host " + setting.device.host + ", which does not resolve",
                                     "a device reached at " + setting.device.host +
                                         " exactly as written is still asked at the command port " +
                                         std::to_string(setting.device.commandPort) +
                                         "; every other device is asked at the command port " +
                                         std::to_string(fallback));
    return addresses;
}

std::string unresolvedHostWords(const CommandPortOfDevice& device, uint16_t fallback) {
    return std::string(kCommandPortVariable) + " names the host " + device.host +
           ", which does not resolve: the device was asked at the command port " + std::to_string(fallback) + ": ";
}

uint16_t commandPortFromEnvironment(uint16_t fallback) {
    const char* value = std::getenv(kCommandPortVariable);
    // The form for one device is told apart by its '@' (and logged there).
    if (!value || std::string_view(value).find('@') != std::string_view::npos) return fallback;
    // Tests whether a port was parsed, not its value, so a port of 0 is returned as 0 and does not
    // turn into the fallback.
    if (const auto port = parseCommandPort(value)) return *port;
    platform::tellRefusedSetting(kCommandPortVariable, value, "is no port number (0 to 65535)",
                                 "the command port stays " + std::to_string(fallback));
    return fallback;
}

}  // namespace qz::varnelcore::tools::remote

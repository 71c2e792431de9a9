/*
 * Turns the locator texts of a scouting answer into endpoints and files them under the device they
 * came from. addHelloToServers runs each locator through parseLocator, which hands the port text
 * to readPortNumber; a port that cannot be read travels back as std::invalid_argument and is
 * caught in addHelloToServers. No state is kept between calls: the map belongs to the caller, and
 * nothing here locks it.
 */
#include "remote/connection/Discovery.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace qz::varnelcore::tools::remote {

namespace {

// strtol-like: optional blanks, optional sign, at least one digit; stops at
// the first non-digit. Throws when there are no digits or the value leaves int32.
int32_t readPortNumber(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t firstDigit = i;
    int64_t value = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        value = value * 10 + (s[i] - '0');
        // Checked at each digit, so value cannot overflow int64 however long the text is. The
        // extra one lets 2147483648 through for a minus sign; without the sign the range check
        // below refuses it.
        if (value > int64_t(INT32_MAX) + 1) throw std::invalid_argument("port out of range: " + s);
        ++i;
    }
    if (i == firstDigit) throw std::invalid_argument("port is no number: " + s);
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) throw std::invalid_argument("port out of range: " + s);
    return static_cast<int32_t>(value);
}

}  // namespace

ServerEndpoint parseLocator(const std::string& text) {
    ServerEndpoint e;
    const size_t slash = text.find('/');
    size_t hostStart = 0;
    if (slash == std::string::npos) {
        e.protocol = "tcp";
    } else {
        e.protocol = text.substr(0, slash);
        hostStart = slash + 1;
    }
    const size_t colon = text.rfind(':');
    // A colon before the slash belongs to the protocol part and marks no port.
    if (colon == std::string::npos || colon < hostStart) {
        e.host = text.substr(hostStart);
        e.port = 7447;
        return e;
    }
    e.host = text.substr(hostStart, colon - hostStart);
    // Wraps instead of refusing: 70000 gives 4464 and -1 gives 65535.
    e.port = static_cast<uint16_t>(static_cast<uint32_t>(readPortNumber(text.substr(colon + 1))) & 0xFFFFu);
    return e;
}

ServerKey serverKeyFromId(const uint8_t* id, size_t size) {
    ServerKey key{};
    std::copy_n(id, std::min<size_t>(size, key.size()), key.begin());
    return key;
}

void addHelloToServers(DiscoveredServers& servers, const ServerKey& key, const std::vector<std::string>& locators) {
    if (locators.empty()) return;
    // Made before parsing, so a first locator that throws still leaves the device listed, with no
    // endpoints.
    auto& list = servers[key];
    try {
        for (const auto& text : locators) {
            ServerEndpoint e = parseLocator(text);
            if (e.host.empty()) continue;
            if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(std::move(e));
        }
    } catch (const std::invalid_argument&) {
        // A malformed locator ends this hello; what was added stays.
    }
}

}  // namespace qz::varnelcore::tools::remote

#include "remote/controller/CommandPortSetting.h"

#include "norg/core/log/LogSource.h"

#include <cstdlib>

namespace qz::varnelcore::tools::remote {

namespace {
norg::system::util::LogSource s_log("qz.varnelcore.controller.command_port");
}

std::optional<uint16_t> parseCommandPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + uint32_t(c - '0');
    }
    if (port > 65535) return std::nullopt;
    return uint16_t(port);
}

std::optional<CommandPortOfDevice> parseCommandPortOfDevice(std::string_view text) {
    const size_t at = text.find('@'), colon = text.rfind(':');
    if (at == std::string_view::npos || colon == std::string_view::npos || colon < at + 2) return std::nullopt;
    const auto commandPort = parseCommandPort(text.substr(0, at));
    const auto port = parseCommandPort(text.substr(colon + 1));
    if (!commandPort || !port || *port == 0) return std::nullopt;
    return CommandPortOfDevice{*commandPort, std::string(text.substr(at + 1, colon - at - 1)), *port};
}

std::optional<CommandPortOfDevice> commandPortOfDeviceFromEnvironment() {
    const char* value = std::getenv(kCommandPortVariable);
    return value ? parseCommandPortOfDevice(value) : std::nullopt;
}

uint16_t commandPortFromEnvironment(uint16_t fallback) {
    const char* value = std::getenv(kCommandPortVariable);
    if (!value || parseCommandPortOfDevice(value)) return fallback;
    if (const auto port = parseCommandPort(value)) return *port;
    s_log.warn("%s=\"%s\" is no port number (0 to 65535): the command port stays %u", kCommandPortVariable, value,
               unsigned(fallback));
    return fallback;
}

}  // namespace qz::varnelcore::tools::remote

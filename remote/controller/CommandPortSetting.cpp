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

uint16_t commandPortFromEnvironment(uint16_t fallback) {
    const char* value = std::getenv(kCommandPortVariable);
    if (!value) return fallback;
    if (const auto port = parseCommandPort(value)) return *port;
    s_log.warn("%s=\"%s\" is no port number (0 to 65535): the command port stays %u", kCommandPortVariable, value,
               unsigned(fallback));
    return fallback;
}

}  // namespace qz::varnelcore::tools::remote

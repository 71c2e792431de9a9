// The command port a new storage controller starts with: the one
// VARNEL_COMMAND_PORT names (the demo's device on a free port, 0 for none),
// else the device's 1445; a value that names no port changes nothing.
#include "remote/controller/CommandPortSetting.h"
#include "remote/controller/StreamingMapStorageRemoteControllerImpl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace qz::varnelcore::tools::remote;

TEST(CommandPortSetting, ANewControllerTakesThePortTheEnvironmentNames) {
    struct Case {
        const char* value;  // null: unset
        std::optional<uint16_t> parsed;
        uint16_t port;
    } cases[] = {
        {nullptr, std::nullopt, 1445},  {"0", 0, 0},
        {"40123", 40123, 40123},        {"65535", 65535, 65535},
        {"00080", 80, 80},              {"65536", std::nullopt, 1445},
        {"4294967297", std::nullopt, 1445}, {"", std::nullopt, 1445},
        {"-1", std::nullopt, 1445},     {"+80", std::nullopt, 1445},
        {" 80", std::nullopt, 1445},    {"80 ", std::nullopt, 1445},
        {"0x50", std::nullopt, 1445},   {"1445a", std::nullopt, 1445},
        {"40123@127.0.0.1:7447", std::nullopt, 1445},  // one device's: the rest keep 1445
    };
    const char* before = std::getenv(kCommandPortVariable);
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            EXPECT_EQ(parseCommandPort(c.value), c.parsed);
            ::setenv(kCommandPortVariable, c.value, 1);
        } else {
            ::unsetenv(kCommandPortVariable);
        }
        EXPECT_EQ(StreamingMapStorageRemoteControllerImpl(nullptr).commandPort(), c.port);
    }
    if (saved) ::setenv(kCommandPortVariable, saved->c_str(), 1);
    else ::unsetenv(kCommandPortVariable);
}

TEST(CommandPortSetting, APortNamedForOneDevice) {
    struct Case {
        const char* value;
        std::optional<CommandPortOfDevice> parsed;
    } cases[] = {
        {"40123@127.0.0.1:7447", CommandPortOfDevice{40123, "127.0.0.1", 7447}},
        {"0@::1:7447", CommandPortOfDevice{0, "::1", 7447}},
        {"40123", std::nullopt},
        {"40123@127.0.0.1", std::nullopt},
        {"40123@:7447", std::nullopt},
        {"40123@127.0.0.1:0", std::nullopt},
        {"40123@127.0.0.1:70000", std::nullopt},
        {"x@127.0.0.1:7447", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCommandPortOfDevice(c.value), c.parsed) << c.value;
}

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

namespace {
// VARNEL_COMMAND_PORT as it was before a test, back after it.
class KeptVariable {
public:
    KeptVariable() {
        if (const char* v = std::getenv(kCommandPortVariable)) _saved = v;
    }
    ~KeptVariable() {
        if (_saved) ::setenv(kCommandPortVariable, _saved->c_str(), 1);
        else ::unsetenv(kCommandPortVariable);
    }

private:
    std::optional<std::string> _saved;
};
}  // namespace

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
    const KeptVariable kept;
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
        {"40123@localhost:7447", CommandPortOfDevice{40123, "localhost", 7447}},
        {"40123@127.0.0.1:7447:1", std::nullopt},  // something after the port, not the host "127.0.0.1:7447"
        {"40123@127.0.0.1:7447 ", std::nullopt},
        {"40123@127.0.0.1:7447/x", std::nullopt},
        {"40123@a host:7447", std::nullopt},
        {"40123@[::1]:7447", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCommandPortOfDevice(c.value), c.parsed) << c.value;
}

// A value the program refuses is said on standard error, once however many
// controllers read it, with what it does instead: one meant for one device
// that is not of that form names the form, never "no port number"; the
// controller keeps 1445.
TEST(CommandPortSetting, ARefusedValueIsSaidOnceOnStandardError) {
    struct Case {
        const char* value;
        const char* said;
    } cases[] = {
        {"50101@127.0.0.1:50100:1", "is not of the form N@HOST:PORT"},
        {"x@127.0.0.1:7447", "is not of the form N@HOST:PORT"},
        {"40123@127.0.0.1", "is not of the form N@HOST:PORT"},
        {"70000", "is no port number (0 to 65535): the command port stays 1445."},
    };
    const KeptVariable kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv(kCommandPortVariable, c.value, 1);
        testing::internal::CaptureStderr();
        for (int start = 0; start < 2; ++start)
            EXPECT_EQ(StreamingMapStorageRemoteControllerImpl(nullptr).commandPort(), 1445);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string setting = std::string("varnel: VARNEL_COMMAND_PORT=\"") + c.value + "\" ";
        EXPECT_EQ(said.find(setting + c.said), 0u) << said;
        EXPECT_EQ(said.find("varnel:", 1), std::string::npos) << "said more than once: " << said;
        EXPECT_EQ(said.find("no port number") == std::string::npos, std::string(c.said).find("no port") == std::string::npos)
            << said;
    }
}

// HOST stands for the addresses it resolves to: a device reached at one of
// them, at PORT, is that device.
TEST(CommandPortSetting, TheHostIsComparedAsItsAddress) {
    struct Case {
        const char* host;      // as the variable names it
        const char* reached;   // the device's endpoint
        uint16_t port;
        bool same;
    } cases[] = {
        {"localhost", "127.0.0.1", 7447, true},  {"127.0.0.1", "127.0.0.1", 7447, true},
        {"::1", "0:0::1", 7447, true},           {"127.0.0.1", "127.0.0.2", 7447, false},
        {"localhost", "127.0.0.1", 7448, false}, {"localhost", "localhost", 7447, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " against " + c.reached);
        const CommandPortOfDevice setting{40123, c.host, 7447};
        EXPECT_EQ(setting.reaches(c.reached, c.port, resolveHost(c.host)), c.same);
    }
}

// A HOST that resolves to nothing is said on standard error once, however
// often it is looked up, with what is done instead; one that resolves is
// not said. Names under .invalid never resolve.
TEST(CommandPortSetting, AHostThatDoesNotResolveIsSaidOnce) {
    struct Case {
        const char* value;
        bool resolves;
    } cases[] = {
        {"40123@nohost.invalid:7447", false},
        {"40123@localhost:7447", true},
        {"40123@127.0.0.1:7447", true},
    };
    const KeptVariable kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv(kCommandPortVariable, c.value, 1);
        const auto setting = commandPortOfDeviceFromEnvironment(1445);
        ASSERT_TRUE(setting);
        EXPECT_EQ(setting->value, c.value);
        testing::internal::CaptureStderr();
        for (int lookup = 0; lookup < 2; ++lookup) EXPECT_EQ(resolveHostOf(*setting, 1445).empty(), !c.resolves);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.resolves) {
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_EQ(said, std::string("varnel: VARNEL_COMMAND_PORT=\"") + c.value +
                            "\" names the host nohost.invalid, which does not resolve: a device reached at"
                            " nohost.invalid exactly as written is still asked at the command port 40123; every"
                            " other device is asked at the command port 1445.\n");
    }
}

#pragma once

// An in-process device client that answers every command at once, on the
// calling thread: the robot configuration is the given text, configuration
// updates and publishing succeed, everything else is an unsupported command.
// The host is "127.0.0.1" unless a hook says otherwise.

#include "norg/command/TarnwellAsyncClient.h"
#include "norg/core/exceptions/TarnwellErrorCategory.h"

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace system_resource_test {

using namespace norg::robot_platforms::detail;

class ScriptedClient : public TarnwellAsyncClient {
public:
    explicit ScriptedClient(std::string robotConfig, std::function<std::string()> host = {})
        : _robotConfig(std::move(robotConfig))
        , _host(std::move(host))
    {
    }

    // The local host by default: a feature's clock thread ends without a request.
    std::string getHost() const override { return _host ? _host() : "127.0.0.1"; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define NORG_SCRIPTED_COMMAND(position, method, params, command, wall, args, R)                                   \
    void method(NORG_CMD_PARAMS params ResultCallback<R> callback) override { answer<R>(#method, callback); }
    NORG_ASYNC_CLIENT_COMMANDS(NORG_SCRIPTED_COMMAND)
#undef NORG_SCRIPTED_COMMAND
#pragma GCC diagnostic pop

private:
    template <class R>
    void answer(std::string_view method, const ResultCallback<R>& callback)
    {
        if constexpr (std::is_same_v<R, std::string>) {
            if (method == "getRobotConfig")
                return callback({}, _robotConfig);
        }
        if constexpr (std::is_same_v<R, bool>) {
            if (method == "updateRobotConfig")
                return callback({}, true);
        }
        const auto unsupported = norg::robot_platforms::tarnwell::makeTarnwellError(7);
        if constexpr (std::is_void_v<R>) {
            callback(method == "publishSensorData" ? boost::system::error_code() : unsupported);
        } else {
            callback(unsupported, R{});
        }
    }

    std::string _robotConfig;
    std::function<std::string()> _host;
};

} // namespace system_resource_test

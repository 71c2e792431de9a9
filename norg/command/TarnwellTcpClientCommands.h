#pragma once

// The command method bodies of TarnwellTcpClient; each group's source file
// expands its table with NORG_CMD_DEFINE.

#include "norg/command/TarnwellTcpClient.h"
#include "norg/core/exceptions/TarnwellErrorCategory.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <stdexcept>
#include <type_traits>

namespace norg::robot_platforms::detail {

template <class R>
void TarnwellTcpClient::_sendRequest(const std::string& command, const Json::Value& args, ResultCallback<R> callback)
{
    using namespace boost::placeholders;
    auto request = boost::make_shared<TarnwellTcpRequest>(command, args);
    ResponseHandler handler = boost::bind(&TarnwellResponseHandlers::_handleResponse<R>, std::move(callback), _1, _2, _3);
    _connection->sendRequest(std::move(request), std::move(handler));
}

template <class R, class Builder, class... P>
void TarnwellTcpClient::_command(const CommandText& text, ResultCallback<R> callback, const P&... params)
{
    // An empty callback would only fail on the I/O thread, far from the caller.
    if (!callback)
        throw std::invalid_argument("callback");
    if constexpr (std::is_same_v<Builder, UnsupportedCommand>) {
        // No device command carries this value: say so at once rather than
        // leaving the caller waiting for a reply that never comes.
        const auto error = tarnwell::make_error_code(tarnwell::TarnwellErrc::UnsupportedCommand);
        if constexpr (std::is_void_v<R>)
            callback(error);
        else
            callback(error, R{});
    } else {
        const Json::Value args = Builder::build(params...);
        if constexpr (requires { Builder::command(text, params...); })
            _sendRequest<R>(Builder::command(text, params...), args, std::move(callback));
        else
            _sendRequest<R>(text.command, args, std::move(callback));
    }
}

} // namespace norg::robot_platforms::detail

#define NORG_CMD_DEFINE(position, method, params, command, wall, args, R)                                       \
    void TarnwellTcpClient::method(NORG_CMD_PARAMS params ResultCallback<R> callback)                           \
    {                                                                                                          \
        _command<R, NORG_CMD_UNPAREN args>(CommandText{command, wall}, std::move(callback) NORG_CMD_NAMES params); \
    }

#pragma once

// The response handlers of the command client: one body for every result
// type, decoding by ResultDecoder<R>. A handler calls its callback exactly
// once: with the transport's failure and R{}, with the parse error (device
// code 9) and R{} when the result does not decode, or with the decoded value.
// The callback runs outside the decode's exception handler, so an exception
// it throws reaches the transport, which logs it.

#include "norg/codec/ResultDecoder.h"
#include "norg/core/exceptions/TarnwellErrorCategory.h"
#include "norg/transport/TarnwellTcpRequest.h"
#include "norg/transport/TarnwellTcpResponse.h"

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>

#include <exception>
#include <optional>

namespace norg::robot_platforms::detail {

template <class R>
struct ResultCallbackOf {
    using type = boost::function<void(const boost::system::error_code&, const R&)>;
};
template <>
struct ResultCallbackOf<void> {
    using type = boost::function<void(const boost::system::error_code&)>;
};
template <class R>
using ResultCallback = typename ResultCallbackOf<R>::type;

// The command client derives from this, so the handlers are
// TarnwellTcpClient::_handleResponse<R>: plain static functions that need no
// client and no socket.
struct TarnwellResponseHandlers {
    template <class R>
    static void _handleResponse(ResultCallback<R> callback, const boost::system::error_code& error,
        const TarnwellTcpRequest& request, const TarnwellTcpResponse& response);
};

namespace response_detail {

inline boost::system::error_code parseError()
{
    return tarnwell::makeTarnwellError(int(tarnwell::TarnwellErrc::ParseInvalid));
}

// A truth value from "result", or from its object's "code"; anything else
// does not decode.
inline std::optional<bool> truthFromResult(const Json::Value& result)
{
    try {
        if (result.isObject())
            return result["code"].asInt() != 0;
        if (result.isBool())
            return result.asBool();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace response_detail

template <class R>
void TarnwellResponseHandlers::_handleResponse(ResultCallback<R> callback, const boost::system::error_code& error,
    const TarnwellTcpRequest&, const TarnwellTcpResponse& response)
{
    if constexpr (std::is_void_v<R>) {
        callback(error);
    } else if constexpr (std::is_same_v<R, bool>) {
        if (error.failed()) {
            callback(error, false);
            return;
        }
        const std::optional<bool> value = response_detail::truthFromResult(response.result);
        if (value)
            callback(error, *value);
        else
            callback(response_detail::parseError(), false);
    } else {
        if (error.failed()) {
            callback(error, R{});
            return;
        }
        boost::optional<R> value;
        try {
            value = ResultDecoder<R>::fromJson(response.result);
        } catch (const std::exception&) {
            value = boost::none;
        }
        if (value)
            callback(error, *value);
        else
            callback(response_detail::parseError(), R{});
    }
}

} // namespace norg::robot_platforms::detail

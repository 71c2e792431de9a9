#pragma once

#include "norg/transport/TarnwellTcpRequest.h"
#include "norg/transport/TarnwellTcpResponse.h"

#include <boost/chrono/system_clocks.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>

namespace norg::robot_platforms::detail {

// Completion of one request: called once, with the reply, or with the
// connection's failure and an empty response. The error code is empty, a
// device code of tarnwell_error_category, or the connection's own error.
using ResponseHandler =
    boost::function<void(const boost::system::error_code&, const TarnwellTcpRequest&, const TarnwellTcpResponse&)>;

using ConnectCallback = boost::function<void(const boost::system::error_code&)>;

// One entry of the connection's pending table.
struct TarnwellTcpRequestContext {
    std::uint32_t requestId = 0; // assigned at registration
    boost::shared_ptr<TarnwellTcpRequest> request;
    boost::shared_ptr<TarnwellTcpResponse> response; // set when the reply is matched
    boost::chrono::steady_clock::time_point sentAt;
    boost::chrono::steady_clock::time_point deadline; // completed with "request timeout" when reached
    ResponseHandler handler;
    bool written = false;
};

} // namespace norg::robot_platforms::detail

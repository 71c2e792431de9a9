#pragma once

#include "norg/transport/TarnwellTcpResponse.h"

#include <boost/shared_ptr.hpp>
#include <json/value.h>

namespace norg::system::serialization::json {

// The reply held by one parsed reply frame: "request_id" read as an unsigned
// 32-bit number and a copy of "result". Empty when the frame is null or either
// member is absent or null. A frame that is neither an object nor null, or a
// "request_id" that is not an unsigned 32-bit number, throws the JSON
// library's exception (a std::exception).
boost::shared_ptr<robot_platforms::detail::TarnwellTcpResponse> tcpResponseFromJson(const Json::Value& frame);

} // namespace norg::system::serialization::json

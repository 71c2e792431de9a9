/*
 * Copies the id and result of one parsed reply into a new shared response, once both are known to
 * be there.
 */
#include "norg/codec/TarnwellTcpResponseJson.h"

#include <boost/make_shared.hpp>

namespace norg::system::serialization::json {

boost::shared_ptr<robot_platforms::detail::TarnwellTcpResponse> tcpResponseFromJson(const Json::Value& frame)
{
    if (frame.isNull())
        return {};
    const Json::Value& requestId = frame["request_id"];
    const Json::Value& result = frame["result"];
    // Reading a missing key of a const value gives a null value and adds nothing, so one test
    // covers absent and null.
    if (requestId.isNull() || result.isNull())
        return {};
    auto response = boost::make_shared<robot_platforms::detail::TarnwellTcpResponse>();
    response->request_id = requestId.asUInt();
    response->result = result;
    return response;
}

} // namespace norg::system::serialization::json

#pragma once

#include <json/value.h>

#include <cstdint>

namespace norg::robot_platforms::detail {

// One reply of the device, always held by boost::shared_ptr. A request that
// completes without a reply (the connection failed) gets an empty one:
// request_id 0 and a null result.
class TarnwellTcpResponse {
public:
    std::uint32_t request_id = 0;
    Json::Value result;
};

} // namespace norg::robot_platforms::detail

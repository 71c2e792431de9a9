#pragma once

#include <json/value.h>

#include <string>

namespace norg::robot_platforms::detail {

// One command request, shared between its sender and the pending table.
class TarnwellTcpRequest {
public:
    TarnwellTcpRequest() = default;
    TarnwellTcpRequest(std::string command_, Json::Value args_) : command(std::move(command_)), args(std::move(args_)) {}

    std::string command;
    Json::Value args; // null for a command without arguments
};

} // namespace norg::robot_platforms::detail

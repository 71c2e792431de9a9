#pragma once
// The connect to the target named on the command line. A failure is not
// silent: an error toast names the address, the port and the reason, and one
// line goes to standard error.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qz::varnelcore::tools::remote {
class Controller;
}

namespace qz::varnelcore::tools::remote::gui {

enum class ConnectFailure { HostNotFound, Refused, Unreachable, NoReply };

// Why a session to host:port could not be made, found by one plain TCP
// connect: the name does not resolve, the port refuses, nothing answers in
// time, or the port takes the connection (then the device never answered).
ConnectFailure diagnoseConnectFailure(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds timeout);
const char* connectFailureText(ConnectFailure failure);

// Connects; on failure pushes the error toast and writes the line to err.
// True when the session is up.
bool connectCommandLineTarget(Controller& controller, const std::string& host, std::uint16_t port,
                              std::FILE* err = stderr);

constexpr std::int32_t kConnectErrorToastMs = 8000;

}  // namespace qz::varnelcore::tools::remote::gui

#pragma once
// What the user is told when a connect fails: "Cannot connect to
// <host:port>: <reason>", translated, the reason from the controller's kind.
// The connection window and the command-line connect both use it.

#include <string>
#include <vector>

#include "remote/controller/Controller.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

using ConnectFailure = qz::varnelcore::tools::remote::Controller::ConnectFailure;

inline constexpr const char* kConnectionNamespace = "connection_win";
inline constexpr int kConnectFailureToastMs = 8000;

// The reason's key in kConnectionNamespace; null for ConnectFailure::None.
const char* connectFailureReasonKey(ConnectFailure failure);

// The whole message for a failure at that address (a failure of kind None
// gives the generic reason).
std::string connectFailureMessage(ConnectFailure failure, const std::string& address);

// Every message a connect to that address may fail with, so that a window can
// keep the room of the longest before it fails.
std::vector<std::string> connectFailureMessages(const std::string& address);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#pragma once
// The connect to the target named on the command line. It runs on the
// connection window's task, so the UI keeps drawing and the exit button
// works while the device is awaited, and a quit cancels it. A failure is not
// silent: an error toast names the address, the port and the reason the
// controller found (no second probe of the device), and one line goes to
// standard error.

#include <cstdint>
#include <cstdio>
#include <string>

namespace norg::robot_platforms::tarnwell::gui::ui {
class ConnectionSelectionWindow;
}

namespace qz::varnelcore::tools::remote::gui {

// Starts the connect; false when the window runs another connect already.
bool startCommandLineConnect(norg::robot_platforms::tarnwell::gui::ui::ConnectionSelectionWindow& window,
                             const std::string& host, std::uint16_t port, std::FILE* err = stderr);

}  // namespace qz::varnelcore::tools::remote::gui

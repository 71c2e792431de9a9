#pragma once
// The connect to the target named on the command line. A failure is not
// silent: an error toast names the address, the port and the reason the
// controller found (no second probe of the device), and one line goes to
// standard error.

#include <cstdint>
#include <cstdio>
#include <string>

namespace qz::varnelcore::tools::remote {
class Controller;
}

namespace qz::varnelcore::tools::remote::gui {

// Connects; on failure pushes the error toast and writes the line to err.
// True when the session is up.
bool connectCommandLineTarget(Controller& controller, const std::string& host, std::uint16_t port,
                              std::FILE* err = stderr);

}  // namespace qz::varnelcore::tools::remote::gui

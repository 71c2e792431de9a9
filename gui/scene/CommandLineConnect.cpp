/*
 * Wraps the host and port as a single tcp endpoint for the connection window, and passes the
 * window's answer back unchanged.
 */
#include "gui/scene/CommandLineConnect.h"

#include "gui/windows/ConnectionSelectionWindow.h"

namespace qz::varnelcore::tools::remote::gui {

bool startCommandLineConnect(norg::robot_platforms::tarnwell::gui::ui::ConnectionSelectionWindow& window,
                             const std::string& host, std::uint16_t port, std::FILE* err) {
  return window.connectTo({ServerEndpoint{"tcp", host, port}}, err);
}

}  // namespace qz::varnelcore::tools::remote::gui

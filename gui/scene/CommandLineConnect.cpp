#include "gui/scene/CommandLineConnect.h"

#include "gui/toast/Toast.h"
#include "gui/windows/ConnectFailureText.h"
#include "gui/windows/ConnectionRules.h"
#include "remote/controller/Controller.h"

namespace qz::varnelcore::tools::remote::gui {

bool connectCommandLineTarget(Controller& controller, const std::string& host, std::uint16_t port,
                              std::FILE* err) {
  namespace ui = norg::robot_platforms::tarnwell::gui::ui;
  const ServerEndpoint endpoint{"tcp", host, port};
  if (controller.connect({endpoint})) return true;
  const std::string message =
      ui::connectFailureMessage(controller.lastConnectFailure(), ui::endpointAddress(endpoint));
  norg::robot_platforms::tarnwell::gui::pushToast(norg::robot_platforms::tarnwell::gui::Toast::text(
      norg::robot_platforms::tarnwell::gui::ToastKind::Error, ui::kConnectFailureToastMs, message));
  if (err) {
    std::fprintf(err, "%s\n", message.c_str());
    std::fflush(err);
  }
  return false;
}

}  // namespace qz::varnelcore::tools::remote::gui

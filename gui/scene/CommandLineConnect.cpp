#include "gui/scene/CommandLineConnect.h"

#include <cerrno>

#include "gui/toast/Toast.h"
#include "remote/controller/Controller.h"
#include "zenoh/TcpStream.h"

namespace qz::varnelcore::tools::remote::gui {

namespace {
constexpr std::chrono::milliseconds kProbeTimeout{2000};
}

ConnectFailure diagnoseConnectFailure(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds timeout) {
  std::string why;
  errno = 0;
  const auto stream = zenoh::TcpStream::connect(host, port, timeout, &why);
  const int error = errno;
  if (stream) return ConnectFailure::NoReply;
  if (why.rfind("cannot resolve", 0) == 0) return ConnectFailure::HostNotFound;
  return error == ECONNREFUSED ? ConnectFailure::Refused : ConnectFailure::Unreachable;
}

const char* connectFailureText(ConnectFailure failure) {
  switch (failure) {
    case ConnectFailure::HostNotFound: return "host not found";
    case ConnectFailure::Refused: return "connection refused";
    case ConnectFailure::Unreachable: return "host unreachable";
    case ConnectFailure::NoReply: return "no calibration reply from the device";
  }
  return "unknown";
}

bool connectCommandLineTarget(Controller& controller, const std::string& host, std::uint16_t port,
                              std::FILE* err) {
  if (controller.connect({ServerEndpoint{"tcp", host, port}})) return true;
  const char* reason = connectFailureText(diagnoseConnectFailure(host, port, kProbeTimeout));
  norg::robot_platforms::tarnwell::gui::pushToast(norg::robot_platforms::tarnwell::gui::Toast(
      norg::robot_platforms::tarnwell::gui::ToastKind::Error, kConnectErrorToastMs, "Cannot connect to %s:%u: %s",
      host.c_str(), static_cast<unsigned>(port), reason));
  if (err) {
    std::fprintf(err, "Cannot connect to %s:%u: %s\n", host.c_str(), static_cast<unsigned>(port), reason);
    std::fflush(err);
  }
  return false;
}

}  // namespace qz::varnelcore::tools::remote::gui

/*
 * Turns the kind of a connect failure into translated text by way of one table of reason keys, so
 * that the single lookup, the composed message and the list of possible messages all draw on the
 * same rows.
 */
#include "gui/windows/ConnectFailureText.h"

#include "i18n/Translator.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

struct ReasonRow {
  ConnectFailure failure;
  const char* key;
};

// A kind without a row here gets the generic reason, and a new row also joins the list that
// connectFailureMessages builds.
constexpr ReasonRow kReasons[] = {
    {ConnectFailure::NoEndpoint, "no address given"},
    {ConnectFailure::UnsupportedTransport, "the device speaks no transport we know"},
    {ConnectFailure::HostNotFound, "host not found"},
    {ConnectFailure::Unreachable, "host unreachable"},
    {ConnectFailure::Refused, "connection refused"},
    {ConnectFailure::TimedOut, "no answer from the device (time-out)"},
    {ConnectFailure::Rejected, "the device refused the session"},
};

}  // namespace

const char* connectFailureReasonKey(ConnectFailure failure) {
  for (const ReasonRow& row : kReasons)
    if (row.failure == failure) return row.key;
  return nullptr;
}

std::string connectFailureMessage(ConnectFailure failure, const std::string& address) {
  const char* key = connectFailureReasonKey(failure);
  // The reason is translated first and then put as a parameter into the translated sentence; the
  // null key of None is replaced before it reaches tr.
  const std::string reason = i18n::tr(key ? key : "the connection failed", kConnectionNamespace);
  return i18n::tr("Cannot connect", kConnectionNamespace, {{"address", address}, {"reason", reason}});
}

std::vector<std::string> connectFailureMessages(const std::string& address) {
  std::vector<std::string> out{connectFailureMessage(ConnectFailure::None, address)};  // the generic reason
  for (const ReasonRow& row : kReasons) out.push_back(connectFailureMessage(row.failure, address));
  return out;
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

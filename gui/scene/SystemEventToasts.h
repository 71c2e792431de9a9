#pragma once
// Turns the device's system events and the connection's losses into toasts:
// one toast per new event, for the codes that have a text. The link's news
// share a subject, so that "Reconnected" takes the place of a "Connection
// lost", shown or not, and a loss ends the device's earlier events (see
// ToastQueue).

#include <cstdint>
#include <optional>
#include <vector>

#include "gui/toast/Toast.h"

namespace qz::varnelcore::tools::remote::gui {

struct SystemEventText {
  const char* key;  // translation key in the namespace "mainscene"
  norg::robot_platforms::tarnwell::gui::ToastKind kind;
};

// The toast subject of the link's news.
inline constexpr std::uint8_t kLinkSubject = 1;

constexpr std::int32_t kSystemEventToastMs = 3000;

// Null for codes without a toast (6, 8 and above 16).
const SystemEventText* systemEventText(std::uint32_t code);

class SystemEventWatcher {
 public:
  // The toast for an event seen for the first time (not the last one's stamp
  // and code again; stamp 0: none), with its text translated in "mainscene";
  // none otherwise. The event is remembered either way.
  std::optional<norg::robot_platforms::tarnwell::gui::Toast> onEvent(std::uint64_t timestamp, std::uint32_t code);

  std::uint64_t lastEventTime() const { return lastEventTime_; }
  std::uint32_t lastEventCode() const { return lastEventCode_; }

 private:
  std::uint64_t lastEventTime_ = 0;
  std::uint32_t lastEventCode_ = 0;
};

// Turns the controller's connection events (counts of sessions lost and
// restored, see Controller::linkEvents) into toasts: a warning "Connection
// lost, reconnecting..." per loss and "Reconnected" per restored session, in
// the order they happened, however many passed between two looks.
class LinkEventWatcher {
 public:
  std::vector<norg::robot_platforms::tarnwell::gui::Toast> onLinkEvents(std::uint64_t lost, std::uint64_t restored);

 private:
  std::uint64_t lostSeen_ = 0;
  std::uint64_t restoredSeen_ = 0;
};

}  // namespace qz::varnelcore::tools::remote::gui

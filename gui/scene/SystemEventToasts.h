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
#include "remote/provider/ProviderRecords.h"

namespace qz::varnelcore::tools::remote::gui {

struct SystemEventText {
  const char* key;  // translation key in the namespace "mainscene"
  norg::robot_platforms::tarnwell::gui::ToastKind kind;
};

// The toast subject of the link's news.
inline constexpr std::uint8_t kLinkSubject = norg::robot_platforms::tarnwell::gui::kLinkToastSubject;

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
  std::uint64_t lossesTold() const { return lostSeen_; }

 private:
  std::uint64_t lostSeen_ = 0;
  std::uint64_t restoredSeen_ = 0;
};

// One frame's toasts, the device's events and the link's news in the order
// they came: each event after the link's news up to the loss its link began
// after (SystemEventRecord::link), the rest of the link's news last. So a
// loss ends only the events of the links before it, and those of the link
// that took its place show, however many losses, reconnects and events
// passed between two frames (a file dialog standing open). An event of a
// link whose loss was told in an earlier frame gets no toast. `lost` and
// `restored` (Controller::linkEvents) are read after the events.
std::vector<norg::robot_platforms::tarnwell::gui::Toast> frameToasts(
    SystemEventWatcher& events, LinkEventWatcher& link, const std::vector<datatype::SystemEventRecord>& records,
    std::uint64_t lost, std::uint64_t restored);

}  // namespace qz::varnelcore::tools::remote::gui

#include "gui/scene/SystemEventToasts.h"

#include <algorithm>

#include "i18n/Translator.h"

namespace qz::varnelcore::tools::remote::gui {

namespace {

using norg::robot_platforms::tarnwell::gui::Toast;
using norg::robot_platforms::tarnwell::gui::ToastKind;
using norg::robot_platforms::tarnwell::gui::ToastSource;

// Keyed by the device's event code; codes without a row get no toast.
struct EventRow {
  std::uint32_t code;
  SystemEventText text;
};

constexpr EventRow kEvents[] = {
    {0, {"Initialize Success", ToastKind::Info}},
    {1, {"Initialize Failed", ToastKind::Info}},
    {2, {"Loop Clossure Detected", ToastKind::Success}},
    {3, {"Map Optimization Completed", ToastKind::Info}},
    {4, {"Tracking Lost", ToastKind::Info}},
    {5, {"Tracking Recovered", ToastKind::Info}},
    {7, {"Map Cleared", ToastKind::Info}},
    {9, {"Map Loading Started", ToastKind::Info}},
    {10, {"Map Saving Started", ToastKind::Info}},
    {11, {"Map Loading Completed", ToastKind::Info}},
    {12, {"Map Saving Completed", ToastKind::Info}},
    {13, {"Relocalization Success", ToastKind::Info}},
    {14, {"Relocalization Failed", ToastKind::Info}},
    {15, {"Relocalization cancelled", ToastKind::Info}},
    {16, {"Relocalization Started", ToastKind::Info}},
};

constexpr SystemEventText kLinkLost{"Connection lost, reconnecting...", ToastKind::Warning};
constexpr SystemEventText kLinkRestored{"Reconnected", ToastKind::Info};

// The translation is shown as it is: a percent sign in it is not a format.
Toast eventToast(const SystemEventText& text) {
  Toast t = Toast::text(text.kind, kSystemEventToastMs, i18n::tr(text.key, "mainscene"));
  t.source = ToastSource::Event;
  return t;
}

Toast linkToast(const SystemEventText& text) {
  Toast t = eventToast(text);
  t.source = ToastSource::Link;
  t.subject = kLinkSubject;
  t.endsDeviceEvents = &text == &kLinkLost;
  return t;
}

}  // namespace

const SystemEventText* systemEventText(std::uint32_t code) {
  for (const EventRow& row : kEvents)
    if (row.code == code) return &row.text;
  return nullptr;
}

std::optional<norg::robot_platforms::tarnwell::gui::Toast> SystemEventWatcher::onEvent(std::uint64_t timestamp,
                                                                                      std::uint32_t code) {
  // Stamp 0 is the starting state; only the same event read again is
  // dropped: the device may raise two events in one step, with one stamp.
  if (timestamp == 0 || (timestamp == lastEventTime_ && code == lastEventCode_)) return std::nullopt;
  lastEventTime_ = timestamp;
  lastEventCode_ = code;
  const SystemEventText* text = systemEventText(code);
  if (!text) return std::nullopt;
  return eventToast(*text);
}

std::vector<norg::robot_platforms::tarnwell::gui::Toast> LinkEventWatcher::onLinkEvents(std::uint64_t lost,
                                                                                        std::uint64_t restored) {
  std::vector<Toast> toasts;
  // A loss always comes before its reconnect: alternate while both are new.
  while (lostSeen_ < lost || restoredSeen_ < restored) {
    if (lostSeen_ < lost && lostSeen_ <= restoredSeen_) {
      ++lostSeen_;
      toasts.push_back(linkToast(kLinkLost));
    } else {
      ++restoredSeen_;
      toasts.push_back(linkToast(kLinkRestored));
    }
  }
  return toasts;
}

std::vector<Toast> frameToasts(SystemEventWatcher& events, LinkEventWatcher& link,
                               const std::vector<datatype::SystemEventRecord>& records, std::uint64_t lost,
                               std::uint64_t restored) {
  std::vector<Toast> toasts;
  const auto append = [&toasts](const std::vector<Toast>& more) {
    toasts.insert(toasts.end(), more.begin(), more.end());
  };
  for (const datatype::SystemEventRecord& record : records) {
    append(link.onLinkEvents(std::min(record.link, lost), std::min(record.link, restored)));
    // Remembered either way, so that the same event read again stays silent.
    std::optional<Toast> toast = events.onEvent(record.timestamp, record.code);
    if (toast && record.link >= link.lossesTold()) toasts.push_back(*toast);
  }
  append(link.onLinkEvents(lost, restored));
  return toasts;
}

}  // namespace qz::varnelcore::tools::remote::gui

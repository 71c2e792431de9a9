#include "gui/scene/SystemEventToasts.h"

#include <array>

#include "i18n/Translator.h"

namespace qz::varnelcore::tools::remote::gui {

namespace {

using norg::robot_platforms::tarnwell::gui::ToastKind;

constexpr std::array<SystemEventText, 17> kEvents = {{
    {"Initialize Success", ToastKind::Info},
    {"Initialize Failed", ToastKind::Info},
    {"Loop Clossure Detected", ToastKind::Success},
    {"Map Optimization Completed", ToastKind::Info},
    {"Tracking Lost", ToastKind::Info},
    {"Tracking Recovered", ToastKind::Info},
    {nullptr, ToastKind::None},
    {"Map Cleared", ToastKind::Info},
    {nullptr, ToastKind::None},
    {"Map Loading Started", ToastKind::Info},
    {"Map Saving Started", ToastKind::Info},
    {"Map Loading Completed", ToastKind::Info},
    {"Map Saving Completed", ToastKind::Info},
    {"Relocalization Success", ToastKind::Info},
    {"Relocalization Failed", ToastKind::Info},
    {"Relocalization cancelled", ToastKind::Info},
    {"Relocalization Started", ToastKind::Info},
}};

}  // namespace

const SystemEventText* systemEventText(std::uint32_t code) {
  if (code >= kEvents.size() || !kEvents[code].key) return nullptr;
  return &kEvents[code];
}

std::optional<norg::robot_platforms::tarnwell::gui::Toast> SystemEventWatcher::onEvent(std::uint64_t timestamp,
                                                                                      std::uint32_t code) {
  if (timestamp == lastEventTime_) return std::nullopt;
  lastEventTime_ = timestamp;
  lastEventCode_ = code;
  const SystemEventText* text = systemEventText(code);
  if (!text) return std::nullopt;
  // The translation is shown as it is: a percent sign in it is not a format.
  return norg::robot_platforms::tarnwell::gui::Toast::text(text->kind, kSystemEventToastMs,
                                                          i18n::tr(text->key, "mainscene"));
}

std::vector<norg::robot_platforms::tarnwell::gui::Toast> LinkEventWatcher::onLinkEvents(std::uint64_t lost,
                                                                                        std::uint64_t restored) {
  using norg::robot_platforms::tarnwell::gui::Toast;
  std::vector<Toast> toasts;
  // A loss always comes before its reconnect: alternate while both are new.
  while (lostSeen_ < lost || restoredSeen_ < restored) {
    if (lostSeen_ < lost && lostSeen_ <= restoredSeen_) {
      ++lostSeen_;
      toasts.push_back(Toast::text(ToastKind::Warning, kSystemEventToastMs,
                                   i18n::tr("Connection lost, reconnecting...", "mainscene")));
    } else {
      ++restoredSeen_;
      toasts.push_back(Toast::text(ToastKind::Info, kSystemEventToastMs, i18n::tr("Reconnected", "mainscene")));
    }
  }
  return toasts;
}

}  // namespace qz::varnelcore::tools::remote::gui

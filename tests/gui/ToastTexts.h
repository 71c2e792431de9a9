#pragma once
// The texts of the toasts shown now, oldest first: all of them or those of
// one kind; whether the drawn ones have faded in; the GUI window of a toast.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toast/Toast.h"

namespace varnel::test {

inline std::vector<std::string> toastTexts(
    std::optional<norg::robot_platforms::tarnwell::gui::ToastKind> kind = std::nullopt) {
  std::vector<std::string> out;
  for (const auto& t : norg::robot_platforms::tarnwell::gui::toastSnapshot())
    if (!kind || t.kind == *kind) out.emplace_back(t.content);
  return out;
}

// The ones drawn have faded in (and some toast was drawn, or none is left).
inline bool shownToastsFadedIn() {
  namespace tb = norg::robot_platforms::tarnwell::gui;
  const auto queue = tb::toastSnapshot();
  bool drawn = false;
  for (const tb::Toast& t : queue) {
    if (!t.firstShownAt) continue;
    drawn = true;
    if (t.phase().phase == tb::ToastPhase::FadingIn) return false;
  }
  return drawn || queue.empty();
}

// The GUI window of the queue's i-th toast, or of its close button; null
// when there is none.
inline ImGuiWindow* toastWindowAt(std::size_t i, bool closeButton = false) {
  const auto queue = norg::robot_platforms::tarnwell::gui::toastSnapshot();
  if (i >= queue.size()) return nullptr;
  const std::string name = norg::robot_platforms::tarnwell::gui::toastWindowName(queue[i]);
  return ImGui::FindWindowByName((closeButton ? name + ".close" : name).c_str());
}

}  // namespace varnel::test

#pragma once
// The toasts the front end drew in the last frame, with their GUI windows,
// in queue order.
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toast/Toast.h"

namespace varnel::test {

struct DrawnToast {
  std::string text;
  const ImGuiWindow* window;
  norg::robot_platforms::tarnwell::gui::Toast toast;
};

inline std::vector<DrawnToast> drawnToasts() {
  std::vector<DrawnToast> out;
  const auto queue = norg::robot_platforms::tarnwell::gui::toastSnapshot();
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const ImGuiWindow* w = ImGui::FindWindowByName(norg::robot_platforms::tarnwell::gui::toastWindowName(queue[i]).c_str());
    if (w && w->Active && !w->Hidden) out.push_back({queue[i].content, w, queue[i]});
  }
  return out;
}

}  // namespace varnel::test

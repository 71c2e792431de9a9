/*
 * Draws a progress bar and its running dots straight into the current ImGui window's draw list,
 * keeping no state between frames: the dots' places follow from ImGui's clock alone.
 */
#include "gui/toolbar/BufferBar.h"

#include <cmath>
#include <initializer_list>

#include <imgui.h>
#include <imgui_internal.h>

namespace norg::robot_platforms::tarnwell::gui {

namespace {
constexpr double kPeriod = 1.5;  // seconds per run of one dot
}

// The travel is 0.3 * width + radius, so a dot ends its run wholly over the bar: with width 200,
// radius 5 and phase 0 the offset is 32.5 at t = 0.75 and nears 65 before it starts again at 0.
float bufferBarDotOffset(float width, float radius, double t, double phase) {
  const double u = t + phase;
  const double cycle = u - kPeriod * std::trunc(u / kPeriod);
  return static_cast<float>((0.3 * width + radius) * cycle / kPeriod);
}

bool bufferBar(float value, const ImVec2& size, std::uint32_t background, std::uint32_t foreground) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiID id = window->GetID("##buffer_bar");
  const ImVec2 pos = window->DC.CursorPos;
  const float w = size.x - 2.0f * style.FramePadding.x;
  const float h = size.y;
  const ImRect bb(pos, ImVec2(pos.x + w, pos.y + h));
  // ItemSize moves the cursor, so pos had to be read before it; a clipped item still takes up its
  // space.
  ImGui::ItemSize(bb, style.FramePadding.y);
  if (!ImGui::ItemAdd(bb, id)) return false;

  const float start = 0.7f * w;
  window->DrawList->AddRectFilled(pos, ImVec2(pos.x + start, pos.y + h), background);
  window->DrawList->AddRectFilled(pos, ImVec2(pos.x + start * value, pos.y + h), foreground);

  const double t = ImGui::GetTime();
  const float r = h / 2.0f;
  // A fully transparent background or a bar less than 1 px high gets no dots.
  if ((background & IM_COL32_A_MASK) != 0 && r >= 0.5f) {
    for (double phase : {kPeriod * 0.0, kPeriod * 0.333, kPeriod * 0.666}) {
      const float o = bufferBarDotOffset(w, r, t, phase);
      window->DrawList->AddCircleFilled(ImVec2(pos.x + w - o, pos.y + r), r, background);
    }
  }
  return true;
}

}  // namespace norg::robot_platforms::tarnwell::gui

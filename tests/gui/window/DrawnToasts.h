#pragma once
// The toasts the front end drew in the last frame, with their GUI windows,
// in queue order; and the characters a window drew, read from its draw list.
#include <map>
#include <string>
#include <utility>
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

// The characters the window drew in the last frame, in drawing order, as
// UTF-8, read from its draw list: each glyph quad (six indices over four
// vertices) is named by the font atlas glyph whose corner it samples.
// Blanks draw nothing and are not in it.
inline std::string drawnGlyphs(const ImGuiWindow* window) {
  std::map<std::pair<float, float>, unsigned> glyphAt;  // by the atlas corner it samples
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible) glyphAt.emplace(std::make_pair(g.U0, g.V0), g.Codepoint);
  std::string out;
  const ImDrawList* list = window ? window->DrawList : nullptr;
  if (!list) return out;
  for (const ImDrawCmd& cmd : list->CmdBuffer) {
    const unsigned end = cmd.IdxOffset + cmd.ElemCount;
    for (unsigned i = cmd.IdxOffset; i + 6 <= end; ++i) {
      const auto& idx = list->IdxBuffer;
      const unsigned v = idx[i];
      const bool quad = idx[i + 1] == v + 1 && idx[i + 2] == v + 2 && idx[i + 3] == v && idx[i + 4] == v + 2 &&
                        idx[i + 5] == v + 3;
      if (!quad) continue;
      const ImDrawVert& corner = list->VtxBuffer[int(cmd.VtxOffset + v)];
      const auto g = glyphAt.find({corner.uv.x, corner.uv.y});
      if (g == glyphAt.end()) continue;
      char utf8[5] = {};
      ImTextCharToUtf8(utf8, g->second);
      out += utf8;
      i += 5;
    }
  }
  return out;
}

// The text with its blanks taken out, as drawnGlyphs() gives it.
inline std::string withoutBlanks(const std::string& text) {
  std::string out;
  for (const char c : text)
    if (c != ' ' && c != '\n' && c != '\t') out += c;
  return out;
}

}  // namespace varnel::test

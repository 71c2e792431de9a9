#include "gui/windows/ColumnImage.h"

#include <algorithm>

#include "gui/windows/ItemProbe.h"
#include "i18n/Translator.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

bool beginStereoImageTable(const char* tableId) {
  if (!ImGui::BeginTable(tableId, 2, ImGuiTableFlags_SizingStretchSame)) return false;
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(i18n::tr("left", "common").c_str());
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(i18n::tr("right", "common").c_str());
  ImGui::TableNextRow();
  return true;
}

std::optional<DrawnImage> drawImageAtColumnWidth(irrimgui::IGUITexture* guiTexture, unsigned width, unsigned height,
                                                 const std::string& windowId, const char* probeLabel) {
  if (!guiTexture || width == 0 || height == 0) return std::nullopt;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // As wide as the column, and no higher than the window's room below, so the
  // whole picture shows; a window too low for a useful picture scrolls instead.
  ImVec2 room = ImGui::GetContentRegionAvail();
  // The table's row ends a cell padding below the picture: room for it too,
  // or the window would scroll by those pixels (and grow by them, frame by
  // frame, while it fits its content).
  room.y -= ImGui::GetStyle().CellPadding.y;
  float scale = room.x / w;
  if (room.y >= ImGui::GetFontSize() * 2) scale = std::min(scale, room.y / h);
  if (!(scale > 0)) return std::nullopt;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::Image(static_cast<ImTextureID>(guiTexture), ImVec2(w * scale, h * scale), ImVec2(0, 0), ImVec2(1, 1),
               ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
  probeLastItem(windowId, probeLabel);
  return DrawnImage{origin, scale};
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

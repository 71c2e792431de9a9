#pragma once
// The stereo pair's table: two columns headed "left" and "right", and a
// camera image drawn at the width left in the current column (lower when the
// window has less room below), its aspect kept, and recorded for the item
// probe.
#include <optional>
#include <string>

#include <imgui.h>

#include "gui/imgui_binding/IMGUIHandle.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

struct DrawnImage {
  ImVec2 origin;  // top-left corner on the screen
  float scale;    // screen pixels per image pixel
};

// Opens the two-column table, writes the headings and starts the image row.
// False when the table is not shown; otherwise the caller ends it.
bool beginStereoImageTable(const char* tableId);

// Nothing is drawn (nullopt) without a texture, for an empty image or when
// the column has no width left.
std::optional<DrawnImage> drawImageAtColumnWidth(irrimgui::IGUITexture* guiTexture, unsigned width, unsigned height,
                                                 const std::string& windowId, const char* probeLabel);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

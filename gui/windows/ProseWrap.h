#pragma once
// Where prose (notes, messages, paths in them) breaks into lines: at spaces,
// at line feeds and beside CJK characters, never inside a run of other
// characters, so that a number, a date or a path piece stays whole on one
// line. Only a run wider than the whole line is broken, where it must.

#include <functional>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace norg::robot_platforms::tarnwell::gui::ui {

// The lines of text no wider than `width` as `measure` finds them, each a
// view into text, without the spaces where it broke.
std::vector<std::string_view> proseLines(std::string_view text, float width,
                                         const std::function<float(std::string_view)>& measure);

// Draws text wrapped at the current wrap position, or at the content's edge
// when none is pushed (as the GUI's wrapped text), broken where proseLines
// breaks it. Never a format.
void wrappedText(std::string_view text);

// The width of text on one line with the current font.
float textWidth(std::string_view text);

// The size of text wrapped at `width` with the current font.
ImVec2 wrappedTextSize(std::string_view text, float width);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

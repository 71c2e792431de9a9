#include "gui/windows/SteadyText.h"

#include <algorithm>

#include <imgui.h>

#include "gui/windows/ProseWrap.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

constexpr float kNoWrap = -1.0f;  // a negative wrap position turns wrapping off
constexpr float kOwnLabel = -1.0f;  // rowsColumn: each value after its own label

// Plain text, never a format, on one line.
void unwrapped(const std::string& s) {
  ImGui::PushTextWrapPos(kNoWrap);
  ImGui::TextUnformatted(s.c_str(), s.c_str() + s.size());
  ImGui::PopTextWrapPos();
}

}  // namespace

void steadyText(const std::string& text, const char* key, const std::string& widestExpected) {
  // Kept in the window's own storage: each window remembers its fields.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID id = ImGui::GetID(key);
  const float width = textWidth(text);
  // Only what it showed is remembered: a value past the widest expected
  // widens its line once, and the expected room follows the language.
  const float shown = std::max(width, storage->GetFloat(id, 0.0f));
  storage->SetFloat(id, shown);
  const float widest = std::max(shown, textWidth(widestExpected));
  ImGui::BeginGroup();
  unwrapped(text);
  if (widest > width) {
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::Dummy(ImVec2(widest - width, 0.0f));
  }
  ImGui::EndGroup();
}

void labelledValues(const std::vector<LabelledValue>& fields, const char* key) {
  ImGui::BeginGroup();
  ImGui::PushID(key);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    unwrapped(fields[i].label);
    ImGui::SameLine(0.0f, 0.0f);
    steadyText(fields[i].value, std::to_string(i).c_str(), fields[i].widest);
  }
  ImGui::PopID();
  ImGui::EndGroup();
}

namespace {

// The space between a label and the value after it (none where the label
// ends in one), and the indent of a value on the line below its label.
float gapAfter(const std::string& label) { return !label.empty() && label.back() == ' ' ? 0.0f : textWidth(" "); }
float belowIndent() { return ImGui::GetStyle().IndentSpacing; }

float widestLabel(const std::vector<LabelledValue>& rows) {
  float label = 0.0f;
  for (const LabelledValue& r : rows) label = std::max(label, textWidth(r.label));
  return label;
}

}  // namespace

float rowsWidth(const std::vector<LabelledValue>& rows, float column, const std::string& widestExpected) {
  const float value = textWidth(widestExpected);
  if (column >= 0.0f) return column + value;
  if (column == kValueBelowLabel) return std::max(widestLabel(rows), belowIndent() + value);
  float width = 0.0f;
  for (const LabelledValue& r : rows) width = std::max(width, textWidth(r.label) + gapAfter(r.label) + value);
  return width;
}

float rowsColumn(const std::vector<LabelledValue>& rows, float room, const std::string& widestExpected) {
  // Decided by the labels and the widest expected value alone: the values
  // shown never switch the layout.
  const float label = widestLabel(rows);
  if (label + textWidth(widestExpected) <= room) return label;
  return rowsWidth(rows, kOwnLabel, widestExpected) <= room ? kOwnLabel : kValueBelowLabel;
}

bool fitsWithin(const std::string& text, float room) { return textWidth(text) <= room; }

void valueRow(const LabelledValue& row, float column, const char* key, const std::string& widest) {
  ImGui::BeginGroup();
  unwrapped(row.label);
  // Relative to the row's group: in the column after the widest label, or
  // after this row's own label and a space (unless the label ends in one).
  if (column == kValueBelowLabel) {
    ImGui::Indent(belowIndent());
    steadyText(row.value, key, widest);
    ImGui::Unindent(belowIndent());
    ImGui::EndGroup();
    return;
  }
  if (column != kOwnLabel) ImGui::SameLine(column, 0.0f);
  else ImGui::SameLine(0.0f, gapAfter(row.label));
  steadyText(row.value, key, widest);
  ImGui::EndGroup();
}

void keptLine(const std::string& text, bool shown, bool wraps) {
  // Laid out the same either way; not shown, it is drawn in no colour.
  if (!shown) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
  if (wraps) wrappedText(text);
  else unwrapped(text);
  if (!shown) ImGui::PopStyleColor();
}

void keepRoom(float top, float height, float width) {
  // The cursor stands an item spacing below what was drawn last: the room
  // left is measured to where the block's last item would end.
  const float left = height - (ImGui::GetCursorPosY() - top);
  if (left > 0.0f) ImGui::Dummy(ImVec2(width, left));
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

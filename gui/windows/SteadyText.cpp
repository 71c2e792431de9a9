#include "gui/windows/SteadyText.h"

#include <algorithm>

#include <imgui.h>

#include "gui/windows/ProseWrap.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

constexpr float kNoWrap = -1.0f;  // a negative wrap position turns wrapping off

// Plain text, never a format, on one line.
void unwrapped(const std::string& s) {
  ImGui::PushTextWrapPos(kNoWrap);
  ImGui::TextUnformatted(s.c_str(), s.c_str() + s.size());
  ImGui::PopTextWrapPos();
}

}  // namespace

void steadyText(const std::string& text, const char* key) {
  // Kept in the window's own storage: each window remembers its fields.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID id = ImGui::GetID(key);
  const float width = textWidth(text);
  const float widest = std::max(width, storage->GetFloat(id, 0.0f));
  storage->SetFloat(id, widest);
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
    steadyText(fields[i].value, std::to_string(i).c_str());
  }
  ImGui::PopID();
  ImGui::EndGroup();
}

float rowsColumn(const std::vector<std::string>& labels) {
  float widest = 0.0f;
  for (const std::string& l : labels) widest = std::max(widest, textWidth(l));
  return widest;
}

void valueRow(const LabelledValue& row, float column, const char* key) {
  ImGui::BeginGroup();
  unwrapped(row.label);
  // Relative to the row's group: the column starts after the widest label.
  ImGui::SameLine(column, 0.0f);
  steadyText(row.value, key);
  ImGui::EndGroup();
}

void keptLine(const std::string& text, bool shown) {
  // Laid out the same either way; not shown, it is drawn in no colour.
  if (!shown) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
  wrappedText(text);
  if (!shown) ImGui::PopStyleColor();
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

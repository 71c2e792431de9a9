/*
 * Draws small ImGui pieces for windows and turns map option faults into text. The input functions
 * work in immediate mode: the caller passes its own value by reference in each frame, and the
 * result tells whether that frame edited it. The floor table formats its cells first, measures
 * them to size the columns and itself, then draws and hands back the floor whose button was
 * pressed. Nothing is kept here between calls, but pushed button colours stay on ImGui's stack
 * until the caller pops them.
 */
#include "gui/windows/WindowWidgets.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <imgui.h>

#include "gui/windows/ItemProbe.h"
#include "gui/windows/ProseWrap.h"
#include "i18n/FloatFormat.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

using qz::varnelcore::tools::remote::ComapOptionsFault;

namespace {

// The check mark, five values and the button. A row of texts holds just the five values, so value
// c goes into column c + 1.
constexpr int kFloorColumns = 7;
// The table's height in text lines, not a limit on the floors: further rows scroll under the
// header.
constexpr float kFloorTableRows = 5;
constexpr const char* kFloorNamespace = "data_stat_win";  // the column titles' namespace
constexpr const char* kCommonNamespace = "common";
// Icon font glyphs (UTF-8): cogs, check.
constexpr const char* kGlyphCogs = "\xef\x82\x85";
constexpr const char* kGlyphCheck = "\xef\x80\x8c";
// The height range input's decimals, and its format for the GUI library.
constexpr int kHeightDecimals = 3;
constexpr const char* kHeightFormat = "%.3f";
// The widest value a height column shows in practice.
constexpr const char* kWidestHeight = "-00.0000";

}  // namespace

std::string iconLabel(const char* icon, const std::string& caption) { return std::string(icon) + " " + caption; }

void pushButtonHue(float hue) {
  // The number of pushes has to equal kButtonHueColours, which callers pop by; a different count
  // unbalances ImGui's colour stack.
  ImGui::PushStyleColor(ImGuiCol_Button, static_cast<ImVec4>(ImColor::HSV(hue, 0.6f, 0.6f)));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, static_cast<ImVec4>(ImColor::HSV(hue, 0.7f, 0.7f)));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, static_cast<ImVec4>(ImColor::HSV(hue, 0.8f, 0.8f)));
}

bool heightRangeInput(std::array<float, 2>& manual, qz::varnelcore::tools::remote::LIDAR2DComapGeneratingOptions& options) {
  // manual keeps the upper bound first, the field shows the lower one first: manual {1.5, -0.2}
  // gives bounds {-0.2, 1.5}.
  const float bounds[2] = {manual[1], manual[0]};
  // The fields print the bounds themselves: a bound that rounds to zero is
  // handed over as +0, and one the user left alone keeps its value.
  const float shown[2] = {i18n::withoutNegativeZero(bounds[0], kHeightDecimals),
                          i18n::withoutNegativeZero(bounds[1], kHeightDecimals)};
  float minMax[2] = {shown[0], shown[1]};
  if (!ImGui::InputFloat2("[Min, Max]", minMax, kHeightFormat)) return false;
  // Without this, editing one bound would overwrite the other with its displayed value: a lower
  // bound of -0.0004 is shown as 0, and is put back here when only the maximum was typed.
  for (int i = 0; i < 2; ++i)
    if (minMax[i] == shown[i]) minMax[i] = bounds[i];
  manual = {minMax[1], minMax[0]};
  options.heightRangePresent = true;
  options.upperHeight = minMax[1];
  options.lowerHeight = minMax[0];
  return true;
}

bool resolutionInput(float& resolution, float smallest, float largest) {
  char range[64];
  // The label is also the widget's ImGui ID, so two of these fields with equal ranges need
  // separate ID scopes within one window.
  std::snprintf(range, sizeof range, "[%.2f - %.2f]", smallest, largest);
  return ImGui::InputFloat(range, &resolution, 0.0f, 0.0f, "%.3f");
}

std::string comapOptionsFaultText(ComapOptionsFault fault, float smallest, float largest) {
  const auto decimals = [](float v) { return i18n::fixedDecimals(v, 2); };
  switch (fault) {
    case ComapOptionsFault::None:
      return {};
    case ComapOptionsFault::Resolution:
      return i18n::tr("options fault.resolution", kCommonNamespace,
                      {{"smallest", decimals(smallest)}, {"largest", decimals(largest)}});
    case ComapOptionsFault::HeightRange:
      return i18n::tr("options fault.height range", kCommonNamespace);
    case ComapOptionsFault::Size:
      return i18n::tr("options fault.size", kCommonNamespace);
    case ComapOptionsFault::TooManyCells:
      return i18n::tr("options fault.cells", kCommonNamespace,
                      {{"most", std::to_string(qz::varnelcore::tools::remote::kComapMaxCellCount)}});
  }
  // Reached only by a value outside the enumerators; it gives the same empty text as None.
  return {};
}

std::optional<qz::varnelcore::mapping::FloorInfo> floorTable(
    const std::vector<qz::varnelcore::mapping::FloorInfo>& floors, int currentFloor, const std::string& action,
    const std::string& windowId, const char* probePrefix, float roomRight) {
  const std::string header[kFloorColumns] = {"",
                                             i18n::tr("Floor ID", kFloorNamespace),
                                             i18n::tr("Typical Height", kFloorNamespace),
                                             i18n::tr("Height Min", kFloorNamespace),
                                             i18n::tr("Height Max", kFloorNamespace),
                                             i18n::tr("Confidence", kFloorNamespace),
                                             kGlyphCogs};
  // Filled in the order of floors, so index i means the same floor in both when the cells are
  // drawn.
  std::vector<std::array<std::string, 5>> rows;
  for (const auto& f : floors)
    rows.push_back({std::to_string(f.id), i18n::fixedDecimals(f.middleHeight, 4), i18n::fixedDecimals(f.lowerHeight, 4),
                    i18n::fixedDecimals(f.upperHeight, 4), i18n::fixedDecimals(f.weight * 100.0f, 1) + "%"});

  // Each column as wide as its header and its widest value.
  const ImGuiStyle& style = ImGui::GetStyle();
  float widths[kFloorColumns];
  for (int c = 0; c < kFloorColumns; ++c) widths[c] = textWidth(header[c]);
  widths[0] = std::max(widths[0], textWidth(kGlyphCheck));
  // Room for the widest usual value keeps a column steady while its numbers change; the loop over
  // the rows still widens it for a longer one.
  for (int c = 2; c <= 4; ++c) widths[c] = std::max(widths[c], textWidth(kWidestHeight));
  widths[5] = std::max(widths[5], textWidth("100.0%"));
  for (const auto& row : rows)
    for (int c = 0; c < 5; ++c) widths[c + 1] = std::max(widths[c + 1], textWidth(row[static_cast<std::size_t>(c)]));
  widths[6] = std::max(widths[6], textWidth(action) + style.FramePadding.x * 2);
  // With a scroll bar of 14 and a cell padding of 4, the seven columns add 7 * 9 = 63 to their
  // widths and the table 16 more, 79 in all.
  float total = style.ScrollbarSize + 2;  // room for the scroll bar and the outer borders
  for (float w : widths) total += w + style.CellPadding.x * 2 + 1;

  std::optional<qz::varnelcore::mapping::FloorInfo> pressed;
  // At least one pixel, because ImGui reads a zero or negative table width as relative to the
  // space available.
  const float room = std::max(1.0f, roomRight - ImGui::GetCursorPosX());
  // A sideways scroll bar takes its height from the rows, so it is added when the columns don't
  // fit.
  const float height = kFloorTableRows * (ImGui::GetFontSize() + style.ItemSpacing.y) +
                       (total > room ? style.ScrollbarSize : 0.0f);
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInner | ImGuiTableFlags_BordersOuter |
                                ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit |
                                (total > room ? ImGuiTableFlags_ScrollX : 0);
  // EndTable may be called only after BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("###FloorInfoTable", kFloorColumns, flags, ImVec2(std::min(total, room), height)))
    return pressed;
  ImGui::TableSetupScrollFreeze(0, 1);
  for (int c = 0; c < kFloorColumns; ++c) {
    // The ID comes from the column's index, so it stays the same when the language changes the
    // header.
    const std::string id = "##floor column " + std::to_string(c);
    ImGui::TableSetupColumn(id.c_str(), ImGuiTableColumnFlags_WidthFixed, widths[c]);
  }
  // Every cell is plain text: neither a label nor a number is read as a format.
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
  for (int c = 0; c < kFloorColumns; ++c) {
    ImGui::TableSetColumnIndex(c);
    ImGui::TextUnformatted(header[c].c_str());
  }
  for (std::size_t i = 0; i < floors.size(); ++i) {
    const auto& floor = floors[i];
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    if (floor.id == currentFloor) {
      ImGui::TextUnformatted(kGlyphCheck);
      probeLastItem(windowId, ("current floor " + std::to_string(floor.id)).c_str());
    }
    for (int c = 0; c < 5; ++c) {
      ImGui::TableSetColumnIndex(c + 1);
      ImGui::TextUnformatted(rows[i][static_cast<std::size_t>(c)].c_str());
    }
    ImGui::TableSetColumnIndex(6);
    // The captions are all the same, so the floor's id after "##", which ImGui doesn't display,
    // tells the buttons apart. Floor ids must be unique for this.
    const std::string button = action + "##" + std::to_string(floor.id);
    // A copy, so the result doesn't depend on how long floors lives.
    if (ImGui::Button(button.c_str())) pressed = floor;
    probeLastItem(windowId, (probePrefix + std::to_string(floor.id)).c_str());
  }
  ImGui::EndTable();
  return pressed;
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#include "gui/windows/DataFetchStatWindow.h"

#include <algorithm>
#include <future>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/plot/Plot.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/ProseWrap.h"
#include "gui/windows/SteadyText.h"
#include "gui/windows/WindowWidgets.h"
#include "i18n/FloatFormat.h"
#include "i18n/Translator.h"
#include "mapping/comap/LIDAR2DComapManager.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

using qz::varnelcore::mapping::FloorInfo;
using qz::varnelcore::tools::remote::LIDAR2DComapGeneratingOptions;
using qz::varnelcore::tools::remote::LIDAR2DComapManager;
using qz::varnelcore::tools::remote::MapObjectStore;

constexpr float kWidth = 400, kHeight = 200;
constexpr float kPlotWidth = 500, kPlotHeight = 200;  // at display scale 1
constexpr const char* kGlyphAnchor = "\xef\x84\xbd";  // icon font (UTF-8)

constexpr Texts text{kFetchStatNamespace};

// A translated label with a stable id, so a locale switch keeps the item's state.
std::string labelWithId(const char* key) { return text(key) + "###" + key; }

// A section's header takes the clicks across the window's width, so a click on
// it still lands on it after the window grew sideways to show the section.
constexpr ImGuiTreeNodeFlags kSectionFlags = ImGuiTreeNodeFlags_SpanAvailWidth;

// Every cell is plain text: neither a label nor a number is read as a format.
void cell(const std::string& s) { ImGui::TextUnformatted(s.c_str()); }
std::string number(float value) { return i18n::fixedDecimals(value, 4); }

// The widest values the 2D map's rows are laid out for before they come (a
// building-sized 2D map), so that the layout is chosen once.
constexpr const char* kWidestComapValue = "[-00.0000, -00.0000)";
constexpr const char* kWidestSize = "000.0000 x 000.0000";
constexpr const char* kWidestBounds = "(-000.0000, -000.0000, 000.0000, 000.0000)";
constexpr const char* kWidestDimension = "000.0000 x 000.0000 (-000.0000, -000.0000, 000.0000, 000.0000)";

// The wider of two texts.
std::string wider(const std::string& a, const std::string& b) { return textWidth(a) >= textWidth(b) ? a : b; }

// The digits the statistics rows keep room for, and their room.
struct CountRoom {
  int digits;
  float room;  // the room the rows are laid out in
};

// The widest of the rows' values with counts of `digits` digits.
std::string widestValue(const FetchStatRows& rows, int digits) {
  std::string widest;
  for (const auto& [row, labelled] : rows) widest = wider(widest, widestFetchValue(row, digits));
  return widest;
}

// Whether every statistics row shows whole within `room` with counts of
// `digits` digits: its values in a column after the labels or each after its
// own label, or else, where `below`, each on the line below its label.
bool rowsFit(const FetchStatRows& rows, const std::vector<LabelledValue>& all, int digits, float room, bool below) {
  const std::string widest = widestValue(rows, digits);
  const float column = rowsColumn(all, room, widest);
  return (below || column != kValueBelowLabel) && rowsWidth(all, column, widest) <= room;
}

// How many digits the statistics rows keep room for, and the room they are
// laid out in. Each row on one line with as many digits as the counts' type
// can have, or as many down to eight (a hundred million), in the room of the
// panel's own place; else eight down to six on one line in the free area's
// width (the panel then stands wider from its first show). Where one line
// cannot hold six, each value takes the line below its label, with as many
// digits as fit in the panel's own room or the width its labels and the 2D
// map's lines take anyway (eight at the least), else in the free area's
// width. Decided by the labels and the rooms alone, so that the
// counts shown never change it.
CountRoom countRoom(const FetchStatRows& rows, const std::vector<LabelledValue>& all, float room, float freeRoom) {
  const float wide = std::max(room, freeRoom);
  // The panel is at least as wide as its labels and the 2D map's widest
  // line (its bounds), whatever its place's room.
  const float labelled = std::max({room, rowsWidth(all, kValueBelowLabel, ""), textWidth(kWidestBounds)});
  struct Try {
    float room;
    bool below;  // values may take the line below their labels
    int most, least;
  };
  const Try tries[] = {{room, false, kMostCountDigits, kOneLineCountDigits},
                       {wide, false, kOneLineCountDigits, kFewestCountDigits + 1},
                       {labelled, true, kMostCountDigits, kOneLineCountDigits},
                       {wide, true, kMostCountDigits, kFewestCountDigits + 1}};
  for (const Try& t : tries)
    for (int digits = t.most; digits >= t.least; --digits)
      if (rowsFit(rows, all, digits, t.room, t.below)) return {digits, t.room};
  return {kFewestCountDigits, room};
}

}  // namespace

DataFetchStatWindow::DataFetchStatWindow(DataProvider* provider) : provider_(provider) {}

void DataFetchStatWindow::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {
  setSize(kWidth, kHeight);
  setDefaultSlot(WindowSlot::StatusPanel);
  setTitle(text("Status Panel").c_str());
  setFlags(ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize);
}

void DataFetchStatWindow::onLocaleChanged() {
  setTitle(text("Status Panel").c_str());
  std::lock_guard<std::mutex> g(rowsLock_);
  // Every statistics row is rewritten, zero-valued ones included.
  updateFetchStatRows(lastStatistics_, lastStatistics_, true, rows_);
  if (rows_.count(kLoopClosureRow)) rows_[kLoopClosureRow] = loopClosureRow(loopClosures_);
}

void DataFetchStatWindow::updateFetchStatistics(const MapFetchStatistics& stats) {
  std::lock_guard<std::mutex> g(rowsLock_);
  updateFetchStatRows(lastStatistics_, stats, firstUpdate_, rows_);
  firstUpdate_ = false;
  lastStatistics_ = stats;
}

FetchStatRows DataFetchStatWindow::rows() const {
  std::lock_guard<std::mutex> g(rowsLock_);
  return rows_;
}

void DataFetchStatWindow::updateComapInfo() {
  LIDAR2DComapManager* comap = provider_ ? provider_->getComapManager() : nullptr;
  if (!comap) return;
  comap->getFloorHeightHistogram(histogram_);
  histogramX_.resize(histogram_.bins.size());
  for (size_t i = 0; i < histogramX_.size(); ++i)
    histogramX_[i] = (float(i) + 0.5f) * histogram_.binSize + histogram_.lowerEdge;
  comap->getFloors(currentFloor_, floors_);
  if (auto* preview = comap->getPreviewMap()) {
    previewResolution_ = preview->getResolution();
    qz::varnelcore::mapping::MapArea area;
    preview->getObservedArea(area);
    previewArea_[0] = area.maxY;
    previewArea_[1] = area.maxX;
    previewArea_[2] = area.minY;
    previewArea_[3] = area.minX;
  }
  LIDAR2DComapGeneratingOptions options;
  comap->getPreviewOptions(options);
  hasHeightRange_ = options.heightRangePresent;
  if (hasHeightRange_) {
    heightRangeMax_ = options.upperHeight;
    heightRangeMin_ = options.lowerHeight;
  }
}

void DataFetchStatWindow::resetMapManager() {
  if (MapObjectStore* store = provider_ ? provider_->getMapObjectStore() : nullptr) store->clear();
  std::lock_guard<std::mutex> g(rowsLock_);
  // Every row stays, at once, with the emptied store's zeros: none leaves
  // and comes back one at a time as its value changes, moving the rows and
  // sections below. A loop-closure count shown reads "-" until counted again.
  lastStatistics_ = MapFetchStatistics{};
  updateFetchStatRows(lastStatistics_, lastStatistics_, true, rows_);
  loopClosures_.reset();
  if (rows_.count(kLoopClosureRow)) rows_[kLoopClosureRow] = loopClosureRow(loopClosures_);
}

bool DataFetchStatWindow::analyzeLoopClosures() {
  MapObjectStore* store = provider_ ? provider_->getMapObjectStore() : nullptr;
  if (!store) return false;
  // Off the UI thread, which waits: the walk locks every key frame of the map.
  auto count = std::async(std::launch::async, [store] { return countActiveMapLoopClosures(*store); }).get();
  if (!count) return false;
  std::lock_guard<std::mutex> g(rowsLock_);
  loopClosures_ = count;
  rows_[kLoopClosureRow] = loopClosureRow(count);
  return true;
}

void DataFetchStatWindow::applyFloor(const FloorInfo& floor) {
  LIDAR2DComapManager* comap = provider_ ? provider_->getComapManager() : nullptr;
  if (!comap) return;
  LIDAR2DComapGeneratingOptions options;
  comap->getPreviewOptions(options);
  options.lowerHeight = floor.lowerHeight;
  options.upperHeight = floor.upperHeight;
  options.heightRangePresent = true;
  comap->setAutoFloor(false);
  comap->stopPreview();
  comap->startPreview(options);
}

// Items that show no fixed text (rows, cells, the plot) are probed under
// stable names ("row N", "floor N", "current floor N", "histogram plot",
// "no data", "height range") so tests find them in any language.
void DataFetchStatWindow::onRenderContent() {
  std::string reset = text("Reset Map Manager");
  if (ImGui::Button(reset.c_str())) resetMapManager();
  probeLastItem(id(), reset.c_str());
  ImGui::SameLine();
  std::string analyze = text("Analyze More");
  if (ImGui::Button(analyze.c_str())) analyzeLoopClosures();
  probeLastItem(id(), analyze.c_str());

  ImGui::Separator();
  ImGui::SetNextItemOpen(true, ImGuiCond_FirstUseEver);
  bool open = ImGui::TreeNodeEx(labelWithId("Fetch Statistics").c_str(), kSectionFlags);
  probeLastItem(id(), text("Fetch Statistics").c_str());
  if (open) {
    // The numbers line up after the widest label, each in a field that
    // keeps its widest width: changing counts move no row.
    const FetchStatRows shown = rows();
    std::vector<LabelledValue> all;
    for (const auto& [row, labelled] : shown) all.push_back(labelled);
    // The room as it is with a vertical scroll bar, whether one shows or
    // not: sections opened or closed below never change the rows' room.
    const float bar = ImGui::GetCurrentWindow()->ScrollbarY ? 0.0f : ImGui::GetStyle().ScrollbarSize;
    const float room = contentRight() - ImGui::GetCursorPosX() - bar;
    // The panel as wide as the free area with a scroll bar, its padding kept
    // twice over as a margin.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float freeRoom =
        currentArea().free.width() - ImGui::GetCursorPosX() - 2 * style.WindowPadding.x - style.ScrollbarSize;
    const CountRoom counts = countRoom(shown, all, room, freeRoom);
    countDigitsKept_ = counts.digits;
    const float column = rowsColumn(all, counts.room, widestValue(shown, counts.digits));
    for (const auto& [row, labelled] : shown) {
      const std::string name = "row " + std::to_string(row);
      valueRow(labelled, column, name.c_str(), widestFetchValue(row, counts.digits));
      probeLastItem(id(), name.c_str());
    }
    ImGui::TreePop();
  }

  ImGui::Separator();
  open = ImGui::TreeNodeEx(labelWithId("Comap Info").c_str(), kSectionFlags);
  probeLastItem(id(), text("Comap Info").c_str());
  if (open) {
    renderComapInfo();
    ImGui::TreePop();
  }

  ImGui::Separator();
  open = ImGui::TreeNodeEx(labelWithId("Auto Floor Detection").c_str(), kSectionFlags);
  probeLastItem(id(), text("Auto Floor Detection").c_str());
  if (open) {
    renderFloorView();
    ImGui::TreePop();
  }
}

void DataFetchStatWindow::renderComapInfo() {
  const float maxY = previewArea_[0], maxX = previewArea_[1], minY = previewArea_[2], minX = previewArea_[3];
  const float room = contentRight() - ImGui::GetCursorPosX();
  // A space between label and value, as the labels end without one.
  const std::string dimension = text("Comap Dimension") + " ";
  const std::string size = number(maxX - minX) + " x " + number(maxY - minY);
  const std::string bounds = "(" + number(minX) + ", " + number(minY) + ", " + number(maxX) + ", " + number(maxY) + ")";
  // The area's bounds follow its size on its line where the widest expected
  // dimension fits there, else they take the line below: decided by the room
  // alone, so that growing numbers never add a line under the rows.
  const bool boundsBelow = !fitsWithin(dimension + kWidestDimension, room);
  const LabelledValue info[] = {
      {dimension, boundsBelow ? size : size + " " + bounds},
      {text("Comap Resolution") + " ", number(previewResolution_)},
      {text("Comap Height Range") + " ",
       hasHeightRange_ ? "[" + number(heightRangeMin_) + ", " + number(heightRangeMax_) + ")"
                       : text("Comap Height Range All")},
  };
  // Each value in the room of its widest: changing numbers, and a height
  // range set or not, never widen the panel.
  const std::string widest[] = {boundsBelow ? kWidestSize : kWidestDimension, kWidestComapValue,
                                wider(kWidestComapValue, text("Comap Height Range All"))};
  const float column = rowsColumn({info[0], info[1], info[2]}, room, wider(widest[0], widest[2]));
  ImGui::BeginGroup();
  valueRow(info[0], column, "dimension", widest[0]);
  if (boundsBelow) steadyText(bounds, "dimension bounds", kWidestBounds);
  ImGui::EndGroup();
  probeLastItem(id(), "dimension");
  valueRow(info[1], column, "resolution", widest[1]);
  probeLastItem(id(), "resolution");
  valueRow(info[2], column, "height range", widest[2]);
  probeLastItem(id(), "height range");
}

void DataFetchStatWindow::renderFloorView() {
  ImGui::Separator();
  cell(text("Floor Height Histogram"));
  // At the display scale, but never wider than the room the window has: a
  // larger scale must not make the panel scroll sideways.
  const float scale = currentArea().scale;
  const float room = contentRight() - ImGui::GetCursorPosX();
  const float width = std::max(1.0f, std::min(atDisplayScale(kPlotWidth, scale), room));
  const float height = atDisplayScale(kPlotHeight, scale);
  if (histogramX_.empty()) {
    // In the plot's room: the plot coming (or going at a reset) moves no
    // floor's button below.
    const float top = ImGui::GetCursorPosY();
    cell(text("No Data"));
    probeLastItem(id(), "no data");
    keepRoom(top, height, width);
  } else {
    std::vector<double> xs(histogramX_.begin(), histogramX_.end());
    std::vector<double> heights(histogram_.bins.begin(), histogram_.bins.end());
    plot::Plot plot("##Floor Height Histogram", ImVec2(width, height));
    plot.legend(false);
    plot.bars("##Histogram", xs.data(), heights.data(), int(xs.size()), histogram_.binSize, 0.8f);
    plot.draw();
    probeLastItem(id(), "histogram plot");
  }

  ImGui::Spacing();
  if (const auto floor = floorTable(floors_, currentFloor_, kGlyphAnchor, id(), "floor ", contentRight())) applyFloor(*floor);
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

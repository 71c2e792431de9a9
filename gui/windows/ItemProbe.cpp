/*
 * Collects the screen rectangles of drawn items, double buffered by frame, so that readers see a
 * finished frame while the running one fills. probeLastItem feeds two stores: the control
 * rectangles per window, kept without a lock, and the installed probe, if there is one, which
 * guards its own lists with a mutex. Each store needs its begin-frame call before a frame's first
 * item, or the rectangles of two frames run together.
 */
#include "gui/windows/ItemProbe.h"

#include <atomic>
#include <map>

#include <imgui.h>
#include <imgui_internal.h>

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {
std::mutex gInstallMutex;
std::shared_ptr<ItemProbe> gProbe;
// Lets installedItemProbe return without the mutex when nothing is installed. A stale true only
// costs the lock, since gProbe is then read under it and may be null.
std::atomic<bool> gInstalled{false};
// The controls drawn in this frame and in the last, per window.
std::map<std::string, std::vector<WindowRect>> gControls, gLastControls;
}  // namespace

std::vector<ProbedItem> ItemProbe::items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

std::vector<ProbedItem> ItemProbe::itemsSoFar() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

std::optional<ProbedItem> ItemProbe::find(const std::string& label, const std::string& windowId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ProbedItem& item : last_)
    if (item.label == label && (windowId.empty() || item.windowId == windowId)) return item;
  return std::nullopt;
}

long ItemProbe::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

void ItemProbe::beginFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The older list, swapped into current_, is emptied but keeps its allocation for the new frame.
  last_.swap(current_);
  current_.clear();
  ++frames_;
}

void ItemProbe::record(ProbedItem item) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_.push_back(std::move(item));
}

void installItemProbe(std::shared_ptr<ItemProbe> probe) {
  std::lock_guard<std::mutex> lock(gInstallMutex);
  gInstalled = probe != nullptr;
  gProbe = std::move(probe);
}

std::shared_ptr<ItemProbe> installedItemProbe() {
  if (!gInstalled.load(std::memory_order_relaxed)) return nullptr;
  std::lock_guard<std::mutex> lock(gInstallMutex);
  return gProbe;
}

void probeLastItem(const std::string& windowId, const char* label) {
  // A part of a shown window that is only laid out this frame (a footer
  // measured as it comes) draws nothing.
  if (const ImGuiWindow* w = ImGui::GetCurrentWindowRead(); w && w->Hidden && !w->RootWindow->Hidden) return;
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  // Plain text has item id 0 and takes no click, so it is left out here. This stands before the
  // probe check because drawnControls has to work with no probe installed.
  if (ImGui::GetItemID() != 0) gControls[windowId].push_back({min.x, min.y, max.x, max.y});
  std::shared_ptr<ItemProbe> probe = installedItemProbe();
  if (!probe) return;
  std::string text = label ? label : "";
  // "Save##map" is recorded as "Save", and a label that begins with "##" as an empty text.
  if (std::size_t cut = text.find("##"); cut != std::string::npos) text.resize(cut);
  const ImGuiWindow* drawnIn = ImGui::GetCurrentWindowRead();
  const ImRect clip = drawnIn->ClipRect;
  probe->record({windowId, std::move(text), min.x, min.y, max.x, max.y, drawnIn->ID,
                 {clip.Min.x, clip.Min.y, clip.Max.x, clip.Max.y}, unsigned(drawnIn->DrawList->VtxBuffer.Size)});
}

std::vector<WindowRect> drawnControls(const std::string& windowId) {
  const auto it = gLastControls.find(windowId);
  return it == gLastControls.end() ? std::vector<WindowRect>{} : it->second;
}

void beginDrawnControlsFrame() {
  gLastControls.swap(gControls);
  gControls.clear();
}

ScopedItemProbe::ScopedItemProbe() : probe_(std::make_shared<ItemProbe>()) { installItemProbe(probe_); }

ScopedItemProbe::~ScopedItemProbe() { installItemProbe(nullptr); }

}  // namespace norg::robot_platforms::tarnwell::gui::ui

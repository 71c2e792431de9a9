#pragma once
// Where the windows drew their clickable items. Dear ImGui 1.86 as packaged
// has no test-engine hooks, so a GUI test installs a probe and reads back, per
// frame, each item's window, label and screen rectangle to know where to
// click. Without a probe installed, recording costs one atomic load.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/windows/WindowLayout.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

struct ProbedItem {
  std::string windowId;  // UIWindow::id() of the window that drew it
  std::string label;     // the text shown, without any "##" suffix
  float minX = 0, minY = 0, maxX = 0, maxY = 0;  // screen pixels
  // Where it was drawn: the GUI window that drew it (its GUI id; a child
  // window's for a row in a scrolling child), the clip rectangle then in
  // force and how many vertices that window's draw list held after it, so
  // a test can tell from what was drawn whether it shows whole.
  unsigned drawnIn = 0;
  WindowRect clip;
  unsigned drawnUpTo = 0;

  float centreX() const { return (minX + maxX) * 0.5f; }
  float centreY() const { return (minY + maxY) * 0.5f; }
};

class ItemProbe {
 public:
  // Items of the last completed frame (the one before the running frame).
  std::vector<ProbedItem> items() const;
  // Items of the running frame; between frames, of the frame just drawn (the
  // one the GUI's draw lists hold).
  std::vector<ProbedItem> itemsSoFar() const;
  // First item of the last completed frame with this label (any window when
  // windowId is empty).
  std::optional<ProbedItem> find(const std::string& label, const std::string& windowId = {}) const;
  // Number of frames completed since installing.
  long frames() const;

  // Called by the window container once at the start of every GUI frame.
  void beginFrame();
  void record(ProbedItem item);

 private:
  mutable std::mutex mutex_;
  std::vector<ProbedItem> current_;
  std::vector<ProbedItem> last_;
  long frames_ = 0;
};

// Tests only: installs (or with null removes) the process-wide probe.
void installItemProbe(std::shared_ptr<ItemProbe> probe);
std::shared_ptr<ItemProbe> installedItemProbe();

// After drawing an item: records the GUI's last item rectangle under the
// label (text after "##" dropped) when a probe is installed, and as one of
// the window's controls when it takes a click; nothing from a part of a
// shown window that is only laid out, not drawn, this frame.
void probeLastItem(const std::string& windowId, const char* label);

// Where each window drew its controls (items that take a click) in the last
// frame, recorded by probeLastItem whether a probe is installed or not: a
// window that opens where no place is clear covers the fewest of them. On
// the GUI thread; the window container begins each frame.
std::vector<WindowRect> drawnControls(const std::string& windowId);
void beginDrawnControlsFrame();

// Installs a fresh probe for a scope and removes it after.
class ScopedItemProbe {
 public:
  ScopedItemProbe();
  ~ScopedItemProbe();
  ScopedItemProbe(const ScopedItemProbe&) = delete;
  ScopedItemProbe& operator=(const ScopedItemProbe&) = delete;
  ItemProbe& operator*() const { return *probe_; }
  ItemProbe* operator->() const { return probe_.get(); }

 private:
  std::shared_ptr<ItemProbe> probe_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

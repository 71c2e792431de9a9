#pragma once
// Watches where windows and their controls stand and how they are drawn,
// frame by frame: a snapshot names every shown window ("map manager") and
// every control it drew ("map manager: \"upload\""), with its rectangle.
// Begun before a change, the watch compares each frame with the snapshot
// taken then and keeps, per window or control, the first frame where
// - a window's rectangle changed (its bottom may move where controls came or
//   went in it: a footer, a transfer's progress and Cancel, takes its own
//   room at the frame's bottom), or a control's top-left corner moved (a text's width
//   follows its numbers; where it starts must not); a control whose label
//   changed (Record / End Record) stands elsewhere than the one it replaced;
// - a control that came during the change (Cancel, a progress bar, a status
//   line, a row) is not drawn whole, has something of its own window drawn
//   over it (a band, a strip, a footer) or covers another control; one the
//   change must show stands out of its view, or never came;
// - a control that stood whole and clear as the change began is cut or has
//   something of its own window drawn over it.
// What is drawn is read from the GUI's draw lists (DrawnFrame), not from the
// windows' own bookkeeping. A change the user makes by a choice that grows or
// shrinks one window (a section opened) lets that window change its size,
// never its corner, and lets its controls below the one clicked move.
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIWindow.h"
#include "tests/gui/window/DrawnFrame.h"
#include "tests/gui/window/WindowGeometry.h"

namespace varnel::test {

class ControlWatch {
 public:
  using Rect = norg::robot_platforms::tarnwell::gui::ui::WindowRect;
  using Item = norg::robot_platforms::tarnwell::gui::ui::ProbedItem;
  struct Watched {
    std::string name;
    const norg::robot_platforms::tarnwell::gui::ui::UIWindow* window;
  };
  using Snapshot = std::map<std::string, Rect>;

  // A control the change shows while it runs, found by its window's name and
  // the end of its label (labels may start with an icon). `comes`: it must
  // come at least once; `inView`: whenever it stands, it stands whole in its
  // view (what must be seen while the change runs: a transfer's Cancel).
  struct Shows {
    std::string window;
    std::string labelEnd;
    bool comes = true;
    bool inView = true;
  };
  // The user's choice that grows or shrinks `window` by a click on the
  // control labelled `clicked`.
  struct Grows {
    std::string window;
    std::string clicked;
  };

  ControlWatch(const norg::robot_platforms::tarnwell::gui::ui::ItemProbe& probe, std::vector<Watched> windows)
      : probe_(probe), windows_(std::move(windows)) {}

  // What the last frame showed. A window's key is its name; a control's is
  // the window's name and its label (a label drawn twice gets " #2").
  Snapshot snapshot() const {
    Snapshot out;
    for (const Watched& w : windows_)
      if (const ImGuiWindow* g = windowOf(*w.window)) out[w.name] = rectOf(g);
    for (const auto& [key, c] : controls(probe_.items())) out[key] = rectOf(c.item);
    return out;
  }

  // Starts watching from the last frame's places, under the change's name.
  void begin(std::string change, std::vector<Shows> shows = {}, std::optional<Grows> grows = {}) {
    change_ = std::move(change);
    shows_ = std::move(shows);
    grows_ = std::move(grows);
    reference_ = snapshot();
    moved_.clear();
    lengthened_.clear();
    cameOrWent_.clear();
    faults_.clear();
    came_.clear();
    unclearAtBegin_.clear();
    const DrawnFrame drawn;
    for (const auto& [key, c] : controls(probe_.itemsSoFar()))
      if (!drawn.fault(c.item, DrawnFrame::Over::OwnWindow).empty()) unclearAtBegin_.insert(key);
    watching_ = true;
  }
  // For every frame (WindowDriver::afterEachFrame).
  void frame() {
    if (!watching_) return;
    for (const auto& [key, now] : snapshot()) {
      const auto was = reference_.find(key);
      if (was == reference_.end() || moved_.count(key)) continue;
      const bool window = key.find(": \"") == std::string::npos;
      if (!held(key, was->second, now)) moved_[key] = now;
      else if (window && std::abs(was->second.bottom - now.bottom) >= 0.5f && !lengthened_.count(key))
        lengthened_[key] = now;
    }
    judgeDrawn();
  }
  // Ends the watch: one line per window or control that moved or was not
  // drawn as it must be, naming the change ("map manager: \"upload\" moved
  // (..) -> (..) during Reset").
  std::vector<std::string> end() {
    watching_ = false;
    std::vector<std::string> out;
    for (const auto& [key, now] : lengthened_)
      if (!moved_.count(key) && !cameOrWent_.count(key))
        out.push_back(key + " moved " + describe(reference_.at(key)) + " -> " + describe(now) + " during " + change_ +
                      ", though nothing came or went in it");
    for (const auto& [key, now] : moved_)
      out.push_back(key + " moved " + describe(reference_.at(key)) + " -> " + describe(now) + " during " + change_);
    for (const auto& [key, fault] : faults_) out.push_back(key + " " + fault + " during " + change_);
    for (const Shows& s : shows_)
      if (s.comes && !came_.count(s.window + ": " + s.labelEnd))
        out.push_back(s.window + ": \"..." + s.labelEnd + "\" never came during " + change_);
    return out;
  }

  // What stands elsewhere in `after` than in `before` (as frame() judges),
  // and what was shown before and is gone after.
  static std::vector<std::string> differences(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> out;
    for (const auto& [key, was] : before) {
      const auto now = after.find(key);
      if (now == after.end())
        out.push_back(key + " at " + describe(was) + " is gone");
      else if (!same(key, was, now->second))
        out.push_back(key + " stood at " + describe(was) + ", now at " + describe(now->second));
    }
    return out;
  }

 private:
  struct Control {
    std::string window;  // the watched window's name
    std::string label;
    Item item;
  };

  // The watched windows' controls in these items, by key.
  std::map<std::string, Control> controls(const std::vector<Item>& items) const {
    std::map<std::string, Control> out;
    for (const Watched& w : windows_) {
      if (!windowOf(*w.window)) continue;
      std::map<std::string, int> seen;
      for (const Item& item : items) {
        if (item.windowId != w.window->id()) continue;
        const int n = ++seen[item.label];
        out[w.name + ": \"" + item.label + "\"" + (n > 1 ? " #" + std::to_string(n) : "")] = {w.name, item.label, item};
      }
    }
    return out;
  }

  // The drawn checks of one frame: its controls as its draw lists show them.
  void judgeDrawn() {
    const DrawnFrame drawn;
    const std::map<std::string, Control> now = controls(probe_.itemsSoFar());
    for (const auto& [key, c] : now)
      if (!reference_.count(key)) cameOrWent_.insert(c.window);
    for (const Watched& w : windows_)
      for (const auto& [key, was] : reference_)
        if (key.rfind(w.name + ": \"", 0) == 0 && !now.count(key) && windowOf(*w.window)) cameOrWent_.insert(w.name);
    for (const auto& [key, c] : now) {
      if (faults_.count(key)) continue;
      const bool came = !reference_.count(key);
      const std::string fault = drawn.fault(c.item, DrawnFrame::Over::OwnWindow);
      if (!fault.empty() && (came || !unclearAtBegin_.count(key))) {
        faults_[key] = fault;
        continue;
      }
      if (!came) continue;
      for (const Shows& s : shows_) {
        if (s.window != c.window || !endsWith(c.label, s.labelEnd)) continue;
        came_.insert(s.window + ": " + s.labelEnd);
        if (s.inView && !DrawnFrame::inView(c.item) && drawn.drawn(ImGui::FindWindowByID(c.item.drawnIn)))
          faults_[key] = "came out of its view at " + describe(rectOf(c.item));
      }
      if (faults_.count(key)) continue;
      for (const auto& [otherKey, other] : now) {
        if (otherKey == key || other.window != c.window) continue;
        if (DrawnFrame::overlaps(shownPart(c.item), shownPart(other.item))) {
          faults_[key] = "came over " + otherKey + " at " + describe(rectOf(other.item));
          break;
        }
      }
      if (faults_.count(key)) continue;
      // A label that changed: the control it replaced stood where it stands.
      for (const auto& [goneKey, was] : reference_) {
        if (now.count(goneKey) || goneKey.rfind(c.window + ": \"", 0) != 0) continue;
        const Rect r = rectOf(c.item);
        if (DrawnFrame::overlaps(was, r) && !sameCorner(was, r)) {
          faults_[key] = "replaced " + goneKey + " at " + describe(was) + " but stands at " + describe(r);
          break;
        }
      }
    }
  }

  bool held(const std::string& key, const Rect& was, const Rect& now) const {
    const bool control = key.find(": \"") != std::string::npos;
    if (grows_) {
      if (key == grows_->window) return sameCorner(was, now);
      const std::string own = grows_->window + ": \"";
      const auto clicked = reference_.find(own + grows_->clicked + "\"");
      if (key.rfind(own, 0) == 0 && clicked != reference_.end() && was.top > clicked->second.top + 0.5f) return true;
    }
    return sameCorner(was, now) && (control || std::abs(was.right - now.right) < 0.5f);
  }

  // The GUI's window of a UIWindow; a menu's is the open popup's.
  static const ImGuiWindow* windowOf(const norg::robot_platforms::tarnwell::gui::ui::UIWindow& w) {
    if (const ImGuiWindow* g = shownGuiWindow(w)) return g;
    if (!dynamic_cast<const norg::robot_platforms::tarnwell::gui::ui::UIPopupWindow*>(&w) || !w.isVisible())
      return nullptr;
    const ImVector<ImGuiPopupData>& open = ImGui::GetCurrentContext()->OpenPopupStack;
    return !open.empty() && open.back().Window && open.back().Window->Active ? open.back().Window : nullptr;
  }
  static Rect shownPart(const Item& i) {
    return {std::max(i.minX, i.clip.left), std::max(i.minY, i.clip.top), std::min(i.maxX, i.clip.right),
            std::min(i.maxY, i.clip.bottom)};
  }
  static bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
  static bool same(const std::string& key, const Rect& a, const Rect& b) {
    const bool control = key.find(": \"") != std::string::npos;
    return control ? sameCorner(a, b) : same(a, b);
  }
  static bool sameCorner(const Rect& a, const Rect& b) {
    return std::abs(a.left - b.left) < 0.5f && std::abs(a.top - b.top) < 0.5f;
  }
  static bool same(const Rect& a, const Rect& b) {
    return std::abs(a.left - b.left) < 0.5f && std::abs(a.top - b.top) < 0.5f && std::abs(a.right - b.right) < 0.5f &&
           std::abs(a.bottom - b.bottom) < 0.5f;
  }

  const norg::robot_platforms::tarnwell::gui::ui::ItemProbe& probe_;
  std::vector<Watched> windows_;
  std::string change_;
  std::vector<Shows> shows_;
  std::optional<Grows> grows_;
  Snapshot reference_;
  std::map<std::string, Rect> moved_;
  std::map<std::string, Rect> lengthened_;  // windows whose bottom moved
  std::set<std::string> cameOrWent_;        // windows where a control came or went
  std::map<std::string, std::string> faults_;
  std::set<std::string> came_;
  std::set<std::string> unclearAtBegin_;
  bool watching_ = false;
};

}  // namespace varnel::test

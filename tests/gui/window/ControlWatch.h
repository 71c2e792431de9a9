#pragma once
// Watches where windows and their controls stand, frame by frame: a
// snapshot names every shown window ("map manager") and every control it
// drew ("map manager: \"upload\""), with its rectangle. Begun before a
// change, the watch compares each frame with the snapshot taken then and
// keeps, per window or control, the first frame where it stood elsewhere: a
// window whose rectangle changed, a control whose top-left corner moved (a
// text's width follows its numbers; where it starts must not).
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIWindow.h"
#include "tests/gui/window/WindowGeometry.h"

namespace varnel::test {

class ControlWatch {
 public:
  struct Watched {
    std::string name;
    const norg::robot_platforms::tarnwell::gui::ui::UIWindow* window;
  };
  using Snapshot = std::map<std::string, norg::robot_platforms::tarnwell::gui::ui::WindowRect>;

  ControlWatch(const norg::robot_platforms::tarnwell::gui::ui::ItemProbe& probe, std::vector<Watched> windows)
      : probe_(probe), windows_(std::move(windows)) {}

  // What the last frame showed. A window's key is its name; a control's is
  // the window's name and its label (a label drawn twice gets " #2").
  Snapshot snapshot() const {
    Snapshot out;
    const auto items = probe_.items();
    for (const Watched& w : windows_) {
      const ImGuiWindow* g = windowOf(*w.window);
      if (!g) continue;
      // A window with a footer grows down by it as it comes (or shortens its
      // view): its frame's corner and width are its own, its height is not.
      norg::robot_platforms::tarnwell::gui::ui::WindowRect r = rectOf(g);
      if (const ImGuiWindow* view = viewOf(g); view != g) r.bottom = view->Pos.y;
      out[w.name] = r;
      std::map<std::string, int> seen;
      for (const auto& item : items) {
        if (item.windowId != w.window->id()) continue;
        const int n = ++seen[item.label];
        out[w.name + ": \"" + item.label + "\"" + (n > 1 ? " #" + std::to_string(n) : "")] = rectOf(item);
      }
    }
    return out;
  }

  // Starts watching from the last frame's places, under the change's name.
  void begin(std::string change) {
    change_ = std::move(change);
    reference_ = snapshot();
    moved_.clear();
    watching_ = true;
  }
  // For every frame (WindowDriver::afterEachFrame).
  void frame() {
    if (!watching_) return;
    for (const auto& [key, now] : snapshot()) {
      const auto was = reference_.find(key);
      if (was == reference_.end() || moved_.count(key)) continue;
      if (!same(key, was->second, now)) moved_[key] = now;
    }
  }
  // Ends the watch: one line per window or control that moved, naming the
  // change ("map manager: \"upload\" moved (..) -> (..) during Reset").
  std::vector<std::string> end() {
    watching_ = false;
    std::vector<std::string> out;
    for (const auto& [key, now] : moved_)
      out.push_back(key + " moved " + describe(reference_.at(key)) + " -> " + describe(now) + " during " + change_);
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
  // The GUI's window of a UIWindow; a menu's is the open popup's.
  static const ImGuiWindow* windowOf(const norg::robot_platforms::tarnwell::gui::ui::UIWindow& w) {
    if (const ImGuiWindow* g = shownGuiWindow(w)) return g;
    if (!dynamic_cast<const norg::robot_platforms::tarnwell::gui::ui::UIPopupWindow*>(&w) || !w.isVisible())
      return nullptr;
    const ImVector<ImGuiPopupData>& open = ImGui::GetCurrentContext()->OpenPopupStack;
    return !open.empty() && open.back().Window && open.back().Window->Active ? open.back().Window : nullptr;
  }
  static bool same(const std::string& key, const norg::robot_platforms::tarnwell::gui::ui::WindowRect& a,
                   const norg::robot_platforms::tarnwell::gui::ui::WindowRect& b) {
    const bool control = key.find(": \"") != std::string::npos;
    return control ? sameCorner(a, b) : same(a, b);
  }
  static bool sameCorner(const norg::robot_platforms::tarnwell::gui::ui::WindowRect& a,
                         const norg::robot_platforms::tarnwell::gui::ui::WindowRect& b) {
    return std::abs(a.left - b.left) < 0.5f && std::abs(a.top - b.top) < 0.5f;
  }
  static bool same(const norg::robot_platforms::tarnwell::gui::ui::WindowRect& a,
                   const norg::robot_platforms::tarnwell::gui::ui::WindowRect& b) {
    return std::abs(a.left - b.left) < 0.5f && std::abs(a.top - b.top) < 0.5f && std::abs(a.right - b.right) < 0.5f &&
           std::abs(a.bottom - b.bottom) < 0.5f;
  }

  const norg::robot_platforms::tarnwell::gui::ui::ItemProbe& probe_;
  std::vector<Watched> windows_;
  std::string change_;
  Snapshot reference_;
  std::map<std::string, norg::robot_platforms::tarnwell::gui::ui::WindowRect> moved_;
  bool watching_ = false;
};

}  // namespace varnel::test

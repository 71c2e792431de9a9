#pragma once
// The toast stack's one rule, apart from drawing, so that it can be checked
// without a GUI:
//   Each pass stacks the toasts upwards from the corner in the order they
//   came, the device's events after the rest, as many as fit (at most six).
//   A toast ages only while it stands there to be read, and goes once it has
//   shown its whole time; so one that waits for room, gives its place to a
//   newer result or stands behind a menu (or a file dialog: the toast clock
//   stands still meanwhile), still shows all of it later.
// Additions keep what shows true and the stack usable:
// - Newer news on a subject (the link's) takes the older toast's place at
//   once, shown or not, held or not. A newcomer drops a waiting copy of the
//   device's same event.
// - A loss of the link drops the device's events still waiting; those that
//   stand finish their time there, and go once pushed out of view.
// - The stack stands clear of what the room keeps clear (a window's footer):
//   a toast that would cover it stands above it.
// - While the pointer rests where the last pass put a toast (a closed one's
//   place included), the stack stands still: nothing ages, moves or comes,
//   but for the link's news and the results of the user's own actions: news
//   takes its predecessor's place, and news with none, or a result, shows at
//   once without moving a held toast (see placeNewsWhileHeld). No toast is
//   held more than kLongestHoldMs, and a changed room (the window resized)
//   places the stack again.
// Not thread-safe: the process-wide queue in Toast.cpp guards it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "gui/toast/Toast.h"

namespace norg::robot_platforms::tarnwell::gui {

struct ToastBox {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
  float height() const { return bottom - top; }
  float width() const { return right - left; }
  bool overlaps(const ToastBox& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
  bool operator==(const ToastBox&) const = default;
};

// A toast's window size from its content alone.
struct ToastSize {
  float width = 0, height = 0;
};

// Where the stack may stand, in window coordinates: its bottom right corner
// and its height.
struct ToastRoom {
  float right = 0, bottom = 0;
  float height = 0;
  float scrollbar = 0;  // added to the width of a toast higher than the room
  // What no toast covers (a window's footer): a toast that would stands
  // above it, the stack going on from there.
  std::vector<ToastBox> clearOf = {};
  bool operator==(const ToastRoom&) const = default;
};

struct PlacedToast {
  std::size_t index = 0;  // in the queue
  ToastBox box;
  bool scrolls = false;  // at the bottom and higher than the room: cut to it, its text scrolls
};

class ToastQueue {
 public:
  static constexpr std::size_t kMostShown = 6;
  static constexpr float kGap = 10.f;
  static constexpr std::int64_t kLongestHoldMs = 10000;

  void push(const Toast& toast);
  void remove(std::size_t index);
  // Removes every toast of that subject (Toast::subject, not none).
  void withdraw(std::uint8_t subject);
  void clear();
  std::size_t size() const { return entries_.size(); }
  std::vector<Toast> toasts() const;
  Toast& at(std::size_t index) { return entries_.at(index).toast; }

  // Starts a pass at `now` with the pointer at (x, y): ages the toasts shown
  // since the last pass, or holds them; drops those whose time is over.
  // Returns whether it holds.
  bool begin(std::int64_t now, float x, float y);
  bool holding() const { return held_; }
  // The toasts shown in this pass; sizeOf measures one.
  std::vector<PlacedToast> arrange(const std::function<ToastSize(const Toast&)>& sizeOf, const ToastRoom& room);
  // The toast placed at `index` in this pass stands behind a window (a menu
  // in front of the stack): it does not age until the next pass.
  void covered(std::size_t index);

 private:
  struct Entry {
    Toast toast;
    std::optional<PlacedToast> placed;  // where the last pass put it (index not kept)
    bool replacing = false;             // took an older toast's place since the last pass
    bool linkGone = false;              // a device's event from before a loss of the link
    bool covered = false;               // stood behind a window since the last pass
    bool cameWhileHeld = false;         // placed during this hold: no later newcomer takes its place
  };
  // A held pass's places, with news taken in where older news stood; false
  // when a newcomer needs more room than its predecessor had.
  bool keepPlaces(const std::function<ToastSize(const Toast&)>& sizeOf);
  // A held pass: the link's news and the user's results that stand nowhere
  // yet go above the held stack where they fit there, else in the place of
  // the topmost held toasts the pointer is not on, as few as they need,
  // which wait for the hold to end (a device's event of a lost link then
  // never shows again). One that finds no such place waits for the end too.
  void placeNewsWhileHeld(const std::function<ToastSize(const Toast&)>& sizeOf, const ToastRoom& room);

  std::vector<Entry> entries_;   // in stack order
  std::vector<ToastBox> boxes_;  // the last pass's places, those closed since included
  std::optional<std::int64_t> lastPass_;
  std::optional<ToastRoom> lastRoom_;
  bool held_ = false;
  float pointerX_ = 0, pointerY_ = 0;  // as the pass began
  std::uint64_t serials_ = 0;
};

}  // namespace norg::robot_platforms::tarnwell::gui

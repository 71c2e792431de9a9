#pragma once
// The rules of the toast queue, apart from drawing, so that they can be
// checked without a GUI:
// - A toast ages from when it is made, shown or not. One whose shown time
//   passed while it waited for room is dropped unseen, never shown late.
// - The results of the user's own actions stand ahead of the device's and the
//   link's events: they take the bottom of the stack at once, and the events
//   above them wait for room.
// - An event of a topic (the link, tracking) makes the older ones of that
//   topic untrue: one still waiting is dropped at once, one shown goes at the
//   next pass that does not hold.
// - While the pointer rests where a toast stands, the queue holds: nothing
//   ages, expires, leaves or moves; a newcomer shows only on top, where it
//   fits. A toast closed meanwhile leaves its place empty, and the pointer
//   on that place still holds the rest, so a second click never lands on a
//   toast that slid there. Ageing goes on once the pointer leaves.
// - A hold keeps no toast more than kLongestHold past its time: one held that
//   long ages on, and once a shown one's time is over the hold ends for that
//   pass, so it goes and the rest close up.
// - A room that changed (the window resized) places the stack again from its
//   new corner, hold or not.
// - A toast that tells the events before it are over (the link was lost)
//   drops the events made before it that have not shown, and stands ahead
//   of those shown: it shows at once, below them. An event made before it
//   but raised after it is dropped too.
// - The stack keeps to the window's lower half; where that holds fewer than
//   three, results may use the whole height. Events keep to the lower half,
//   so their stream never covers a window's controls above it. At most six
//   show.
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
};

// A toast's window size from its content alone.
struct ToastSize {
  float width = 0, height = 0;
};

// Where the stack may stand: its bottom right corner and the heights it may
// take, in window coordinates.
struct ToastRoom {
  float right = 0, bottom = 0;
  float half = 0;       // the lower half, less the inset
  float whole = 0;      // the whole height, less the insets
  float scrollbar = 0;  // added to the width of a toast alone higher than the room
  bool operator==(const ToastRoom&) const = default;
};

struct PlacedToast {
  std::size_t index = 0;  // in the queue
  ToastBox box;
  bool scrolls = false;  // alone and higher than the room: its text scrolls
};

class ToastQueue {
 public:
  static constexpr std::size_t kMostShown = 6;
  static constexpr std::size_t kFewestInHalf = 3;
  static constexpr float kGap = 10.f;
  static constexpr std::int64_t kLongestHoldMs = 10000;

  void push(const Toast& toast);
  void remove(std::size_t index);
  void clear();
  std::size_t size() const { return entries_.size(); }
  std::vector<Toast> toasts() const;
  Toast& at(std::size_t index) { return entries_.at(index).toast; }

  // Starts a drawing pass at `now` with the pointer at (x, y): holds while the
  // pointer rests where a toast stood in the last pass, else ages and prunes.
  // Returns whether it holds.
  bool begin(std::int64_t now, float x, float y);
  bool holding() const { return held_; }
  // The toasts shown in this pass; sizeOf measures one. While holding,
  // those shown stay where they stood, unless the room changed.
  std::vector<PlacedToast> arrange(const std::function<ToastSize(const Toast&)>& sizeOf, const ToastRoom& room);

 private:
  struct Entry {
    Toast toast;
    std::optional<PlacedToast> placed;  // where it stood in the last pass (index not kept)
    bool untrue = false;                // a newer event of its topic came while it was shown
  };
  // Stacks the toasts of `order` upwards above those in `out` (and any
  // holes), in order, each whole within `height` from the bottom, until one
  // does not fit.
  // Drops the toasts that go at a pass that does not hold, and puts the
  // results ahead of the events.
  void prune(std::int64_t now);
  void stackOnto(std::vector<PlacedToast>& out, const std::vector<std::size_t>& order,
                 const std::function<ToastSize(const Toast&)>& sizeOf, const ToastRoom& room, float height) const;

  std::vector<Entry> entries_;  // in stack order: actions first, each kind oldest first
  std::vector<ToastBox> holes_;  // places of toasts closed while holding
  std::optional<std::int64_t> lastPass_;
  std::optional<std::int64_t> lastLoss_;  // when the newest toast that drops the events before it was made
  std::optional<ToastRoom> lastRoom_;
  bool held_ = false;
};

}  // namespace norg::robot_platforms::tarnwell::gui

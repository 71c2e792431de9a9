#include "gui/toast/ToastQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norg::robot_platforms::tarnwell::gui {

namespace {

// The same subject, or the device's same event said again.
bool sameSubject(const Toast& a, const Toast& b) {
  if (a.subject != 0 || b.subject != 0) return a.subject == b.subject;
  return a.source == ToastSource::Event && b.source == ToastSource::Event && a.kind == b.kind &&
         std::strcmp(a.content, b.content) == 0;
}

bool over(const Toast& t) { return t.phase().phase == ToastPhase::Expired; }

// Shown at once while the pointer holds the stack: the link's news, and a
// new result of the user's own action, which the user waits for (one shown
// before and out of view now waits, as an event does).
bool showsWhileHeld(const Toast& t) {
  return t.subject != kNoToastSubject || (t.source == ToastSource::Action && !t.firstShownAt);
}

// Whether two boxes of the stack share a row (they all end at its right edge).
bool sameRows(const ToastBox& a, const ToastBox& b) { return a.top < b.bottom && b.top < a.bottom; }

// The bottom, at `bottom` or above, where a toast `width` x `height` in the
// room's right corner covers nothing the room keeps clear.
float clearBottom(const ToastRoom& room, float bottom, float width, float height) {
  for (bool moved = true; moved;) {
    moved = false;
    const ToastBox box{room.right - width, bottom - height, room.right, bottom};
    for (const ToastBox& keep : room.clearOf)
      if (box.overlaps(keep)) {
        bottom = keep.top - ToastQueue::kGap;
        moved = true;
      }
  }
  return bottom;
}

}  // namespace

void ToastQueue::push(const Toast& pushed) {
  Toast toast = pushed;
  toast.serial = ++serials_;
  const auto event = [](const Entry& e) { return e.toast.source == ToastSource::Event; };
  if (toast.endsDeviceEvents) {
    std::erase_if(entries_, [&](const Entry& e) { return event(e) && !e.placed; });
    for (Entry& e : entries_) e.linkGone = e.linkGone || event(e);
  }
  if (toast.subject != 0) {
    const auto older = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.toast.subject == toast.subject; });
    if (older != entries_.end()) {
      older->toast = toast;
      older->replacing = older->placed.has_value();
      return;
    }
  }
  std::erase_if(entries_, [&](const Entry& e) { return !e.toast.firstShownAt && sameSubject(e.toast, toast); });
  const auto at = toast.source == ToastSource::Event ? entries_.end()
                                                     : std::find_if(entries_.begin(), entries_.end(), event);
  entries_.insert(at, Entry{toast, std::nullopt});
}

void ToastQueue::covered(std::size_t index) {
  if (index < entries_.size()) entries_[index].covered = true;
}

void ToastQueue::remove(std::size_t index) {
  if (index < entries_.size()) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ToastQueue::withdraw(std::uint8_t subject) {
  if (subject == kNoToastSubject) return;
  std::erase_if(entries_, [&](const Entry& e) { return e.toast.subject == subject; });
}

void ToastQueue::clear() {
  entries_.clear();
  boxes_.clear();
  held_ = false;
}

std::vector<Toast> ToastQueue::toasts() const {
  std::vector<Toast> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.toast);
  return out;
}

bool ToastQueue::begin(std::int64_t now, float x, float y) {
  constexpr std::int64_t kLongestHold = kLongestHoldMs * 10000;  // in 100 ns ticks
  const std::int64_t since = lastPass_ ? std::max<std::int64_t>(0, now - *lastPass_) : 0;
  lastPass_ = now;
  pointerX_ = x;
  pointerY_ = y;
  held_ = std::any_of(boxes_.begin(), boxes_.end(), [&](const ToastBox& b) { return b.contains(x, y); }) &&
          std::none_of(entries_.begin(), entries_.end(),
                       [](const Entry& e) { return e.placed && e.toast.heldTicks >= kLongestHold; });
  for (Entry& e : entries_) {
    const bool unread = !e.placed || e.replacing || e.covered;  // news in an older one's place came since
    e.covered = false;
    if (unread) continue;
    std::int64_t& ticks = held_ ? e.toast.heldTicks : e.toast.shownTicks;
    ticks += held_ ? std::min(since, kLongestHold - e.toast.heldTicks) : since;
  }
  if (!held_) std::erase_if(entries_, [](const Entry& e) { return over(e.toast); });
  return held_;
}

bool ToastQueue::keepPlaces(const std::function<ToastSize(const Toast&)>& sizeOf) {
  for (Entry& e : entries_) {
    if (!e.placed || !e.replacing) continue;
    const ToastSize size = sizeOf(e.toast);
    ToastBox& box = e.placed->box;
    if (e.placed->scrolls || size.height > box.height()) return false;
    box.left = box.right - size.width;  // in the same corner as its predecessor
    box.top = box.bottom - size.height;
  }
  return true;
}

void ToastQueue::placeNewsWhileHeld(const std::function<ToastSize(const Toast&)>& sizeOf, const ToastRoom& room) {
  const float roomTop = room.bottom - room.height;
  // A held toast that may give its place: not under the pointer, nor news
  // (which stays true where it stands), nor a newcomer of this hold.
  const auto movable = [&](const Entry& e) {
    return e.placed && !e.placed->scrolls && !e.cameWhileHeld && e.toast.subject == kNoToastSubject &&
           !e.placed->box.contains(pointerX_, pointerY_);
  };
  for (Entry& news : entries_) {
    if (news.placed || !showsWhileHeld(news.toast)) continue;
    const ToastSize size = sizeOf(news.toast);
    float top = room.bottom + kGap;  // of the held stack, closed toasts' places included
    std::size_t standing = 0;
    for (const Entry& e : entries_) {
      if (!e.placed) continue;
      top = std::min(top, e.placed->box.top);
      ++standing;
    }
    for (const ToastBox& b : boxes_) top = std::min(top, b.top);
    const float bottom = clearBottom(room, top - kGap, size.width, size.height);
    std::optional<ToastBox> place;
    if (standing < kMostShown && bottom - size.height >= roomTop) {
      place = ToastBox{room.right - size.width, bottom - size.height, room.right, bottom};
    } else {
      // On the bottom of a held toast, over it and those above it that its
      // height reaches: the fewest, then the highest.
      std::size_t fewest = entries_.size() + 1;
      for (const Entry& from : entries_) {
        if (!movable(from)) continue;
        const ToastBox& base = from.placed->box;
        const ToastBox box{base.right - size.width, base.bottom - size.height, base.right, base.bottom};
        if (box.top < roomTop) continue;
        std::size_t covers = 0;
        bool free = true;
        for (const Entry& e : entries_) {
          if (!e.placed || !sameRows(e.placed->box, box)) continue;
          free = free && movable(e);
          ++covers;
        }
        if (!free || covers > fewest || (covers == fewest && box.top >= place->top)) continue;
        fewest = covers;
        place = box;
      }
      if (!place) continue;  // no place but under the pointer: it comes when the hold ends
      for (Entry& e : entries_)
        if (e.placed && sameRows(e.placed->box, *place)) e.placed.reset();
    }
    news.placed = PlacedToast{0, *place, false};
    news.cameWhileHeld = true;
    boxes_.push_back(*place);
  }
}

std::vector<PlacedToast> ToastQueue::arrange(const std::function<ToastSize(const Toast&)>& sizeOf,
                                             const ToastRoom& room) {
  std::vector<PlacedToast> out;
  if (held_ && lastRoom_ == room && keepPlaces(sizeOf)) {
    placeNewsWhileHeld(sizeOf, room);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      if (!e.placed) continue;
      if (!e.toast.firstShownAt) e.toast.firstShownAt = lastPass_;
      e.replacing = false;
      out.push_back({i, e.placed->box, e.placed->scrolls});
    }
    return out;
  }
  lastRoom_ = room;
  boxes_.clear();
  float bottom = room.bottom;
  for (std::size_t i = 0; i < entries_.size() && out.size() < kMostShown; ++i) {
    const ToastSize size = sizeOf(entries_[i].toast);
    const bool scrolls = out.empty() && size.height > room.height;
    if (!scrolls) bottom = clearBottom(room, bottom, size.width, size.height);
    if (!scrolls && room.bottom - bottom + size.height > room.height) break;  // in order: none goes ahead
    const float h = scrolls ? std::floor(room.height) : size.height;
    const float w = size.width + (scrolls ? room.scrollbar : 0.f);
    out.push_back({i, {room.right - w, bottom - h, room.right, bottom}, scrolls});
    boxes_.push_back(out.back().box);
    bottom -= h + kGap;
  }
  for (Entry& e : entries_) {
    e.placed.reset();
    e.replacing = false;
    e.cameWhileHeld = false;
  }
  for (const PlacedToast& p : out) {
    Entry& e = entries_[p.index];
    e.placed = p;
    if (!e.toast.firstShownAt) e.toast.firstShownAt = lastPass_;
  }
  // An event of a lost link out of view now never shows again. Those placed
  // are the first ones, so the indices handed out stay as they are.
  std::erase_if(entries_, [](const Entry& e) { return e.linkGone && !e.placed; });
  return out;
}

}  // namespace norg::robot_platforms::tarnwell::gui

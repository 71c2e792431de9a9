#include "gui/toast/ToastQueue.h"

#include <algorithm>
#include <cmath>

namespace norg::robot_platforms::tarnwell::gui {

void ToastQueue::push(const Toast& toast) {
  // An event made before the newest loss but raised after it (read from the
  // device in the frame that saw the loss, or later) is as stale as those
  // the loss dropped: it never shows.
  if (toast.source == ToastSource::Event && !toast.dropsUnshownEvents && lastLoss_ && toast.createdAt < *lastLoss_)
    return;
  if (toast.dropsUnshownEvents) {
    lastLoss_ = std::max(lastLoss_.value_or(toast.createdAt), toast.createdAt);
    std::erase_if(entries_, [](const Entry& e) { return e.toast.source == ToastSource::Event && !e.toast.firstShownAt; });
  }
  if (toast.topic != 0) {
    for (std::size_t i = entries_.size(); i-- > 0;) {
      Entry& e = entries_[i];
      if (e.toast.topic != toast.topic) continue;
      if (e.placed) {
        e.untrue = true;
      } else {
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  // While holding, a newcomer waits on top, where it moves no toast; the
  // next pass that does not hold puts it in its place. A result goes ahead
  // of the events, and so does the news that the events are over: it never
  // waits for the time of one shown before it.
  auto at = entries_.end();
  if (!held_ && (toast.source == ToastSource::Action || toast.dropsUnshownEvents))
    at = std::find_if(entries_.begin(), entries_.end(),
                      [](const Entry& e) { return e.toast.source != ToastSource::Action; });
  entries_.insert(at, Entry{toast, std::nullopt, false});
}

void ToastQueue::remove(std::size_t index) {
  if (index >= entries_.size()) return;
  if (held_ && entries_[index].placed) holes_.push_back(entries_[index].placed->box);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ToastQueue::clear() {
  entries_.clear();
  lastLoss_.reset();
  holes_.clear();
  held_ = false;
}

std::vector<Toast> ToastQueue::toasts() const {
  std::vector<Toast> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.toast);
  return out;
}

bool ToastQueue::begin(std::int64_t now, float x, float y) {
  const auto under = [&](const ToastBox& b) { return b.contains(x, y); };
  held_ = std::any_of(holes_.begin(), holes_.end(), under) ||
          std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.placed && under(e.placed->box); });
  if (held_ && lastPass_) {
    // The time since the last pass does not count to any toast's age, up to
    // the longest hold.
    constexpr std::int64_t kLongest = kLongestHoldMs * 10000;  // in 100 ns ticks
    for (Entry& e : entries_) {
      const std::int64_t since = std::max<std::int64_t>(0, now - std::max(*lastPass_, e.toast.createdAt));
      e.toast.heldTicks = std::min(kLongest, e.toast.heldTicks + since);
    }
    held_ = std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return e.placed && e.toast.phaseAt(now).phase == ToastPhase::Expired;
    });
  }
  lastPass_ = now;
  if (held_) return true;
  prune(now);
  return false;
}

void ToastQueue::prune(std::int64_t now) {
  holes_.clear();
  std::erase_if(entries_, [&](const Entry& e) {
    const ToastPhase phase = e.toast.phaseAt(now).phase;
    // One not in view whose shown time is over never comes into view late.
    return e.untrue || phase == ToastPhase::Expired || (!e.placed && phase == ToastPhase::FadingOut);
  });
  // Results first, then the news that the link was lost, then the events. A
  // loss that came while holding waited on top; once the hold ends it goes
  // ahead of the events shown, as it does when it comes without a hold.
  const auto rank = [](const Entry& e) {
    return e.toast.source == ToastSource::Action ? 0 : e.toast.dropsUnshownEvents ? 1 : 2;
  };
  std::stable_sort(entries_.begin(), entries_.end(),
                   [&](const Entry& a, const Entry& b) { return rank(a) < rank(b); });
}

void ToastQueue::stackOnto(std::vector<PlacedToast>& out, const std::vector<std::size_t>& order,
                           const std::function<ToastSize(const Toast&)>& sizeOf, const ToastRoom& room,
                           float height) const {
  float top = room.bottom;
  for (const PlacedToast& p : out) top = std::min(top, p.box.top);
  for (const ToastBox& hole : holes_) top = std::min(top, hole.top);
  for (const std::size_t i : order) {
    if (out.size() >= kMostShown) break;
    const Toast& toast = entries_[i].toast;
    // Events keep to the lower half: only results may rise above it.
    const float limit = toast.source == ToastSource::Action ? height : std::min(height, room.half);
    const ToastSize size = sizeOf(toast);
    const bool first = top >= room.bottom;
    const float bottom = first ? room.bottom : top - kGap;
    if (!first && room.bottom - bottom + size.height > limit) break;  // in order: a later one never goes ahead
    PlacedToast p{i, {}, first && size.height > limit};
    const float h = p.scrolls ? std::floor(limit) : size.height;
    const float w = size.width + (p.scrolls ? room.scrollbar : 0.f);
    p.box = {room.right - w, bottom - h, room.right, bottom};
    out.push_back(p);
    top = p.box.top;
  }
}

std::vector<PlacedToast> ToastQueue::arrange(const std::function<ToastSize(const Toast&)>& sizeOf,
                                             const ToastRoom& room) {
  const float whole = std::max(room.half, room.whole);
  // Places kept from another room would stand where the window no longer is.
  if (held_ && lastRoom_ && !(*lastRoom_ == room)) {
    held_ = false;
    if (lastPass_) prune(*lastPass_);
  }
  lastRoom_ = room;
  std::vector<PlacedToast> out;
  std::vector<std::size_t> order;
  if (held_) {
    // Those shown stay; newcomers may come on top where they fit, results first.
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (const auto& p = entries_[i].placed) out.push_back({i, p->box, p->scrolls});
    for (const ToastSource source : {ToastSource::Action, ToastSource::Event})
      for (std::size_t i = 0; i < entries_.size(); ++i)
        if (!entries_[i].placed && !entries_[i].untrue && entries_[i].toast.source == source) order.push_back(i);
    stackOnto(out, order, sizeOf, room, whole);
  } else {
    for (std::size_t i = 0; i < entries_.size(); ++i) order.push_back(i);
    stackOnto(out, order, sizeOf, room, room.half);
    // The lower half holds too few when fewer than three (or all there are)
    // stand in it whole; a toast that would scroll there does not count.
    const std::size_t inHalf = out.size() - (!out.empty() && out.front().scrolls ? 1 : 0);
    if (inHalf < std::min(kFewestInHalf, entries_.size())) {
      out.clear();
      stackOnto(out, order, sizeOf, room, whole);
    }
    for (Entry& e : entries_) e.placed.reset();
  }
  for (const PlacedToast& p : out) {
    Entry& e = entries_[p.index];
    e.placed = p;
    if (!e.toast.firstShownAt) e.toast.firstShownAt = lastPass_;
  }
  return out;
}

}  // namespace norg::robot_platforms::tarnwell::gui

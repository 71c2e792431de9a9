#include "gui/frontend/X11PressTimes.h"

#include <X11/Xlib.h>

#include <cmath>
#include <vector>

namespace qz::varnelcore::tools::remote::gui {

namespace {

// Our milliseconds as the server counts its own: modulo 2^32.
std::uint32_t wrappedMs(double seconds) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::llround(seconds * 1000.0)));
}

// A queued input event with its stamp.
struct Stamped {
  bool press = false;  // of button 1, 2 or 3
  bool sent = false;   // sent by another program: its stamp is whatever that program wrote
  unsigned int button = 0;
  std::uint32_t ms = 0;
};

// Called by Xlib for each queued event; notes the stamped ones and takes none.
Bool noteEvent(Display*, XEvent* e, XPointer arg) {
  Stamped s;
  switch (e->type) {
    case ButtonPress:
      s.press = e->xbutton.button >= Button1 && e->xbutton.button <= Button3;
      s.button = e->xbutton.button;
      [[fallthrough]];
    case ButtonRelease: s.ms = static_cast<std::uint32_t>(e->xbutton.time); break;
    case MotionNotify: s.ms = static_cast<std::uint32_t>(e->xmotion.time); break;
    case KeyPress:
    case KeyRelease: s.ms = static_cast<std::uint32_t>(e->xkey.time); break;
    case EnterNotify:
    case LeaveNotify: s.ms = static_cast<std::uint32_t>(e->xcrossing.time); break;
    default: return False;
  }
  s.sent = e->xany.send_event;
  reinterpret_cast<std::vector<Stamped>*>(arg)->push_back(s);
  return False;
}

}  // namespace

void ServerTimeMap::seen(std::uint32_t serverMs, double now) {
  const std::uint32_t lag = wrappedMs(now) - serverMs;
  if (!known_ || static_cast<std::int32_t>(lag - lag_) < 0) lag_ = lag;
  known_ = true;
}

double ServerTimeMap::happenedAt(std::uint32_t serverMs, double now) const {
  if (!known_) return now;
  const std::int32_t ageMs = static_cast<std::int32_t>((wrappedMs(now) - serverMs) - lag_);
  return ageMs > 0 ? now - ageMs / 1000.0 : now;
}

void X11PressTimes::noteQueued(void* display, double now) {
  presses_.clear();
  if (!display) return;
  // Walks the queue (and what the connection holds) without taking an event.
  std::vector<Stamped> queued;
  XEvent unused;
  XCheckIfEvent(static_cast<Display*>(display), &unused, noteEvent, reinterpret_cast<XPointer>(&queued));
  for (const Stamped& e : queued)
    if (!e.sent) clock_.seen(e.ms, now);
  for (const Stamped& e : queued)
    if (e.press) presses_.push_back(Press{e.button, e.sent ? now : clock_.happenedAt(e.ms, now)});
}

double X11PressTimes::take(unsigned int button, double now) {
  // The engine reads the queue in order: the first press noted is the next
  // one it hands on (one of another button before it was not handed on).
  while (!presses_.empty()) {
    const Press p = presses_.front();
    presses_.pop_front();
    if (p.button == button) return p.at;
  }
  return now;
}

}  // namespace qz::varnelcore::tools::remote::gui

#pragma once
// When the user pressed a pointer button, on the program's steady clock.
//
// The engine reads the window's X events only as a frame starts, so a press
// made while a frame was drawn reaches the program up to a frame late. The
// X server stamps each input event as it happens, in milliseconds of its own
// clock (32 bits, wrapping); ServerTimeMap puts those stamps on our clock.

#include <cstdint>
#include <deque>

namespace qz::varnelcore::tools::remote::gui {

// The X server's event times on our clock. No event is read before it
// happened, so the least difference seen between when we read an event and
// its stamp is the clocks' offset plus the quickest delivery: with the
// pointer's stream of motion events, within a few milliseconds of the true
// offset, and never placing an event after we read it.
class ServerTimeMap {
 public:
  // An event stamped `serverMs` had happened by `now` (seconds).
  void seen(std::uint32_t serverMs, double now);
  // When the event stamped `serverMs`, seen by `now`, happened (seconds, at
  // most `now`).
  double happenedAt(std::uint32_t serverMs, double now) const;

 private:
  bool known_ = false;
  std::uint32_t lag_ = 0;  // the least (our milliseconds - its stamp) seen, modulo 2^32
};

// The presses waiting in the window's X queue as the engine is about to
// read it, with their times, handed out in the order the engine reads them.
class X11PressTimes {
 public:
  // Right before the engine reads the queue (display: the engine's Display*).
  void noteQueued(void* display, double now);
  // The time of the next press of that X button (1 left, 2 middle, 3 right)
  // the engine hands on; `now` for a press that reached the queue after
  // noteQueued (it is that fresh).
  double take(unsigned int button, double now);

 private:
  struct Press {
    unsigned int button;
    double at;
  };
  ServerTimeMap clock_;
  std::deque<Press> presses_;
};

}  // namespace qz::varnelcore::tools::remote::gui

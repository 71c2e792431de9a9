#pragma once
// What the scene benchmarks share: wall time since a moment, and a mouse
// event handed to the front end as the window system would.
#include <chrono>

#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"

namespace varnel::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline void postMouse(qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl& frontEnd,
                      irr::EMOUSE_INPUT_EVENT what, int x, int y, bool leftDown) {
  irr::SEvent e{};
  e.EventType = irr::EET_MOUSE_INPUT_EVENT;
  e.MouseInput.Event = what;
  e.MouseInput.X = x;
  e.MouseInput.Y = y;
  e.MouseInput.ButtonStates = leftDown ? irr::EMBSM_LEFT : 0;
  frontEnd.device()->postEventFromUser(e);
}

}  // namespace varnel::bench

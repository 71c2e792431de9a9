#pragma once
// The scene connects to the command line's target on the connection
// window's task while the frames go on: tests that need the device run
// frames until that connect has ended.
#include <chrono>

#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "remote/controller/Controller.h"

namespace varnel::test {

// Runs frames until the controller is connected and no connect runs; false
// when a frame fails or that takes longer than `limit`.
inline bool framesUntilConnected(qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl& frontEnd,
                                 qz::varnelcore::tools::remote::Controller& controller,
                                 std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (controller.isConnecting() || !controller.isConnected()) {
    if (std::chrono::steady_clock::now() >= end || !frontEnd.runFrame()) return false;
  }
  return true;
}

}  // namespace varnel::test

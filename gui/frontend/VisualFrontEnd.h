#pragma once
// The visualizer's front end: window, 3D engine, GUI, frame loop. The program
// entry calls init, attachClient, runFrame until it returns false, shutdown.

#include <memory>

namespace qz::varnelcore::tools::remote::gui {

class RemoteClient;

class VisualFrontEnd {
 public:
  virtual ~VisualFrontEnd() = default;
  virtual bool init(int width, int height, bool fullscreen) = 0;
  virtual void shutdown() = 0;
  // Creates the scene for the client, replacing any previous one. Always true.
  virtual bool attachClient(const std::shared_ptr<RemoteClient>& client) = 0;
  // One frame; false once the window was closed or the exit button pressed.
  virtual bool runFrame() = 0;
};

}  // namespace qz::varnelcore::tools::remote::gui

#pragma once
// The scene interface of the front end. Exactly one scene runs at a time; the
// front end calls it once per frame (update, renderUI) and routes to it the
// input that neither the GUI nor the engine's own buttons took.

#include <cstdint>

#include "gui/frontend/Viewport.h"

namespace irr {
struct SEvent;
}

namespace qz::varnelcore::tools::remote::gui {

class IrrVisualFrontEndImpl;

class SceneBase {
 public:
  explicit SceneBase(IrrVisualFrontEndImpl* frontEnd) : frontEnd_(frontEnd) {}
  virtual ~SceneBase() = default;
  SceneBase(const SceneBase&) = delete;
  SceneBase& operator=(const SceneBase&) = delete;

  virtual void init() { initialised_ = true; }
  virtual void update(const Viewport&) {}
  virtual void renderUI(const Viewport&) {}
  virtual void onViewportResize(const Viewport&) {}
  virtual void deinit() { initialised_ = false; }
  // True consumes the event (the front end then leaves it to the engine GUI).
  virtual bool onEvent(const irr::SEvent&) { return false; }
  virtual void onMouseMove(std::int32_t, std::int32_t, std::uint32_t /*buttons*/) {}
  virtual void onLeftButtonUp(std::int32_t, std::int32_t) {}
  virtual void onRightButtonUp(std::int32_t, std::int32_t) {}
  virtual void onLeftButtonDown(std::int32_t, std::int32_t) {}
  virtual void onRightButtonDown(std::int32_t, std::int32_t) {}
  virtual void onLeftDoubleClick(std::int32_t, std::int32_t) {}
  virtual void onRightDoubleClick(std::int32_t, std::int32_t) {}
  virtual void onMouseWheel(float /*delta*/, std::uint32_t /*buttons*/) {}
  virtual bool onGUIEvent(const irr::SEvent&) { return false; }
  virtual bool onKeyInput(int /*key*/, bool /*pressed*/, bool /*shift*/, bool /*control*/) { return false; }
  virtual bool isFinished() const { return finished_; }
  virtual void setFinished() { finished_ = true; }

  bool isInitialised() const { return initialised_; }

 protected:
  IrrVisualFrontEndImpl* frontEnd_;

 private:
  bool initialised_ = false;
  bool finished_ = false;
};

}  // namespace qz::varnelcore::tools::remote::gui

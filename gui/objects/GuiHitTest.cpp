/*
 * Tells whether a mouse event falls on one of the given GUI elements, so that a caller can tell
 * such clicks from others.
 */
#include "gui/objects/GuiHitTest.h"

#include "gui/irr/Irrlicht.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

bool hitTestGuiElements(const std::vector<irr::gui::IGUIElement*>& elements, const irr::SEvent& event) {
  if (event.EventType != irr::EET_MOUSE_INPUT_EVENT) return false;
  const irr::core::position2di pos(event.MouseInput.X, event.MouseInput.Y);
  for (irr::gui::IGUIElement* e : elements) {
    // Null entries are skipped.
    if (e && e->isEnabled() && e->isVisible() && e->isPointInside(pos)) return true;
  }
  return false;
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

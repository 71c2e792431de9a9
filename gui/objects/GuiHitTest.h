#pragma once

#include <vector>

namespace irr {
struct SEvent;
namespace gui {
class IGUIElement;
}
}  // namespace irr

namespace norg::robot_platforms::tarnwell::gui::obj {

// True when event is a mouse event whose position lies inside one of the
// enabled, visible elements (the front end's own engine GUI buttons).
bool hitTestGuiElements(const std::vector<irr::gui::IGUIElement*>& elements, const irr::SEvent& event);

}  // namespace norg::robot_platforms::tarnwell::gui::obj

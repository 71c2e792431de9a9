/*
 * Keeps a column of engine buttons and turns their GUI events into actions and tooltips.
 * buttonEntries_ holds buttons and separators in display order, and indexOf_ leads from the
 * element named in an event back to its entry. For hovering, onGUIEvent just records the button,
 * and renderTooltip reads that later, inside the ImGui frame. Positions come from
 * toolbarButtonPositions, so a change to the public viewport, anchor or offset fields shows at the
 * next layoutButtons, which addButton also runs.
 */
#include "gui/toolbar/IrrToolBar.h"

#include <imgui.h>

#include "gui/irr/Irrlicht.h"

namespace norg::robot_platforms::tarnwell::gui {

using namespace irr;

// A null button makes this a no-op, a null driver or an empty path skips the image, and a null
// tooltip leaves the engine's text as it was.
void setButtonImage(video::IVideoDriver* driver, irr::gui::IGUIButton* button, const std::string& imagePath,
                    const wchar_t* tooltip) {
  if (!button) return;
  if (driver && !imagePath.empty()) {
    // A missing file leaves the button without an image; it still works.
    if (video::ITexture* texture = driver->getTexture(imagePath.c_str())) {
      button->setImage(texture);
      button->setScaleImage(true);
    }
  }
  button->setUseAlphaChannel(true);
  if (tooltip) button->setToolTipText(tooltip);
  button->setDrawBorder(false);
}

IrrToolBar::IrrToolBar(IrrlichtDevice* device, int buttonWidth, int buttonHeight)
    : buttonWidth_(buttonWidth), buttonHeight_(buttonHeight), device_(device) {}

IrrToolBar::~IrrToolBar() { clearButtons(); }

irr::gui::IGUIButton* IrrToolBar::addButton(const std::string& name, const std::string& imagePath, Action action,
                                            TooltipProvider tooltipProvider) {
  if (!device_ || !device_->getGUIEnvironment()) return nullptr;
  // The rectangle matters for its size alone; layoutButtons below moves the button to its place.
  irr::gui::IGUIButton* button = device_->getGUIEnvironment()->addButton(
      core::recti(0, 0, buttonWidth_, buttonHeight_), nullptr, -1, nullptr, nullptr);
  setButtonImage(device_->getVideoDriver(), button, imagePath, nullptr);
  buttonEntries_.push_back(Entry{button, std::move(action), name, std::string(), std::move(tooltipProvider)});
  // The index stays valid because entries are only appended or cleared all together. Separators
  // count too: button, separator, button gives the indices 0 and 2.
  indexOf_[button] = static_cast<int>(buttonEntries_.size()) - 1;
  recomputeExtent();
  layoutButtons();
  return button;
}

void IrrToolBar::addSeparator() {
  buttonEntries_.push_back(Entry{});
  // The extent is updated here, but buttons already placed stay put until the next layoutButtons.
  recomputeExtent();
}

std::vector<bool> IrrToolBar::separatorFlags() const {
  std::vector<bool> flags;
  flags.reserve(buttonEntries_.size());
  for (const Entry& e : buttonEntries_) flags.push_back(e.button == nullptr);
  return flags;
}

void IrrToolBar::recomputeExtent() {
  columnExtent_ = toolbarColumnExtent(separatorFlags(), buttonHeight_, separatorGap);
}

void IrrToolBar::setButtonSize(int width, int height) {
  buttonWidth_ = width;
  buttonHeight_ = height;
  recomputeExtent();
}

void IrrToolBar::layoutButtons() {
  // separatorGap is public and may have changed since the extent was last computed.
  recomputeExtent();
  if (buttonEntries_.empty()) return;
  ToolbarGeometry g{anchorRight,   anchorBottom,   buttonWidth_, buttonHeight_, edgeOffset,
                    viewportWidth, viewportHeight, sideOffset,   separatorGap};
  const std::vector<ToolbarPoint> points = toolbarButtonPositions(separatorFlags(), g);
  // points has no element for a separator, so it needs a counter of its own beside the entries.
  std::size_t next = 0;
  for (const Entry& e : buttonEntries_) {
    if (!e.button) continue;
    const ToolbarPoint p = points[next++];
    e.button->setRelativePosition(core::recti(p.x, p.y, p.x + buttonWidth_, p.y + buttonHeight_));
  }
}

bool IrrToolBar::onGUIEvent(const SEvent& event) {
  if (event.EventType != EET_GUI_EVENT) return false;
  irr::gui::IGUIElement* caller = event.GUIEvent.Caller;
  const auto it = indexOf_.find(caller);
  if (it == indexOf_.end()) return false;
  switch (event.GUIEvent.EventType) {
    case irr::gui::EGET_ELEMENT_HOVERED: hoveredButton_ = caller; return true;
    case irr::gui::EGET_ELEMENT_LEFT:
      // If another button's hover was recorded first, a late leave from the old one must not wipe
      // it.
      if (hoveredButton_ && hoveredButton_ == caller) {
        hoveredButton_ = nullptr;
        return true;
      }
      return false;
    case irr::gui::EGET_BUTTON_CLICKED: {
      // Reset before the action runs, so the tooltip stays away until the next hover event.
      hoveredButton_ = nullptr;
      // Copy: the action may clear the toolbar.
      Action action = buttonEntries_[static_cast<std::size_t>(it->second)].clickAction;
      if (action) action();
      return true;
    }
    default: return false;
  }
}

void IrrToolBar::renderTooltip() {
  if (!hoveredButton_) return;
  const auto it = indexOf_.find(hoveredButton_);
  if (it == indexOf_.end() || it->second < 0 || static_cast<std::size_t>(it->second) >= buttonEntries_.size()) return;
  Entry& entry = buttonEntries_[static_cast<std::size_t>(it->second)];
  // Asked again on each call, so the text can change while the pointer rests on the button.
  if (entry.tooltipProvider) entry.tooltipText = entry.tooltipProvider();
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(entry.tooltipText.c_str());
  ImGui::EndTooltip();
}

// The destructor comes here too, so the engine's GUI must still exist when the toolbar is
// destroyed.
void IrrToolBar::clearButtons() {
  for (Entry& e : buttonEntries_) {
    if (!e.button) continue;
    // remove() detaches the button from its parent, which may free it, so the hover pointer must
    // not outlive this step.
    if (hoveredButton_ == e.button) hoveredButton_ = nullptr;
    e.button->remove();
  }
  buttonEntries_.clear();
  indexOf_.clear();
  recomputeExtent();
}

// addButton accepts a name twice; the first such button in display order is returned.
irr::gui::IGUIButton* IrrToolBar::findButton(const std::string& name) const {
  for (const Entry& e : buttonEntries_)
    if (e.button && e.buttonName == name) return e.button;
  return nullptr;
}

CornerLayoutSpec cornerLayoutSpec(const IrrToolBar& upper, const IrrToolBar& lower, irr::gui::IGUIElement* logo,
                                  irr::gui::IGUIElement* exitButton, int upperOffset) {
  CornerLayoutSpec spec;
  if (logo) {
    const core::recti r = logo->getRelativePosition();
    spec.logoWidth = r.getWidth();
    spec.logoHeight = r.getHeight();
  }
  if (exitButton) {
    const core::recti r = exitButton->getRelativePosition();
    spec.exitWidth = r.getWidth();
    spec.exitHeight = r.getHeight();
  }
  // Both columns are laid out with the upper toolbar's button size, so the lower one has to use
  // the same.
  spec.buttonWidth = upper.buttonWidth();
  spec.buttonHeight = upper.buttonHeight();
  spec.upper = upper.separatorFlags();
  spec.lower = lower.separatorFlags();
  spec.upperOffset = upperOffset;
  return spec;
}

}  // namespace norg::robot_platforms::tarnwell::gui

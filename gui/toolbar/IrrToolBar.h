#pragma once
// A vertical column of square image buttons made with the engine's own GUI,
// pinned to one edge of the window, with an action per button and an
// immediate-mode tooltip for the button under the cursor.

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/toolbar/ToolbarLayout.h"

namespace irr {
class IrrlichtDevice;
struct SEvent;
namespace gui {
class IGUIButton;
class IGUIElement;
}  // namespace gui
namespace video {
class IVideoDriver;
}
}  // namespace irr

namespace norg::robot_platforms::tarnwell::gui {

class IrrToolBar {
 public:
  using Action = std::function<void()>;
  using TooltipProvider = std::function<std::string()>;

  struct Entry {
    irr::gui::IGUIButton* button = nullptr;  // null for a separator
    Action clickAction;
    std::string buttonName;
    std::string tooltipText;
    TooltipProvider tooltipProvider;
  };

  IrrToolBar(irr::IrrlichtDevice* device, int buttonWidth, int buttonHeight);
  ~IrrToolBar();  // as clearButtons
  IrrToolBar(const IrrToolBar&) = delete;
  IrrToolBar& operator=(const IrrToolBar&) = delete;

  irr::gui::IGUIButton* addButton(const std::string& name, const std::string& imagePath, Action action,
                                  TooltipProvider tooltipProvider);
  void addSeparator();
  // Resizes every button (the layout follows at the next layoutButtons).
  void setButtonSize(int width, int height);
  void layoutButtons();
  bool onGUIEvent(const irr::SEvent& event);
  // Inside the immediate-mode frame; the text is shown literally.
  void renderTooltip();
  void clearButtons();

  bool anchorRight = true;
  bool anchorBottom = false;
  int edgeOffset = 0;
  int sideOffset = 0;  // extra distance from the side edge (see placeCorners)
  int separatorGap = kToolbarSeparatorGap;
  int viewportWidth = 0;
  int viewportHeight = 0;

  int buttonWidth() const { return buttonWidth_; }
  int buttonHeight() const { return buttonHeight_; }
  int columnExtent() const { return columnExtent_; }
  irr::gui::IGUIElement* hoveredButton() const { return hoveredButton_; }
  const std::vector<Entry>& entries() const { return buttonEntries_; }
  // The button of that name, null when there is none.
  irr::gui::IGUIButton* findButton(const std::string& name) const;
  // One flag per entry in display order, true for a separator.
  std::vector<bool> separatorFlags() const;

 private:
  void recomputeExtent();

  int buttonWidth_;
  int buttonHeight_;
  irr::IrrlichtDevice* device_;
  std::vector<Entry> buttonEntries_;
  std::unordered_map<const irr::gui::IGUIElement*, int> indexOf_;
  irr::gui::IGUIElement* hoveredButton_ = nullptr;
  int columnExtent_ = 0;
};

// The corner layout of the main view from its two columns and the engine
// elements of the logo and the exit button (either may be null).
CornerLayoutSpec cornerLayoutSpec(const IrrToolBar& upper, const IrrToolBar& lower, irr::gui::IGUIElement* logo,
                                  irr::gui::IGUIElement* exitButton, int upperOffset);

// Puts the image at path on the button (alpha channel used, no border) and,
// when tooltip is given, the engine tooltip text.
void setButtonImage(irr::video::IVideoDriver* driver, irr::gui::IGUIButton* button, const std::string& imagePath,
                    const wchar_t* tooltip = nullptr);

}  // namespace norg::robot_platforms::tarnwell::gui

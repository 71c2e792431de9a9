#pragma once
// The main scene's ordered list of windows: attaches them, renders them in
// the order they were added, and detaches them when removed.

#include <memory>
#include <vector>

namespace irr::video {
class IVideoDriver;
}
namespace irrimgui {
class IIMGUIHandle;
}

namespace norg::robot_platforms::tarnwell::gui::ui {

class UIWindow;

class UIContainer {
 public:
  UIContainer(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui);
  virtual ~UIContainer();  // as removeAll
  UIContainer(const UIContainer&) = delete;
  UIContainer& operator=(const UIContainer&) = delete;

  virtual void renderAll();
  virtual void renderOverlays();
  // Appends and attaches. Adding the same window twice is a caller error.
  virtual void addWindow(const std::shared_ptr<UIWindow>& window);
  // Erases the first entry of that window (unless all are being detached)
  // and detaches it; the window lives at least until its onDetach returned.
  virtual void removeWindow(const std::shared_ptr<UIWindow>& window);
  virtual void removeAll();

  irr::video::IVideoDriver* videoDriver() const { return driver_; }
  irrimgui::IIMGUIHandle* guiHandle() const { return gui_; }
  const std::vector<std::shared_ptr<UIWindow>>& windows() const { return windows_; }

 private:
  bool bulkDetach_ = false;
  std::vector<std::shared_ptr<UIWindow>> windows_;
  irr::video::IVideoDriver* driver_;
  irrimgui::IIMGUIHandle* gui_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

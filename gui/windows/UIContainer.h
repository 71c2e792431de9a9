#pragma once
// The main scene's ordered list of windows: attaches them, renders them in
// the order they were added, and detaches them when removed.

#include <memory>
#include <optional>
#include <vector>

#include "gui/windows/WindowLayout.h"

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

  // The area the windows stay in, the fixed rectangles their first places
  // keep clear of and those no window covers; until it is set, the whole
  // viewport at scale 1.
  void setWindowArea(const WindowRect& free, float scale, std::vector<WindowRect> reserved,
                     std::vector<WindowRect> neverCover = {});
  // The info overlay's rectangle as last drawn: first places keep clear of it.
  void setOverlayRect(const WindowRect& rect) { overlay_ = rect; }
  // What the windows lay out in; viewport stands in for an unset free area.
  WindowArea windowArea(const WindowRect& viewport) const;
  bool hasWindowArea() const { return area_.has_value(); }

  // Whether another of its plain windows stood in front of that open one
  // over part of it, as the last frame drew them.
  bool buried(const UIWindow& window) const;

  irr::video::IVideoDriver* videoDriver() const { return driver_; }
  irrimgui::IIMGUIHandle* guiHandle() const { return gui_; }
  const std::vector<std::shared_ptr<UIWindow>>& windows() const { return windows_; }

 private:
  bool bulkDetach_ = false;
  std::optional<WindowArea> area_;
  std::optional<WindowRect> overlay_;
  std::vector<std::shared_ptr<UIWindow>> windows_;
  irr::video::IVideoDriver* driver_;
  irrimgui::IIMGUIHandle* gui_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#pragma once
// Base of every GUI window and popup. A window has a stable GUI identity (its
// address after "###" in the title), a translated title that may change with
// the locale, geometry applied once per change, and a visibility flag that the
// window's close button clears. The container renders it on the UI thread
// inside the GUI frame.
//
// A plain window always lies inside its container's free area (the viewport
// minus the toolbar columns): it is placed there, limited to its size and
// moved back in when the main window shrinks; content that does not fit
// scrolls. A window with a default slot opens at its own place and size
// (sizes are given at display scale 1 and scaled), then grows to show its
// whole content, moved the least to stay inside the free area, until the
// user works in it; it follows its place when the free area changes until
// the user drags it away. An auto-sizing window keeps fitting its content
// there: content that grows after a click grows it from where it stands,
// and where it scrolls anyway it keeps the clicked item under the pointer.
// Texts wrap before they would make a window wider than its room, beside
// its scroll bar. Popups, too, stay inside the free area and wrap there.

#include <memory>
#include <optional>
#include <string>

#include "gui/windows/WindowLayout.h"
#include "i18n/Translator.h"

namespace irr::video {
class IVideoDriver;
}
namespace irrimgui {
class IIMGUIHandle;
}

namespace norg::robot_platforms::tarnwell::gui::ui {

class UIContainer;

struct WindowVec2 {
  float x = 0.0f;
  float y = 0.0f;
};

class UIWindow : public i18n::LocaleChangeListener {
 public:
  // Registers with the process-wide translator (when one is installed).
  UIWindow();
  // Removes every listener entry of this window from the translator.
  ~UIWindow() override;
  UIWindow(const UIWindow&) = delete;
  UIWindow& operator=(const UIWindow&) = delete;

  void onLocaleChanged() override {}

  // Plain window: Begin/End with the close button, geometry when pending.
  virtual void render();
  virtual void renderOverlay() {}
  virtual void onRenderContent() {}
  // title := text + "###" + id.
  virtual void setTitle(const char* text);
  virtual void setPosition(float x, float y);
  // 0 on an axis lets the GUI fit the content on that axis.
  virtual void setSize(float width, float height);
  virtual void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui);
  virtual void onDetach() {}
  virtual void onShow() {}
  virtual void onClose() {}
  virtual bool isVisible() const { return visible_; }
  virtual void setVisible(bool visible);
  virtual void centerOnScreen();
  virtual void setFlags(int windowFlags) { windowFlags_ = windowFlags; }
  // The window's first place (None: its position, or centred).
  void setDefaultSlot(WindowSlot slot) { slot_ = slot; }
  WindowSlot defaultSlot() const { return slot_; }
  // At its first place, which it follows when the free area changes.
  bool isDocked() const { return docked_; }
  virtual void detach();
  virtual void attachTo(UIContainer* container);

  // The decimal address of the window: unique among live windows.
  const std::string& id() const { return id_; }
  const std::string& title() const { return title_; }
  UIContainer* owner() const { return owner_; }
  bool isShown() const { return shown_; }
  bool isGeometryPending() const { return geometryPending_; }
  bool isCentred() const { return centred_; }
  WindowVec2 position() const { return position_; }
  WindowVec2 size() const { return size_; }
  int flags() const { return windowFlags_; }

 protected:
  // Applies pending geometry and the size limits before Begin (plain windows).
  void applyPendingGeometry();
  // Right after Begin: an opening window takes its content's size at its
  // first place, an auto-sizing one at its first place keeps doing so where
  // it stands; any window moves back inside the free area.
  void keepInFreeArea();
  // Around a popup: the size limit before it begins; right after it began,
  // back inside the free area with its texts wrapped there (popped by
  // endPopupFitting before the popup ends).
  void beginPopupFitting();
  void fitPopup();
  void endPopupFitting();
  // Where the window may be: its container's free area.
  WindowArea currentArea() const;

  UIContainer* owner_ = nullptr;
  bool visible_ = false;
  bool shown_ = false;
  WindowVec2 position_;
  WindowVec2 size_;
  bool centred_ = false;
  bool geometryPending_ = true;
  std::string title_;
  int windowFlags_ = 0;
  // Set by windows whose onShow must run again whenever they are shown after
  // being hidden, not only after their close button.
  bool newShowingOnReopen_ = false;

 private:
  static void limitNextToFreeArea(const WindowArea& area, std::optional<WindowVec2> limit);
  // Where texts wrap (window-local x) so that no text widens a window past that width.
  static float wrapFor(float width);
  // Where the window goes to be that large, growing from anchor_.
  WindowRect grownPlace(WindowVec2 size, const WindowArea& area) const;
  // A click released over the window (at rectangle r): it grows from there on,
  // keeping the clicked item under the pointer where it can.
  void noteClick(const WindowRect& r);

  WindowSlot slot_ = WindowSlot::None;
  bool docked_ = false;
  WindowArea placedIn_;  // the area of the last placement
  WindowVec2 anchor_;    // where it grows from: its first place, then where it stood when last clicked
  std::optional<WindowRect> clicked_;  // since the last click in it: the item (or point) clicked, where it was
  WindowVec2 pointer_;                 // and where the pointer was
  float wrapAt_ = 1.0f;                // where an auto-sizing window's texts wrap (window-local x)
  WindowRect place_;     // where it was last put, moved and grown to its content
  bool opening_ = false; // docked and not yet worked in: it grows to its content
  std::optional<WindowVec2> fitLimit_;  // an auto-sizing window's room where it stands, when cut short
  bool bringForward_ = false;           // made visible: in front at its next render
  std::string id_;
  bool detaching_ = false;
  std::weak_ptr<i18n::Translator> translator_;
};

// Shared render of the popups: openRequested opens the popup at the mouse at
// the next render; the popup closes on a click outside or an item chosen.
class UIPopupWindow : public UIWindow {
 public:
  void render() override;
  bool openRequested = false;
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

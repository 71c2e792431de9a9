#pragma once
// Base of every GUI window and popup. A window has a stable GUI identity (its
// address after "###" in the title), a translated title that may change with
// the locale, geometry applied once per change, and a visibility flag that the
// window's close button clears. The container renders it on the UI thread
// inside the GUI frame.
//
// A plain window always lies inside its container's free area (the viewport
// minus the toolbar columns). Where it goes and how large it is is decided
// once per frame before it begins, from what its last frame measured
// (fitWindow): it opens at its first place (sizes are given at display scale
// 1 and scaled) or its position and grows there to show its whole content,
// moved the least to stay inside the free area, until the user works in it;
// from then on it keeps its top where it stands and grows down, and what does
// not fit scrolls. While a mouse button is held nothing moves or resizes. A
// window at its first place follows it when the free area changes until the
// user drags it away. Texts of an auto-sizing window wrap before they would
// make it wider than the free area, beside its scroll bar. Popups, too, stay
// inside the free area and wrap there.

#include <memory>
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
  bool isDocked() const { return slot_ != WindowSlot::None && stage_ != Stage::Moved; }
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
  enum class Stage { Opening, WorkedIn, Moved };
  // Before Begin (with these flags): the place, size and limits of this
  // frame; where texts wrap.
  float placeBeforeBegin(int flags);
  // After Begin: a press in the window ends its opening.
  void noteWorkedIn();
  static void limitNextToFreeArea(const WindowArea& area);

  WindowSlot slot_ = WindowSlot::None;
  // Opening until the user works in it, moved once the user drags it.
  Stage stage_ = Stage::Opening;
  WindowArea placedIn_;   // the area of the last opening
  WindowVec2 placedAt_;   // where the GUI put it last frame: elsewhere now, the user dragged it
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

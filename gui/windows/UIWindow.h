#pragma once
// Base of every GUI window and popup. A window has a stable GUI identity (its
// address after "###" in the title), a translated title that may change with
// the locale, geometry applied once per change, and a visibility flag that the
// window's close button clears. The container renders it on the UI thread
// inside the GUI frame.
//
// A plain window always lies inside its container's free area (the viewport
// minus the toolbar columns) and never covers the exit button; a toast may
// cover it for a few seconds. Its place, size and scroll bars are decided
// once per frame before it begins, from what its last frame measured, by one
// fit (WindowFit.h). It opens at its first place (sizes are given at display
// scale 1 and scaled) or its position, hidden while it measures its content
// and its place settles (a few frames at most), moved off the windows already
// open where the free area has room; that place is then kept. It shows its
// whole content there until the user works in it; from then on it keeps its
// top-left corner and grows right and down. It grows as its content needs and
// shrinks only after a click of the user in it; shrunk, its scroll is clamped
// so that all its content stays reachable. Nothing moves while a mouse button
// is held, nor because the overlay, another window or the language changed;
// a window is moved in only when the free area shrinks past it. Asked for
// while open, it comes to the front where it stands. Only prose wraps, at the
// window's own width (proseText). Popups, too, stay inside the free area and
// wrap there. Only this layer reaches into the GUI library's window internals.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gui/windows/WindowFit.h"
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
  // At its first place: not dragged since it opened.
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
  // Window-local x where this frame's content ends to show without
  // scrolling sideways (the room right of the window's left edge).
  float contentRight() const { return wrapAt_; }
  // Prose (a note, a message): wrapped at the window's own width, which it
  // never widens. Label-and-number rows are drawn unwrapped.
  void proseText(const std::string& text) const;
  // Drawn where it will stay: not in a hidden frame that measures it as it opens.
  bool settled() const { return settling_ == 0 && !hidden_; }
  // How wide the content was laid out in the last frame (0 before).
  float contentWidth() const { return contentWidth_; }
  // During content: the content needs to reach this window-local x, drawn
  // or not (a row sized for its widest state); the next placement makes room.
  void reserveContentRight(float x) { reservedRight_ = std::max(reservedRight_, x); }
  // During content: what a choice of the user may add below it (more
  // options); the window opens where it has that room too.
  void reserveGrowth(float height) { reservedGrowth_ = std::max(reservedGrowth_, height); }
  // During content: what the program had added below every control (a
  // transfer) is gone; the window gives its room back at its next placement,
  // which moves nothing above.
  void contentEndShrank() { mayShrink_ = true; }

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
  // Before Begin: the place, size, limits and scroll bars of this frame
  // (the bars as flags added to `flags`, returned); sets wrapAt_.
  int placeBeforeBegin(int flags);
  // After Begin: hides a frame that measures a window just shown; a press
  // in the window ends its opening and lets it shrink.
  void afterBegin();
  static void limitNextToFreeArea(const WindowArea& area);
  // The other plain windows open and shown, which an opening window keeps clear of.
  std::vector<WindowRect> openNeighbours() const;

  WindowSlot slot_ = WindowSlot::None;
  // Opening until the user works in it, moved once the user drags it.
  Stage stage_ = Stage::Opening;
  WindowRect firstPlace_;      // taken as it opened: a corner, or with firstCentred_ the rectangle it centres in
  bool firstCentred_ = false;
  WindowVec2 placedAt_;        // where the GUI put it last frame: elsewhere now, the user dragged it
  int settling_ = 0;           // shown afresh: frames it may still stay hidden while its place settles
  bool hidden_ = false;        // this frame: laid out to be measured, not drawn
  bool mayShrink_ = true;      // a click in it, or a fresh opening, since it was last placed
  ScrollBars bars_;            // as last placed
  float wrapAt_ = 1;           // this frame's
  float proseAt_ = 1;          // this frame's
  float reservedRight_ = 0;    // this frame's content, for the next placement
  float reservedGrowth_ = 0;   // this frame's content, for the next placement
  float contentWidth_ = 0;     // as the last frame laid it out
  bool bringForward_ = false;  // made visible: in front at its next render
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

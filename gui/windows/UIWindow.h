#pragma once
// Base of every GUI window and popup. A window has a stable GUI identity (its
// address after "###" in the title), a translated title that may change with
// the locale, geometry applied once per change, and a visibility flag that the
// window's close button clears. The container renders it on the UI thread
// inside the GUI frame.
//
// A plain window always lies inside its container's free area (the viewport
// minus the toolbar columns) and never covers the exit button; a toast may
// cover it for a few seconds.
//
// Its place: each window and popup has one stored place, taken once, as it
// first shows once its size has settled (its slot, its position, where it
// was asked for or centred, at the size it shows, off the windows already
// open, or covering the fewest of their controls where no place is clear of
// them), set again only by a drag of the user (taken each frame before
// anything else, collapsed or not), and kept while it is closed. Each frame
// it shows at that place through one clamp into the free area (WindowFit.h):
// the program's window shrinking, or a choice of the user making it larger
// than the room below its corner, moves the shown rectangle in, never the
// place, so that the window stands at its place again once there is room.
//
// Its size: a window sized to its content takes its content's size, and that
// content is laid out for a room that only the program's window and the
// display scale give (layoutRoom), each row at its widest state: so its size
// follows the user's choices (the language, the sections open), never
// numbers, history or what the program does. A window the user sizes keeps
// its own size, stored with the place; until the user sizes it, its own size
// is the one it first showed at in each language. In a language it has not
// shown in yet, a window stands as a first show there would, at its place
// moved in as far as its size there needs; back in a language it has shown
// in, it stands as it stood there. A collapsed window keeps the size it
// opens at again. Only prose wraps, at a width its controls fix (proseText).
//
// A window that appears is hidden while its size settles (a few frames at
// most). Shrunk, its scroll is clamped so that all its content stays
// reachable. Nothing moves while a mouse button is held, nor because the
// overlay, another window or the language changed. Asked for while open, it
// comes to the front where it stands. The program never scrolls a window:
// what must be seen while it runs stands in a strip at its bottom
// (beginBottomStrip). Only this layer reaches into the GUI library's window
// internals.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/windows/WindowFit.h"
#include "gui/windows/WindowLayout.h"
#include "i18n/Translator.h"

struct ImGuiWindow;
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
  // Where the window first wants to stand (None: its position, or centred).
  void setDefaultSlot(WindowSlot slot) { slot_ = slot; }
  WindowSlot defaultSlot() const { return slot_; }
  // Its stored place (its corner; a window the user sizes, also its own
  // size), once it has appeared or was given a position.
  std::optional<WindowRect> place() const { return place_; }
  virtual void detach();
  virtual void attachTo(UIContainer* container);

  // The decimal address of the window: unique among live windows.
  const std::string& id() const { return id_; }
  const std::string& title() const { return title_; }
  UIContainer* owner() const { return owner_; }
  bool isShown() const { return shown_; }
  bool isCentred() const { return centred_; }
  WindowVec2 position() const { return position_; }
  WindowVec2 size() const { return size_; }
  int flags() const { return windowFlags_; }

 protected:
  // Around a popup: its place and size limit before it begins (its stored
  // place through the one clamp); right after it began, its texts wrapped
  // at the free area's width (popped by endPopupFitting before it ends).
  void beginPopupFitting();
  void fitPopup();
  void endPopupFitting();
  // Where the window may be: its container's free area.
  WindowArea currentArea() const;
  // Window-local x where the room this window's content is laid out for
  // ends (layoutRoom): the same wherever the window stands.
  float contentRight() const { return wrapAt_; }
  // Prose (a note, a message): wrapped at the width of the window's other
  // content (its controls, as the last frame laid them out), or at a
  // paragraph's width where they are narrower; never at the width the window
  // shows, so that a window cut short once does not stay narrow.
  // Label-and-number rows are drawn unwrapped.
  void proseText(const std::string& text);
  // How wide the content was laid out in the last frame (0 before).
  float contentWidth() const { return contentWidth_; }
  // During content: the content needs to reach this window-local x, drawn
  // or not (a row sized for its widest state); the next placement makes room.
  void reserveContentRight(float x) { reservedRight_ = std::max(reservedRight_, x); }
  // During content, at its end: a strip at the bottom of the window's view
  // that does not scroll, for what must be seen while it runs (a transfer's
  // progress and its Cancel). The content keeps the strip's room at its end,
  // from window-local y `roomTop` (the cursor before that room) to the
  // content's end; the strip stands over that room, or over the view's last
  // rows while the window is cut short and scrolled above its end, and adds
  // nothing to the content. Draw its rows between the two calls.
  void beginBottomStrip(float roomTop);
  void endBottomStrip();
  // During content: what a choice of the user may add below it (more
  // options). It first takes a place with that room too where one is clear
  // of the open windows, else one for the size it shows.
  void reserveGrowth(float height) { reservedGrowth_ = std::max(reservedGrowth_, height); }
  // The width prose wraps at this frame.
  float proseWidth() const;
  // During content: what `draw` lays out takes none of the width the
  // window's controls are measured by (it is sized from them, as prose or a
  // bar is: measured, it would narrow or widen the window frame by frame).
  void unmeasured(const std::function<void()>& draw);

  UIContainer* owner_ = nullptr;
  bool visible_ = false;
  bool shown_ = false;
  WindowVec2 position_;
  WindowVec2 size_;
  bool centred_ = false;
  // The stored place; popups set it as they open.
  std::optional<WindowRect> place_;
  std::string title_;
  int windowFlags_ = 0;
  // Set by windows whose onShow must run again whenever they are shown after
  // being hidden, not only after their close button.
  bool newShowingOnReopen_ = false;

 private:
  // Before Begin: the place, size, limits and scroll bars of this frame
  // (the bars as flags added to `flags`, returned); sets wrapAt_ and
  // whether this frame only measures the window (settling_).
  int placeBeforeBegin(int flags);
  // Right after Begin, plain window or popup: hidden while it settles;
  // where the GUI has it (noteShown).
  void noteBegun(bool keepsOwnSize);
  // Where it wants to stand at that size: its place, else its slot, centred
  // or its position.
  WindowRect wantedPlace(const WindowArea& area, float width, float height) const;
  // Where a window that has no place yet first stands, at that size: off
  // the plain windows already open (popups: as wanted).
  WindowRect takeFirstPlace(const WindowArea& area, float width, float height) const;
  // The one place of every window and popup: its stored place; before it
  // has one, where it would first stand at that size (taken as it shows).
  WindowRect standingPlace(const WindowArea& area, float width, float height) const;
  // Before Begin, before anything else: where the user dragged (or sized) it
  // since the last frame is its place now, collapsed or not.
  void takeUserMove(const ImGuiWindow* w, bool keepsOwnSize);
  // Before anything else: the language of this frame; one it has not shown
  // in yet lets its size settle before it is taken as placed. A window that
  // keeps its own size, not sized by the user, takes the own size it first
  // showed at in that language, or measures it again as it first did.
  void noteLanguage(bool keepsOwnSize);
  // After Begin: where the GUI has it; the place, the first time it shows.
  void noteShown(const ImGuiWindow* w, bool keepsOwnSize);
  static void limitNextToFreeArea(const WindowArea& area);
  // After content: notes how wide its controls are and makes room for its prose.
  void measureControls();

  WindowSlot slot_ = WindowSlot::None;
  WindowRect shownAt_;         // where the GUI had it after Begin last frame: elsewhere now, the user moved or sized it
  // The size it showed as it took its place, by language: a language it has
  // not shown in yet moves it in as far as its whole size there needs, as a
  // first show would (a language the user comes back to: as it stood).
  std::map<std::string, WindowVec2> placedSizes_;
  std::string language_;       // this frame's
  int relayingOut_ = 0;        // frames until its size in a language just chosen has settled
  // A window that keeps its own size: until the user sizes it, that size is
  // the one its content gave it as it first showed, in each language.
  std::map<std::string, WindowVec2> ownSizes_;
  bool sizedByUser_ = false;
  bool remeasure_ = false;     // its own size in this language is measured again from its given size
  int measuring_ = 0;          // appeared: frames it may still stay hidden while its size settles
  bool settling_ = false;      // this frame only measures it: hidden
  ScrollBars bars_;            // as last placed
  WindowSize kept_;            // the size a collapsed window opens at again (keptSize)
  float wrapAt_ = 1;           // this frame's
  float controlsWidth_ = 0;    // its content but prose, as the last frame laid it out
  float proseRight_ = 0;       // screen x the prose of this frame takes room to
  float reservedRight_ = 0;    // this frame's content, for the next placement
  float reservedGrowth_ = 0;   // this frame's content, for its first place
  WindowVec2 stripCursorMax_;  // the content's extent before the bottom strip, restored after it
  WindowVec2 stripIdealMax_;
  float contentWidth_ = 0;     // as the last frame laid it out
  bool bringForward_ = false;  // made visible: in front at its next render
  std::string id_;
  bool detaching_ = false;
  std::weak_ptr<i18n::Translator> translator_;
};

// Shared render of the popups: openRequested opens the popup at the mouse at
// the next render; the popup closes on a click outside, Escape or an item
// chosen.
class UIPopupWindow : public UIWindow {
 public:
  void render() override;
  bool openRequested = false;
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

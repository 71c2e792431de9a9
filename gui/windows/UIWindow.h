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
// Its place: each window has one stored place, its corner and the size it
// had as it took it: taken once, as it first shows once its size has
// settled (its slot, its position, where it was asked for or centred, off
// the windows already open, or covering the fewest of their controls where
// no place is clear of them), set again only by a drag of the user (where
// the window shows once let go, moved into the free area: what the user
// sees is what is kept), and kept while it is closed. A menu has none: it
// opens at the pointer (on its button) every time. Each frame the window
// stands at its corner and extends right and down from it inside the free
// area; where the free area ends it is cut and its view scrolls
// (WindowFit.h). A choice of the user that makes it larger (a section
// opened, a collapsed window opened, another language) keeps the corner, so
// that what was clicked stays under the pointer; the program's window
// shrinking cuts it and does not move it. Open, its title bar and a row of
// its view (and its footer's room, for a window that can show a footer,
// whether it shows or not) always show inside the free area
// (WindowFit.h, leastShown): a drag stops where they would leave it, as at
// the screen's edge; a window whose place stands lower (dropped collapsed
// at the bottom edge, or the program's window made smaller) shows moved up
// as far as that needs, its place kept; collapsed again, its title bar
// stays where it showed, and that is its place. Its corner past the free
// area's right edge shows moved in as far as the start of its title bar
// needs.
//
// Its size: a window sized to its content takes its content's size, and that
// content is laid out for a room that the program's window and the display
// scale give as it takes its place (layoutRoom), each row at its widest
// state: so its size follows the user's choices (the language, the sections
// open), never numbers, history, the program's window changing size later
// or what the program does. A window the user sizes keeps its own size,
// stored with the place; until the user sizes it, its own size is the one
// it first showed at in each language (in one it has not shown in, measured
// again at its corner). Only prose wraps, at a width its controls fix
// (proseText).
//
// Its view: the window's content scrolls inside its frame. A window with a
// footer (hasFooter) draws its content in a view of its own and the footer
// below the view, outside it, at the frame's bottom. Its pieces (a button,
// a text, a bar) stand on as few lines as the frame's width holds
// (FooterRow.h), so its height is known before it shows: Cancel is whole
// and in view in the first frame of a transfer. A footer that stands
// whenever the window does is part of the frame's size; one that comes and
// goes (footerComesAndGoes) takes its room from the view's bottom rows
// while it shows and gives it back as it goes: the frame, the view's top,
// its scroll and every row it shows stay where they were (the scroll is
// clamped only where the content no longer reaches it), and nothing is
// ever drawn over them. The toasts stand clear of a footer that shows.
//
// A window that appears is hidden while its size settles (a few frames at
// most). Shrunk, its scroll is
// clamped so that all its content stays reachable. Nothing moves while a
// mouse button is held, nor because the overlay, another window or the
// language changed. Asked for while open, it comes to the front where it
// stands. (A control that comes under the resting pointer takes no press in
// its first moments there: one rule for every window and popup, applied to
// the GUI's input before the frame begins, irrimgui::SwapGuard.) The program
// never scrolls a window. Only this layer reaches into the GUI library's
// window internals.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/windows/FooterRow.h"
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
  // Its stored place (its corner and the size it took it at; a window the
  // user sizes: its own size), once it has appeared or was given a position.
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
  // During content: the content needs to reach this window-local x, drawn
  // or not (a row sized for its widest state); the next placement makes room.
  void reserveContentRight(float x) { reservedRight_ = std::max(reservedRight_, x); }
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

  // A window with a footer: its content in a view of its own, the footer
  // below it while footerShown (asked once per frame, before the window
  // begins); onRenderFooter draws it, each piece where footerPiece puts it.
  virtual bool hasFooter() const { return false; }
  virtual bool footerShown() { return hasFooter(); }
  // It shows only at times (a transfer's): the frame is sized without it.
  virtual bool footerComesAndGoes() const { return false; }
  // The footer's pieces at their widest, in the order they stand, whether
  // it shows or not: its room is kept from them.
  virtual std::vector<FooterPiece> footerPieces() const { return {}; }
  virtual void onRenderFooter() {}
  // During onRenderFooter: the cursor at the place of the piece `index` (of
  // footerPieces); its place.
  FooterPlace footerPiece(std::size_t index);

 private:
  // Before Begin: the place, size, limits and scroll bars of this frame
  // (the bars as flags added to `flags`, returned); sets wrapAt_ and
  // whether this frame only measures the window (settling_). `footer`: its
  // footer shows this frame.
  int placeBeforeBegin(int flags, bool footer);
  // Right after Begin, plain window or popup: hidden while it settles;
  // where the GUI has it (noteShown).
  void noteBegun();
  // Where it wants to stand at that size: its place, else its slot, centred
  // or its position.
  WindowRect wantedPlace(const WindowArea& area, float width, float height) const;
  // Where a window that has no place yet first stands, at that size: off
  // the plain windows already open (popups: as wanted).
  WindowRect takeFirstPlace(const WindowArea& area, float width, float height) const;
  // The one place of every window and popup: its stored place; before it
  // has one, where it would first stand at that size (taken as it shows).
  WindowRect standingPlace(const WindowArea& area, float width, float height) const;
  // Before Begin: where the user dragged (or sized) it since the last frame
  // is its place now, collapsed or not; `whole`: its size showing all of it;
  // `least`: what always shows of it once open.
  void takeUserMove(const ImGuiWindow* w, bool keepsOwnSize, const WindowVec2& whole, const LeastShown& least,
                    const WindowArea& area);
  // Before Begin, after takeUserMove: a window collapsed since the last
  // frame keeps its title bar where it showed (its place's corner moves
  // there), so that its arrow stays under the pointer.
  void keepCollapsedTitleBar(const ImGuiWindow* w);
  // Before anything else: the language of this frame. True where a window
  // that keeps its own size, not sized by the user, comes to a language it
  // has not shown in: it measures that size again, as it first did (in one
  // it has shown in, it takes the own size it had there).
  bool noteLanguage(bool keepsOwnSize);
  // After Begin: where the GUI has it; the place, the first time it shows.
  void noteShown(const ImGuiWindow* w);
  // Where it shows from the next Begin on: at r's corner where it `moves`,
  // at r's size where it `sizes` (else where and as the GUI has it).
  static void showAt(const WindowRect& r, bool moves, bool sizes);
  static void limitNextToFreeArea(const WindowArea& area);
  // After content: notes how wide its controls are and makes room for its prose.
  void measureControls();
  // Its content (and footer) as an auto-sizing window lays it out.
  void renderContent(const std::function<void()>& draw);
  // Its content, measured for the next placement.
  void renderMeasuredContent();
  // A window with a footer, after Begin: its view, then its footer.
  void renderViewAndFooter(bool footer);

  WindowSlot slot_ = WindowSlot::None;
  WindowRect shownAt_;         // where the GUI had it after Begin last frame: elsewhere now, the user moved or sized it
  bool collapsed_ = false;     // collapsed as last placed
  FooterRows footerRows_;      // this frame's footer, laid out before the window begins
  float footerRoom_ = 0;       // its height, kept whether it shows or not
  WindowVec2 footerOrigin_;    // where its pieces' places start, in the footer
  std::string language_;       // this frame's
  // A window that keeps its own size: until the user sizes it, that size is
  // the one its content gave it as it first showed, in each language.
  std::map<std::string, WindowVec2> ownSizes_;
  bool sizedByUser_ = false;
  int measuring_ = 0;          // appeared: frames it may still stay hidden while its size settles
  bool settling_ = false;      // this frame only measures it: hidden
  ScrollBars bars_;            // as last placed: its view's
  float room_ = 1;             // the width its content is laid out for (layoutRoom), taken with its place
  float wrapAt_ = 1;           // this frame's
  float controlsWidth_ = 0;    // its content but prose, as the last frame laid it out
  float proseRight_ = 0;       // screen x the prose of this frame takes room to
  float reservedRight_ = 0;    // this frame's content, for the next placement
  bool bringForward_ = false;  // made visible: in front at its next render
  std::string id_;
  bool detaching_ = false;
  std::weak_ptr<i18n::Translator> translator_;
};

// Shared render of the popups (the menus): openRequested opens the popup
// at the mouse at the next render, every time, wherever it stood before; the
// popup closes on a click outside, Escape or an item chosen.
class UIPopupWindow : public UIWindow {
 public:
  void render() override;
  bool openRequested = false;
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

#pragma once
// Our binding of Dear ImGui 1.86 to Irrlicht 1.8: one GUI context per engine
// device, fed with the engine's input events through CIMGUIEventReceiver and
// drawn through the engine's video driver.
//
// Frame protocol (UI thread only): startGUI() after the engine's beginScene,
// ImGui calls, drawAll() before the engine's endScene.

#include <memory>

#include "gui/imgui_binding/FontAtlasBake.h"
#include "gui/imgui_binding/SwapGuard.h"

namespace irr {
class IrrlichtDevice;
namespace video {
class ITexture;
}
}  // namespace irr

namespace irrimgui {

class CIMGUIEventReceiver;

// A texture the GUI can draw (ImGui::Image takes it as its ImTextureID). It
// points at an engine texture and holds no engine reference: the owner keeps
// the engine texture alive and re-points the GUI texture when it replaces it.
// The font atlas is a GL texture of the binding's own (glTexture, not 0).
struct IGUITexture {
  irr::video::ITexture* engineTexture = nullptr;
  unsigned glTexture = 0;
};

struct SIMGUISettings {
  bool guiDrawsMouseCursor = false;  // false: the system cursor stays the pointer
  bool systemCursorVisible = true;
};

class IIMGUIHandle {
 public:
  virtual ~IIMGUIHandle() = default;

  virtual void startGUI() = 0;
  virtual void drawAll() = 0;

  // Builds the font atlas from the fonts added to ImGui::GetIO().Fonts and
  // uploads it whole. False when no texture could be made.
  virtual bool compileFonts() = 0;
  // Starts replacing the GUI's atlas by a built one: its texture is made now
  // and filled a band of rows at each continueFontAtlasReplace(), while the
  // current atlas keeps drawing. False, and nothing changed, when its
  // texture cannot be made (larger than the GPU holds).
  virtual bool replaceFontAtlas(FontAtlasPtr atlas) = 0;
  // Makes the texture for an atlas of that size ahead of replaceFontAtlas:
  // on a software renderer, memory for a large texture costs tens of
  // milliseconds, better spent while the program starts than in a frame.
  // False when it cannot be made (replaceFontAtlas then tries again).
  virtual bool prepareFontAtlasTexture(int width, int height) = 0;
  // Between frames: sends the next band of the atlas being replaced; once
  // it is all in, makes it the GUI's (the old one is freed with its texture)
  // and returns true, that once.
  virtual bool continueFontAtlasReplace() = 0;
  // The largest font atlas side the GPU takes.
  virtual int maxFontAtlasSide() const = 0;

  virtual IGUITexture* createTexture(irr::video::ITexture* texture) = 0;
  virtual void updateTexture(IGUITexture* guiTexture, irr::video::ITexture* texture) = 0;
  virtual void deleteTexture(IGUITexture* guiTexture) = 0;

  virtual void setSettings(const SIMGUISettings& settings) = 0;
  virtual SIMGUISettings getSettings() const = 0;

  // Whether the GUI takes the mouse / keyboard (as of the last frame).
  virtual bool wantsMouse() const = 0;
  virtual bool wantsKeyboard() const = 0;
  // Whether a mouse event at (x, y) is the GUI's, from the windows drawn in
  // the last frame: over one that takes mouse input, or any place while a
  // popup is open (a click outside closes it). Unlike wantsMouse(), this
  // does not lag a frame behind a pointer that has just moved.
  virtual bool windowAt(float x, float y) const = 0;
  // The swap rule (SwapGuard.h): the frame just drawn reached the screen
  // at `shownAt`; a press at (x, y) made at `pressedAt` (seconds of the
  // steady clock both) is judged before the input queue gets it.
  virtual void frameShown(double /*shownAt*/) {}
  virtual PressVerdict judgePress(float /*x*/, float /*y*/, double /*pressedAt*/) { return {}; }
  // The rule itself; null where none runs.
  virtual const SwapGuard* swapGuard() const { return nullptr; }
};

// Creates the Dear ImGui context for the device and makes it current. Null
// when there is no device or video driver.
std::unique_ptr<IIMGUIHandle> createIMGUI(irr::IrrlichtDevice* device,
                                          CIMGUIEventReceiver* receiver);

}  // namespace irrimgui

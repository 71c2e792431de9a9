#pragma once
// The front end over Irrlicht (OpenGL driver) and Dear ImGui (our binding).
// One instance per process; everything runs on the UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <IEventReceiver.h>

#include "gui/frontend/SceneBase.h"
#include "gui/frontend/TestHooks.h"
#include "gui/frontend/VisualFrontEnd.h"
#include "gui/frontend/X11PressTimes.h"
#include "gui/frontend/X11Window.h"
#include "gui/imgui_binding/SwapGuard.h"
#include "gui/objects/Object3DManager.h"

struct ImFont;

namespace irr {
class IrrlichtDevice;
namespace video {
class IVideoDriver;
}
namespace scene {
class ICameraSceneNode;
class ILightSceneNode;
}  // namespace scene
namespace gui {
class IGUIButton;
class IGUIElement;
class IGUIImage;
}  // namespace gui
}  // namespace irr

namespace irrimgui {
class IIMGUIHandle;
class CIMGUIEventReceiver;
class FontAtlasBake;
}  // namespace irrimgui

namespace norg::robot_platforms::tarnwell::gui::obj {
class RootObject3DContainer;
}
namespace norg::gui::detail::irrhelper {
class IrrSceneNodeAnimatorForCamera;
}

namespace qz::varnelcore::tools::remote {
struct AppOptions;
}

namespace qz::varnelcore::tools::remote::gui {

class IrrVisualFrontEndImpl final : public VisualFrontEnd,
                                    public irr::IEventReceiver,
                                    public norg::robot_platforms::tarnwell::gui::obj::Object3DManager {
 public:
  // Makes the scene for a client; the main scene's factory by default.
  using SceneFactory = std::function<std::shared_ptr<SceneBase>(const std::shared_ptr<RemoteClient>&,
                                                                IrrVisualFrontEndImpl&)>;

  explicit IrrVisualFrontEndImpl(AppOptions* options);
  ~IrrVisualFrontEndImpl() override;

  bool init(int width, int height, bool fullscreen) override;
  void shutdown() override;
  bool attachClient(const std::shared_ptr<RemoteClient>& client) override;
  bool runFrame() override;

  bool OnEvent(const irr::SEvent& event) override;
  irr::scene::ISceneManager* getSceneManager() override;

  // What the scene reads (null before init / after shutdown).
  irr::IrrlichtDevice* device() const { return device_; }
  irr::video::IVideoDriver* driver() const { return driver_; }
  irr::scene::ICameraSceneNode* camera() const { return camera_; }
  norg::robot_platforms::tarnwell::gui::obj::RootObject3DContainer* root() const { return root_.get(); }
  irrimgui::IIMGUIHandle* guiHandle() const { return gui_.get(); }
  norg::gui::detail::irrhelper::IrrSceneNodeAnimatorForCamera* animator() const { return animator_; }
  AppOptions* options() const { return options_; }
  const Viewport& viewport() const { return viewport_; }
  std::uint32_t clearColor() const { return clearColor_; }
  void setClearColor(std::uint32_t argb) { clearColor_ = argb; }
  std::uint32_t mouseButtons() const { return mouseButtons_; }
  // Buttons whose press went to the scene: their release goes there too,
  // wherever it happens (bit 0 left, 1 right, 2 middle).
  std::uint32_t sceneButtons() const { return sceneButtons_; }
  float displayScale() const { return displayScale_; }
  // Toasts keep this distance from the right edge (the scene's toolbars).
  void setToastInset(float rightInset) { toastRightInset_ = rightInset; }
  // Where the pointer is now and whether the window is in front, asked of the
  // window system (the engine's last mouse event may be long past).
  X11Pointer pointerNow() const;
  // Asks the window manager for a minimum window size (ignored in full screen).
  void setMinimumWindowSize(int width, int height);
  int minimumWidth() const { return minimumWidth_; }
  int minimumHeight() const { return minimumHeight_; }
  bool quitRequested() const { return quitRequested_; }
  ImFont* mainFont() const { return mainFont_; }
  bool iconsMerged() const { return iconsMerged_; }
  // Whether the GUI draws with the main font's full glyph ranges yet: the
  // first frames draw with Latin and the translated texts' characters while
  // the full atlas is baked off the UI thread and sent to the GPU.
  bool fullGlyphs() const { return fullGlyphs_; }
  // Latin glyphs only and no full atlas ever: the program as it would start
  // without CJK glyphs, for comparing start-up times. Set before init.
  void setLatinOnlyFonts(bool latinOnly) { latinOnlyFonts_ = latinOnly; }
  irr::gui::IGUIButton* exitButton() const { return exitButton_; }
  irr::gui::IGUIImage* logo() const { return logo_; }
  const std::shared_ptr<SceneBase>& scene() const { return scene_; }

  void setSceneFactory(SceneFactory factory) { sceneFactory_ = std::move(factory); }
  // New hooks take a new screenshot when they name one.
  void setTestHooks(TestHooks hooks) {
    hooks_ = std::move(hooks);
    screenshotWritten_.reset();
  }
  // The hooks' screenshot: none until it was taken, then whether its file was
  // written (a test reads the file only then, and only when true).
  std::optional<bool> screenshotWritten() const { return screenshotWritten_; }

 private:
  bool createDevice(int width, int height, bool fullscreen);
  void setupLanguage();
  void setupLightsAndCamera();
  void setupCornerWidgets();
  bool setupGui();
  void setupFonts(float scale);
  void adoptBakedFonts();
  void prepareAtlasTexture();
  void layoutCorners();
  void dispatchMouseEvent(const irr::SEvent& event);
  bool routeCapturedMouseEvent(const irr::SEvent& event);
  // `beneath`: a press the GUI refused that goes to what lies beneath it.
  bool routeGuiMouseEvent(const irr::SEvent& event, bool beneath);
  // The swap rule's verdict on a press as the engine hands it on, at the
  // time the user made it (taken: any other event).
  irrimgui::PressVerdict judgePress(const irr::SEvent& event);
  void pointerLeftEngineGui(const irr::SEvent& event);
  // The engine hears nothing when the pointer leaves the window: as it
  // goes (with no button held), the engine's GUI and Dear ImGui are told
  // it is gone, so no hover or tooltip stays behind.
  void notePointerPresence(const X11Pointer& pointer);
  void setWindowIcon();
  void releaseScene();
  void runTestHooksBeforeEndScene();

  AppOptions* options_;
  Viewport viewport_;
  irr::IrrlichtDevice* device_ = nullptr;
  irr::video::IVideoDriver* driver_ = nullptr;
  irr::scene::ILightSceneNode* firstLight_ = nullptr;
  irr::scene::ICameraSceneNode* camera_ = nullptr;
  norg::gui::detail::irrhelper::IrrSceneNodeAnimatorForCamera* animator_ = nullptr;  // one engine reference
  std::shared_ptr<norg::robot_platforms::tarnwell::gui::obj::RootObject3DContainer> root_;
  std::shared_ptr<SceneBase> scene_;
  irr::gui::IGUIImage* logo_ = nullptr;
  irr::gui::IGUIButton* exitButton_ = nullptr;
  std::uint32_t mouseButtons_ = 0;  // bit 0 left held, bit 1 right held (pressed in the scene)
  std::uint32_t sceneButtons_ = 0;  // see sceneButtons()
  std::uint32_t guiButtons_ = 0;    // pressed over a GUI window and still held (same bits)
  std::uint32_t beneathButtons_ = 0;  // refused by the GUI, pressed beneath it and still held
  X11PressTimes pressTimes_;
  bool pointerAway_ = false;        // the GUIs were told the pointer left the window
  float displayScale_ = 1.0f;
  float toastRightInset_ = 20.0f;
  int minimumWidth_ = 0, minimumHeight_ = 0;
  bool fullscreen_ = false;
  std::uint32_t clearColor_ = 0xFF7F7F7F;
  bool quitRequested_ = false;
  std::vector<irr::gui::IGUIElement*> hitList_;
  std::unique_ptr<irrimgui::IIMGUIHandle> gui_;
  std::unique_ptr<irrimgui::CIMGUIEventReceiver> guiReceiver_;
  ImFont* mainFont_ = nullptr;
  bool iconsMerged_ = false;
  bool fullGlyphs_ = false;
  ImFont* pendingMainFont_ = nullptr;  // of the full atlas while it is sent to the GPU
  bool pendingIconsMerged_ = false;
  bool atlasTexturePrepared_ = false;  // its texture made ahead, once its size was known
  bool latinOnlyFonts_ = false;
  std::vector<unsigned short> startGlyphRanges_;  // the first atlas keeps a pointer to them
  std::unique_ptr<irrimgui::FontAtlasBake> fontBake_;  // after gui_: joined before the context goes
  SceneFactory sceneFactory_;
  TestHooks hooks_;
  std::int64_t initTimeNs_ = 0;
  std::optional<bool> screenshotWritten_;
};

}  // namespace qz::varnelcore::tools::remote::gui

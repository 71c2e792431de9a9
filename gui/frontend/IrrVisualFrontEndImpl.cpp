#include "gui/frontend/IrrVisualFrontEndImpl.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>

#include <imgui.h>
#include "gui/irr/Irrlicht.h"

#include "gui/animator/IrrSceneNodeAnimatorForCamera.h"
#include "gui/frontend/BackBufferScreenshot.h"
#include "gui/frontend/DefaultScene.h"
#include "gui/frontend/FramePacing.h"
#include "gui/frontend/X11Window.h"
#include "gui/imgui_binding/EventReceiver.h"
#include "gui/imgui_binding/FontAtlas.h"
#include "gui/imgui_binding/FontAtlasBake.h"
#include "gui/imgui_binding/FontAtlasCache.h"
#include "gui/imgui_binding/IMGUIHandle.h"
#include "gui/objects/GuiHitTest.h"
#include "gui/objects/Object3DContainer.h"
#include "gui/toast/Toast.h"
#include "i18n/Translator.h"
#include "platform/Environment.h"
#include "platform/SoftwareRenderer.h"
#include "platform/UserLanguages.h"
#include "remote/app/AppOptions.h"

namespace qz::varnelcore::tools::remote::gui {

namespace {

constexpr const char* kVersionText = "1.2.0-rc2";
constexpr const char* kLogoImage = "media/img/corvane.png";
constexpr const char* kExitImage = "media/img/btn/btn.exit.png";
constexpr const char* kMainFont = "media/fonts/wqy-microhei-lite.ttc";
constexpr const char* kIconFont = "media/fonts/fa-solid-900.ttf";
constexpr const char* kWindowIcon = "media/img/icon48.png";
constexpr int kWindowIconSide = 48;
constexpr int kExitButtonSize = 46;

// Mouse buttons as bits: 1 left, 2 right, 4 middle (the engine's button-state bits).
constexpr std::uint32_t kLeft = irr::EMBSM_LEFT, kRight = irr::EMBSM_RIGHT, kMiddle = irr::EMBSM_MIDDLE;

// The button an event presses (pressed true) or releases, 0 for other events.
std::uint32_t buttonOf(irr::EMOUSE_INPUT_EVENT kind, bool& pressed) {
  pressed = kind == irr::EMIE_LMOUSE_PRESSED_DOWN || kind == irr::EMIE_RMOUSE_PRESSED_DOWN ||
            kind == irr::EMIE_MMOUSE_PRESSED_DOWN;
  switch (kind) {
    case irr::EMIE_LMOUSE_PRESSED_DOWN:
    case irr::EMIE_LMOUSE_LEFT_UP: return kLeft;
    case irr::EMIE_RMOUSE_PRESSED_DOWN:
    case irr::EMIE_RMOUSE_LEFT_UP: return kRight;
    case irr::EMIE_MMOUSE_PRESSED_DOWN:
    case irr::EMIE_MMOUSE_LEFT_UP: return kMiddle;
    default: return 0;
  }
}

// The buttons held after the event: the engine's button states, with the
// event's own press or release applied (the states of some platforms lag).
std::uint32_t heldAfter(const irr::SEvent& event) {
  std::uint32_t held = event.MouseInput.ButtonStates & (kLeft | kRight | kMiddle);
  bool pressed = false;
  if (const std::uint32_t b = buttonOf(event.MouseInput.Event, pressed)) held = pressed ? held | b : held & ~b;
  return held;
}

// The scene's button bits: bit 0 left, bit 1 right; the middle button holds both.
std::uint32_t sceneBits(std::uint32_t held) {
  std::uint32_t bits = 0;
  if (held & kLeft) bits |= 1u;
  if (held & kRight) bits |= 2u;
  if (held & kMiddle) bits |= 3u;
  return bits;
}

irr::SEvent releaseEvent(const irr::SEvent& from, std::uint32_t button, std::uint32_t held) {
  irr::SEvent e = from;
  e.MouseInput.Event = button == kLeft    ? irr::EMIE_LMOUSE_LEFT_UP
                       : button == kRight ? irr::EMIE_RMOUSE_LEFT_UP
                                          : irr::EMIE_MMOUSE_LEFT_UP;
  e.MouseInput.ButtonStates = held;
  return e;
}

struct DriverCandidate {
  irr::video::E_DRIVER_TYPE type;
  const char* name;
};

// Every text of every loaded catalogue, for the glyphs of the first atlas.
std::string translatedTexts() {
  std::string text;
  const auto translator = i18n::translator();
  if (!translator) return text;
  for (const std::string& locale : translator->supportedLocales())
    for (const std::string& ns : translator->namespaces(locale))
      if (const auto* catalogue = translator->catalogue(locale, ns))
        for (const auto& entry : *catalogue) text += entry.second;
  return text;
}

Viewport toViewport(const irr::core::rect<irr::s32>& r) {
  return Viewport{r.UpperLeftCorner.X, r.UpperLeftCorner.Y, r.LowerRightCorner.X, r.LowerRightCorner.Y};
}

}  // namespace

IrrVisualFrontEndImpl::IrrVisualFrontEndImpl(AppOptions* options)
    : options_(options), guiReceiver_(std::make_unique<irrimgui::CIMGUIEventReceiver>()),
      sceneFactory_(&makeDefaultScene), hooks_(TestHooks::fromEnvironment()) {}

IrrVisualFrontEndImpl::~IrrVisualFrontEndImpl() {
  if (device_) shutdown();
}

void IrrVisualFrontEndImpl::setupLanguage() {
  auto translator = i18n::translator();
  if (!translator) return;
  translator->setDetectedLocale(translator->bestLocale(platform::queryUserLanguages()));
  if (!options_ || options_->localeAutoDetect)
    translator->setLocale(translator->detectedLocale());
  else
    translator->setLocale(options_->locale);
}

bool IrrVisualFrontEndImpl::createDevice(int width, int height, bool fullscreen) {
  static const DriverCandidate kCandidates[] = {{irr::video::EDT_OPENGL, "OpenGL"}};
  // Before the driver is loaded: the software renderer's own threads can
  // corrupt the heap (see SoftwareRenderer.h).
  platform::keepSoftwareRasterizerOnTheCallingThread();
  for (const auto& candidate : kCandidates) {
    std::printf("Creating 3D engine using %s ...", candidate.name);
    std::fflush(stdout);
    irr::SIrrlichtCreationParameters params;
    params.DriverType = candidate.type;
    params.WindowSize = irr::core::dimension2du(static_cast<irr::u32>(width), static_cast<irr::u32>(height));
    params.Bits = 32;
    params.Fullscreen = fullscreen;
    params.Stencilbuffer = false;
    params.Vsync = false;
    params.EventReceiver = this;
    device_ = irr::createDeviceEx(params);
    if (device_) {
      std::printf(" OK.\n");
      break;
    }
    std::printf(" failed.\n");
  }
  if (!device_) {
    std::fputs("Cannot create 3d driver.\n", stderr);
    return false;
  }
  char caption[256];
  std::snprintf(caption, sizeof(caption), "VarnelCore Remote Visualizer - %s (SDK: %s)", kVersionText,
                kVersionText);
  std::wstring wide;
  for (const char* c = caption; *c; ++c) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  device_->setWindowCaption(wide.c_str());
  if (!fullscreen) device_->setResizable(true);
  fullscreen_ = fullscreen;
  setWindowIcon();
  return true;
}

void IrrVisualFrontEndImpl::setWindowIcon() {
  // A missing file leaves the desktop's default icon.
  const IconImage icon = loadIconImage(kWindowIcon, kWindowIconSide);
  const auto& x11 = device_->getVideoDriver()->getExposedVideoData().OpenGLLinux;
  if (!icon.argb.empty()) setX11WindowIcon(x11.X11Display, x11.X11Window, icon);
}

void IrrVisualFrontEndImpl::setMinimumWindowSize(int width, int height) {
  if (!driver_ || fullscreen_ || (width == minimumWidth_ && height == minimumHeight_)) return;
  const auto& x11 = driver_->getExposedVideoData().OpenGLLinux;
  if (setX11MinimumSize(x11.X11Display, x11.X11Window, width, height)) {
    minimumWidth_ = width;
    minimumHeight_ = height;
  }
}

X11Pointer IrrVisualFrontEndImpl::pointerNow() const {
  if (!driver_) return {};
  const auto& x11 = driver_->getExposedVideoData().OpenGLLinux;
  return queryX11Pointer(x11.X11Display, x11.X11Window, viewport_.width(), viewport_.height());
}

void IrrVisualFrontEndImpl::setupLightsAndCamera() {
  using irr::core::vector3df;
  using irr::video::SColorf;
  auto* smgr = device_->getSceneManager();
  const float radius = 200000.0f;
  firstLight_ = smgr->addLightSceneNode(nullptr, vector3df(0, 1000, 0), SColorf(0.1f, 0.1f, 0.1f, 1.0f), radius);
  smgr->addLightSceneNode(nullptr, vector3df(100000, 100000, 100000), SColorf(0.1f, 0.1f, 0.1f, 1.0f), radius);
  for (const vector3df& p : {vector3df(-100000, 100000, -100000), vector3df(100000, 100000, -100000),
                             vector3df(-100000, 100000, 100000)})
    smgr->addLightSceneNode(nullptr, p, SColorf(0.5f, 0.5f, 0.5f, 1.0f), radius);

  driver_ = device_->getVideoDriver();
  viewport_ = toViewport(driver_->getViewPort());

  camera_ = smgr->addCameraSceneNode(nullptr, vector3df(0, 0, 0), vector3df(0, 0, 0));
  camera_->setFOV(1.0472f);
  camera_->setFarValue(100000.0f);
  camera_->setNearValue(0.1f);

  // The orbit camera starts as a top view 10 m above the origin and pans in
  // the camera plane.
  animator_ = new norg::gui::detail::irrhelper::IrrSceneNodeAnimatorForCamera(
      camera_, device_->getCursorControl(), -200.0f, 100.0f, 1.0f, 70.0f);
  camera_->addAnimator(animator_);
  animator_->targetAngles.X = animator_->smoothedAngles.X = 90.0f;  // yaw
  animator_->targetAngles.Y = animator_->smoothedAngles.Y = 90.0f;  // pitch
  animator_->setDistance(10.0f, true);
  animator_->horizontalPan = false;
}

void IrrVisualFrontEndImpl::setupCornerWidgets() {
  auto* env = device_->getGUIEnvironment();
  // The logo and the exit button scale with the UI, as the toolbars do.
  const float scale = std::max(1.0f, displayScale_);
  auto scaled = [scale](double px) { return static_cast<int>(std::lround(px * scale)); };
  // A missing image leaves the element empty; the button still works.
  irr::video::ITexture* logoTexture = driver_->getTexture(kLogoImage);
  logo_ = env->addImage(logoTexture, irr::core::position2di(0, 0), true);
  if (logo_ && !logoTexture) logo_->setRelativePosition(irr::core::recti(0, 0, 0, 0));
  if (logo_ && logoTexture) {
    const irr::core::dimension2du size = logoTexture->getOriginalSize();
    logo_->setScaleImage(true);
    logo_->setRelativePosition(irr::core::recti(0, 0, scaled(size.Width), scaled(size.Height)));
  }
  const int exitSide = scaled(kExitButtonSize);
  exitButton_ = env->addButton(irr::core::recti(0, 0, exitSide, exitSide), nullptr, -1, nullptr, L"Exit");
  if (irr::video::ITexture* exitTexture = driver_->getTexture(kExitImage)) {
    exitButton_->setImage(exitTexture);
    exitButton_->setScaleImage(true);
  }
  exitButton_->setUseAlphaChannel(true);
  exitButton_->setDrawBorder(false);
  hitList_.push_back(exitButton_);
}

bool IrrVisualFrontEndImpl::setupGui() {
  gui_ = irrimgui::createIMGUI(device_, guiReceiver_.get());
  if (!gui_) {
    std::fputs("Cannot create IMGUI context.\n", stderr);
    return false;
  }
  gui_->setSettings(irrimgui::SIMGUISettings{false, true});

  setupFonts(displayScale_);

  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 5.0f;
  style.FrameRounding = 3.5f;
  style.PopupRounding = 3.5f;
  // A window or menu in front hides what stands behind it (the pose
  // overlay's text showed through them): their backgrounds, and a collapsed
  // window's title bar, are opaque in their own colours. The overlay and the
  // toasts set their own translucency.
  for (const ImGuiCol backing : {ImGuiCol_WindowBg, ImGuiCol_PopupBg, ImGuiCol_TitleBgCollapsed})
    style.Colors[backing].w = 1.0f;
  style.ScaleAllSizes(displayScale_);
  // PLOT CONTEXT: our plots draw with ImGui's draw lists and need no context
  // of their own.
  return true;
}

// Baking the ~21,000 CJK glyphs takes seconds, so the first frames draw with
// a small atlas baked here (Latin and every character of the translations,
// so the GUI's own texts draw right in any language from the first frame);
// the full atlas is read from the user's cache folder or baked, on a thread,
// sent to the GPU a band a frame and swapped in between two frames once all
// of it is there.
void IrrVisualFrontEndImpl::setupFonts(float scale) {
  const irrimgui::FontFiles files{kMainFont, kIconFont, guiFontPixels(scale)};
  startGlyphRanges_ = irrimgui::startGlyphRanges(latinOnlyFonts_ ? std::string() : translatedTexts());
  const irrimgui::LoadedFonts fonts = irrimgui::addFonts(*ImGui::GetIO().Fonts, files, startGlyphRanges_.data());
  mainFont_ = fonts.main;
  iconsMerged_ = fonts.iconsMerged;
  if (!mainFont_) std::fprintf(stderr, "GUI font %s not loaded; using the built-in font.\n", kMainFont);
  if (!gui_->compileFonts()) std::fputs("GUI font atlas could not be uploaded.\n", stderr);
  if (mainFont_ && !latinOnlyFonts_) {
    fontBake_ = std::make_unique<irrimgui::FontAtlasBake>(files, irrimgui::fontAtlasCacheFolder(),
                                                          gui_->maxFontAtlasSide());
    prepareAtlasTexture();  // with a cached atlas: now, not in a frame
  }
}

void IrrVisualFrontEndImpl::prepareAtlasTexture() {
  if (atlasTexturePrepared_ || !fontBake_) return;
  if (const unsigned long long size = fontBake_->atlasSize()) {
    atlasTexturePrepared_ = true;
    gui_->prepareFontAtlasTexture(irrimgui::atlasWidthOf(size), irrimgui::atlasHeightOf(size));
  }
}

void IrrVisualFrontEndImpl::adoptBakedFonts() {
  if (pendingMainFont_) {
    if (!gui_->continueFontAtlasReplace()) return;
    mainFont_ = std::exchange(pendingMainFont_, nullptr);
    iconsMerged_ = pendingIconsMerged_;
    fullGlyphs_ = true;
    return;
  }
  if (!fontBake_) return;
  prepareAtlasTexture();  // once a bake has packed its glyphs
  if (!fontBake_->ready()) return;
  irrimgui::BakedFonts baked = fontBake_->take();
  fontBake_.reset();
  if (baked.build.status == irrimgui::AtlasBuildStatus::TooLarge) {
    std::fprintf(stderr,
                 "GUI font atlas with the CJK glyphs would be %d x %d pixels, more than this GPU's limit of %d; "
                 "the start atlas stays and other CJK characters are drawn as '?'.\n",
                 baked.build.width, baked.build.height, gui_->maxFontAtlasSide());
    return;
  }
  // Without the main font (its file went away meanwhile) the first atlas stays.
  if (!baked.fonts.main) {
    std::fputs("GUI font atlas with the CJK glyphs could not be made; the start atlas stays.\n", stderr);
    return;
  }
  ImFont* main = baked.fonts.main;
  if (!gui_->replaceFontAtlas(std::move(baked.atlas))) {
    std::fputs("GUI font atlas with the CJK glyphs could not be uploaded; they are drawn as '?'.\n", stderr);
    return;
  }
  pendingMainFont_ = main;
  pendingIconsMerged_ = baked.fonts.iconsMerged;
}

bool IrrVisualFrontEndImpl::init(int width, int height, bool fullscreen) {
  setupLanguage();
  if (!createDevice(width, height, fullscreen)) return false;
  setupLightsAndCamera();
  root_ = std::make_shared<norg::robot_platforms::tarnwell::gui::obj::RootObject3DContainer>(this);
  displayScale_ = platform::displayDpiScale();  // asks the X server: once
  setupCornerWidgets();
  if (!setupGui()) return false;
  layoutCorners();
  initTimeNs_ = steadyClockNs();
  return true;
}

void IrrVisualFrontEndImpl::layoutCorners() {
  if (logo_) {
    const irr::core::recti r = logo_->getRelativePosition();
    const int x = viewport_.width() - r.getWidth() - 5;
    logo_->setRelativePosition(irr::core::position2di(x, 5));
  }
  if (exitButton_) {
    const int h = exitButton_->getRelativePosition().getHeight();
    exitButton_->setRelativePosition(irr::core::position2di(0, viewport_.height() - h));
  }
  if (scene_) scene_->onViewportResize(viewport_);
}

bool IrrVisualFrontEndImpl::attachClient(const std::shared_ptr<RemoteClient>& client) {
  if (animator_) animator_->inputEnabled = true;
  auto scene = sceneFactory_ ? sceneFactory_(client, *this) : nullptr;
  releaseScene();
  scene_ = std::move(scene);
  if (scene_) {
    scene_->init();
    scene_->onViewportResize(viewport_);
  }
  return true;
}

void IrrVisualFrontEndImpl::releaseScene() {
  if (!scene_) return;
  scene_->deinit();
  scene_.reset();
}

bool IrrVisualFrontEndImpl::runFrame() {
  if (!device_) return false;
  // The presses the engine is about to read, with the times the user made them.
  pressTimes_.noteQueued(driver_ ? driver_->getExposedVideoData().OpenGLLinux.X11Display : nullptr,
                         steadyClockSeconds());
  if (!device_->run() || quitRequested_) return false;
  const std::int64_t start = steadyClockNs();
  if (hooks_.exitAfterMs && (start - initTimeNs_) / 1000000 >= *hooks_.exitAfterMs) return false;

  const Viewport current = toViewport(driver_->getViewPort());
  if (!(current == viewport_)) {
    viewport_ = current;
    if (camera_ && viewport_.height() > 0)
      camera_->setAspectRatio(static_cast<float>(viewport_.width()) / static_cast<float>(viewport_.height()));
    layoutCorners();
  }
  // The first light follows last frame's camera target horizontally.
  if (firstLight_ && animator_) {
    const irr::core::vector3df target = animator_->lastTarget;
    const irr::core::vector3df p = firstLight_->getPosition();
    firstLight_->setPosition(irr::core::vector3df(target.X, p.Y, target.Z));
  }

  if (scene_) scene_->update(viewport_);

  const X11Pointer pointer = pointerNow();
  notePointerPresence(pointer);
  adoptBakedFonts();
  driver_->beginScene(true, true, irr::video::SColor(clearColor_));
  gui_->startGUI();
  if (mainFont_) ImGui::PushFont(mainFont_);
  if (scene_) scene_->renderUI(viewport_);
  device_->getSceneManager()->drawAll();
  device_->getGUIEnvironment()->drawAll();

  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.1f, 0.1f, 0.1f, 0.5f));
  // The toasts hold only under a pointer that is there, over this window in front.
  std::optional<norg::robot_platforms::tarnwell::gui::ToastPointer> toastPointer;
  if (pointer.over && pointer.inFront) toastPointer = {static_cast<float>(pointer.x), static_cast<float>(pointer.y)};
  norg::robot_platforms::tarnwell::gui::renderToasts(toastRightInset_, toastPointer);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();

  if (mainFont_) ImGui::PopFont();
  gui_->drawAll();
  runTestHooksBeforeEndScene();
  driver_->endScene();
  gui_->frameShown(steadyClockSeconds());

  const std::int64_t sleepMs = frameSleepMs(steadyClockNs() - start);
  if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  return true;
}

void IrrVisualFrontEndImpl::runTestHooksBeforeEndScene() {
  if (screenshotWritten_ || hooks_.screenshotPath.empty()) return;
  if ((steadyClockNs() - initTimeNs_) / 1000000 < hooks_.screenshotAfterMs) return;
  const auto size = driver_->getScreenSize();
  screenshotWritten_ =
      writeBackBufferPng(hooks_.screenshotPath, static_cast<int>(size.Width), static_cast<int>(size.Height));
  if (*screenshotWritten_)
    std::printf("Screenshot written to %s\n", hooks_.screenshotPath.c_str());
  else
    std::fprintf(stderr, "Screenshot to %s failed.\n", hooks_.screenshotPath.c_str());
  std::fflush(stdout);
}

bool IrrVisualFrontEndImpl::OnEvent(const irr::SEvent& event) {
  const irrimgui::PressVerdict verdict = judgePress(event);
  guiReceiver_->OnEvent(event, verdict.taken);
  if (event.EventType == irr::EET_MOUSE_INPUT_EVENT) {
    if (routeCapturedMouseEvent(event) || routeGuiMouseEvent(event, verdict.beneath)) return true;
  } else if (event.EventType == irr::EET_KEY_INPUT_EVENT) {
    if (gui_ && (gui_->wantsMouse() || gui_->wantsKeyboard())) return true;
  }
  if (event.EventType == irr::EET_MOUSE_INPUT_EVENT &&
      norg::robot_platforms::tarnwell::gui::obj::hitTestGuiElements(hitList_, event))
    return false;  // the engine's own button takes it
  if (scene_ && scene_->onEvent(event)) return false;

  switch (event.EventType) {
    case irr::EET_GUI_EVENT:
      if (event.GUIEvent.EventType == irr::gui::EGET_BUTTON_CLICKED && exitButton_ &&
          event.GUIEvent.Caller == exitButton_)
        quitRequested_ = true;
      else if (scene_)
        scene_->onGUIEvent(event);
      break;
    case irr::EET_MOUSE_INPUT_EVENT: dispatchMouseEvent(event); break;
    case irr::EET_KEY_INPUT_EVENT:
      if (scene_)
        scene_->onKeyInput(static_cast<int>(event.KeyInput.Key), event.KeyInput.PressedDown,
                           event.KeyInput.Shift, event.KeyInput.Control);
      break;
    default: break;
  }
  return false;
}

irrimgui::PressVerdict IrrVisualFrontEndImpl::judgePress(const irr::SEvent& event) {
  if (event.EventType != irr::EET_MOUSE_INPUT_EVENT || !gui_) return {};
  bool pressed = false;
  const std::uint32_t b = buttonOf(event.MouseInput.Event, pressed);
  if (!b || !pressed) return {};
  const unsigned int xButton = b == kLeft ? 1 : b == kMiddle ? 2 : 3;
  const double madeAt = pressTimes_.take(xButton, steadyClockSeconds());
  return gui_->judgePress(static_cast<float>(event.MouseInput.X), static_cast<float>(event.MouseInput.Y), madeAt);
}

// A press that began in the scene (a camera drag) ends in the scene: while
// such a button is held, every mouse event goes to the camera animator and to
// the scene, even over a GUI window, a toolbar button or the exit button,
// which would otherwise swallow the release and leave the camera dragging.
// The held buttons come from the event itself, so a release the window never
// saw (outside the window) still ends the drag at the next event.
bool IrrVisualFrontEndImpl::routeCapturedMouseEvent(const irr::SEvent& event) {
  if (!sceneButtons_) return false;
  const std::uint32_t held = heldAfter(event);
  const std::uint32_t ended = sceneButtons_ & ~held;
  sceneButtons_ &= held;
  bool pressed = false;
  const std::uint32_t own = buttonOf(event.MouseInput.Event, pressed);
  // Releases seen only through the button states are told as releases.
  for (std::uint32_t b : {kLeft, kRight, kMiddle}) {
    if (!(ended & b) || (own == b && !pressed)) continue;
    const irr::SEvent release = releaseEvent(event, b, held);
    if (animator_) animator_->OnEvent(release);
    dispatchMouseEvent(release);
  }
  if (animator_) animator_->OnEvent(event);
  dispatchMouseEvent(event);
  return true;
}

// A mouse event is the GUI's when it happens over one of the GUI's windows,
// hit-tested at the event's own position, or while a button pressed there is
// held. The GUI's "wants the mouse" flag would not do: it describes where the
// pointer was at the start of the last frame, so a press in the frame the
// pointer arrives on a window's title would also reach the camera, and a
// move onto a window would reach the engine's buttons below it.
//
// A press the GUI refused where the user aimed at what lies beneath the GUI
// (a window came over the 3D view under the resting pointer) goes there, as
// it would have had the window not come, and so does every mouse event
// until that button is let go.
bool IrrVisualFrontEndImpl::routeGuiMouseEvent(const irr::SEvent& event, bool beneath) {
  if (!gui_) return false;
  bool pressed = false;
  const std::uint32_t b = buttonOf(event.MouseInput.Event, pressed);
  if (beneath && b && pressed) beneathButtons_ |= b;
  const bool passes = beneathButtons_ != 0;  // its release, too
  beneathButtons_ &= heldAfter(event);
  if (passes) return false;
  const bool owned = guiButtons_ != 0;  // its release, too, is the GUI's
  const bool gui = owned || gui_->windowAt(static_cast<float>(event.MouseInput.X),
                                           static_cast<float>(event.MouseInput.Y));
  if (gui && b && pressed) guiButtons_ |= b;
  guiButtons_ &= heldAfter(event);
  if (gui && event.MouseInput.Event == irr::EMIE_MOUSE_MOVED) pointerLeftEngineGui(event);
  return gui;
}

// The GUI's windows lie over the engine's buttons: for them the pointer is
// over none of theirs, so the one it came from ends its hover and tooltip.
// Told as a move to a place outside the window.
void IrrVisualFrontEndImpl::pointerLeftEngineGui(const irr::SEvent& event) {
  if (!device_ || !device_->getGUIEnvironment()) return;
  irr::SEvent away = event;
  away.MouseInput.X = -1;
  away.MouseInput.Y = -1;
  device_->getGUIEnvironment()->postEventFromUser(away);
}

void IrrVisualFrontEndImpl::notePointerPresence(const X11Pointer& pointer) {
  if (pointer.over) {
    pointerAway_ = false;
    return;
  }
  // A drag that left the window keeps the pointer: its events still come.
  if (pointerAway_ || guiButtons_ || sceneButtons_ || !guiReceiver_) return;
  pointerAway_ = true;
  guiReceiver_->queue().mouseMove(-FLT_MAX, -FLT_MAX);  // Dear ImGui's "no pointer"
  irr::SEvent away{};
  away.EventType = irr::EET_MOUSE_INPUT_EVENT;
  away.MouseInput.Event = irr::EMIE_MOUSE_MOVED;
  pointerLeftEngineGui(away);
}

void IrrVisualFrontEndImpl::dispatchMouseEvent(const irr::SEvent& event) {
  // The scene's bits: buttons pressed in the scene and still held.
  bool pressed = false;
  if (const std::uint32_t b = buttonOf(event.MouseInput.Event, pressed); b && pressed) sceneButtons_ |= b;
  sceneButtons_ &= heldAfter(event);
  mouseButtons_ = sceneBits(sceneButtons_);
  if (!scene_) return;
  irr::core::position2di pos(event.MouseInput.X, event.MouseInput.Y);
  if (device_ && device_->getCursorControl()) pos = device_->getCursorControl()->getPosition();
  const int x = pos.X, y = pos.Y;
  switch (event.MouseInput.Event) {
    case irr::EMIE_LMOUSE_PRESSED_DOWN: scene_->onLeftButtonDown(x, y); break;
    case irr::EMIE_RMOUSE_PRESSED_DOWN: scene_->onRightButtonDown(x, y); break;
    case irr::EMIE_LMOUSE_LEFT_UP: scene_->onLeftButtonUp(x, y); break;
    case irr::EMIE_RMOUSE_LEFT_UP: scene_->onRightButtonUp(x, y); break;
    case irr::EMIE_MOUSE_MOVED: scene_->onMouseMove(x, y, mouseButtons_); break;
    case irr::EMIE_MOUSE_WHEEL: scene_->onMouseWheel(event.MouseInput.Wheel, mouseButtons_); break;
    case irr::EMIE_LMOUSE_DOUBLE_CLICK: scene_->onLeftDoubleClick(x, y); break;
    case irr::EMIE_RMOUSE_DOUBLE_CLICK: scene_->onRightDoubleClick(x, y); break;
    default: break;
  }
}

irr::scene::ISceneManager* IrrVisualFrontEndImpl::getSceneManager() {
  return device_ ? device_->getSceneManager() : nullptr;
}

void IrrVisualFrontEndImpl::shutdown() {
  // The user sees the window go at once: what the windows and the scene
  // still wait for as they go (a 2D map generation, a connect) is not theirs to see.
  if (driver_) {
    const auto& x11 = driver_->getExposedVideoData().OpenGLLinux;
    hideX11Window(x11.X11Display, x11.X11Window);
  }
  hitList_.clear();
  if (exitButton_) exitButton_->remove();
  if (logo_) logo_->remove();
  exitButton_ = nullptr;
  logo_ = nullptr;
  releaseScene();
  root_.reset();
  fontBake_.reset();  // stops the bake and waits for it (a band of glyphs at most)
  pendingMainFont_ = nullptr;
  gui_.reset();  // the GUI context and its font texture
  if (animator_) {
    // The animator and the camera hold each other; detach it so both go.
    if (camera_) camera_->removeAnimator(animator_);
    animator_->drop();
  }
  animator_ = nullptr;
  if (device_) {
    device_->closeDevice();
    device_->run();  // let the window close
    device_->drop();
  }
  device_ = nullptr;
  driver_ = nullptr;
  camera_ = nullptr;
  firstLight_ = nullptr;
  mainFont_ = nullptr;
}

}  // namespace qz::varnelcore::tools::remote::gui

/*
 * Runs the main view: it builds the 3D objects, windows and toolbars, and moves the data
 * provider's current state into them frame by frame. init makes the objects first, then the
 * windows and toolbars, and applies the tracking mode last. update takes over changed options,
 * then carries the pose, map cells, lidar scan and statistics to the objects and windows; renderUI
 * draws the windows and turns events into toasts. options_ is handed by pointer to windows and
 * objects, and its change stamp tells update when to reapply it. deinit undoes the registrations
 * of init and releases the toolbars and textures.
 */
#include "gui/scene/MainScene.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>

#include "gui/animator/IrrSceneNodeAnimatorForCamera.h"
#include "gui/client/RemoteClient.h"
#include "gui/frontend/DefaultScene.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "gui/irr/Irrlicht.h"
#include "gui/objects/Axis3DObjects.h"
#include "gui/objects/CameraPose3DObject.h"
#include "gui/objects/GuiHitTest.h"
#include "gui/objects/KeyFrameObject.h"
#include "gui/objects/LaserFrame3DObject.h"
#include "gui/objects/MapPointListObject.h"
#include "gui/objects/Object3DContainer.h"
#include "gui/objects/SLAMMap3DObject.h"
#include "gui/scene/MapTileRules.h"
#include "gui/scene/CommandLineConnect.h"
#include "gui/toast/Toast.h"
#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/CamPreviewWindow.h"
#include "gui/windows/ComapExporterWindow.h"
#include "gui/windows/DataDownloadWindow.h"
#include "gui/windows/CommandPopups.h"
#include "gui/windows/ConnectionSelectionWindow.h"
#include "gui/windows/DataFetchStatWindow.h"
#include "gui/windows/IMUPreviewWindow.h"
#include "gui/windows/InfoOverlayWindow.h"
#include "gui/windows/MapMgrWindow.h"
#include "gui/windows/RenderingSettingPopups.h"
#include "gui/windows/UIContainer.h"
#include "gui/windows/UIWindow.h"
#include "mapping/comap/LIDAR2DComapManager.h"
#include "norg/core/TimeMs.h"
#include "remote/app/AppOptions.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/controller/Controller.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"

namespace qz::varnelcore::tools::remote::gui {

namespace obj = norg::robot_platforms::tarnwell::gui::obj;
namespace ui = norg::robot_platforms::tarnwell::gui::ui;
using norg::robot_platforms::tarnwell::gui::IrrToolBar;

namespace {

constexpr double kRadToDeg = 180.0 / std::numbers::pi;
// Radians: about 60 degrees here and 120 for the wide view.
constexpr float kFieldOfView = 1.0472f;
constexpr float kWideFieldOfView = 2.0944f;
constexpr double kFlatHeight = 0.1;  // device pose and scan height in the 2D map display mode
// At display scale 1; the toolbars scale with the rest of the UI.
constexpr int kToolbarButton = 46;
constexpr int kUpperToolbarOffset = 50;
constexpr int kToastGap = 10;  // between the toasts and the toolbar columns
constexpr float kWindowGap = 4;  // between the windows' free area and the toolbar columns
constexpr const char* kSkinFont = "media/fonts/dinprolight_12.xml";
constexpr const char* kTrackingImages[3] = {"media/img/btn/btn.locate.free.png", "media/img/btn/btn.locate.png",
                                            "media/img/btn/btn.locate.headinglocked.png"};

DevicePose toPose(const double p[6]) { return DevicePose{p[0], p[1], p[2], p[3], p[4], p[5]}; }

// Scales below 1 count as 1: 46 pixels give 69 at scale 1.5 and stay 46 at 0.5.
int scaled(int px, float scale) { return static_cast<int>(std::lround(px * std::max(1.0f, scale))); }

ui::WindowRect rectOf(irr::gui::IGUIElement* e) {
  const irr::core::recti r = e->getAbsolutePosition();
  return {float(r.UpperLeftCorner.X), float(r.UpperLeftCorner.Y), float(r.LowerRightCorner.X),
          float(r.LowerRightCorner.Y)};
}

}  // namespace

// The raw pointer does not keep the client alive; a missing RemoteClient gives null.
VarnelRemoteClient* remoteClientOf(const std::shared_ptr<RemoteClient>& client) {
  return client ? client->getClient().get() : nullptr;
}

// The client is passed on as a copy, not moved: the order in which arguments are evaluated is not
// fixed, so a move could empty it before remoteClientOf reads it.
MainScene::MainScene(std::shared_ptr<RemoteClient> client, IrrVisualFrontEndImpl* frontEnd)
    : MainScene(client, frontEnd, remoteClientOf(client)) {}

MainScene::MainScene(std::shared_ptr<RemoteClient> client, IrrVisualFrontEndImpl* frontEnd,
                     VarnelRemoteClient* remote)
    : SceneBase(frontEnd), client_(std::move(client)) {
  // Without a remote client neither pointer is fetched, which is why the per-frame methods test
  // both before use.
  if (remote) {
    dataProvider_ = remote->getDataProvider();
    controller_ = remote->getController();
  }
  applyTheme(options_, "dark");
  options_.currentTheme = defaultTheme();
  RenderingOptions::markChanged(options_);
}

// Covers a scene destroyed without deinit. translator_ is a weak pointer, so a translator that is
// already gone, or was reset by deinit, needs no removal.
MainScene::~MainScene() {
  if (auto translator = translator_.lock()) translator->removeListener(this);
}

// Null for a mode outside 0 to 2 and for an image that did not load.
irr::video::ITexture* MainScene::trackingTexture(int mode) const {
  return mode >= 0 && mode < 3 ? trackingTextures_[static_cast<std::size_t>(mode)] : nullptr;
}

void MainScene::init() {
  const AppOptions* app = frontEnd_->options();
  // Has to come before applyTrackingMode, which writes both options back from the mode. Following
  // with a locked heading gives mode 2, following alone mode 1; a locked heading without following
  // leaves the mode as it was.
  if (app && app->autofollow) trackingMode_ = app->headingLocked ? 2 : 1;
  SceneBase::init();
  onInitScene();
  onInitUI();
  // After onInitUI, because it sets the image of the tracking button from the textures loaded
  // there.
  applyTrackingMode();
  if (auto translator = i18n::translator()) {
    translator->addListener(this);
    translator_ = translator;
  }
}

void MainScene::onInitScene() {
  frontEnd_->setClearColor(0xFFE0E0E0);
  obj::RootObject3DContainer* root = frontEnd_->root();
  // Without a root no 3D object is made, so the other methods test these members for null.
  if (!root) return;
  axis_ = std::make_shared<obj::Axis3DContainer>(frontEnd_);
  root->addChild(axis_);
  cameraPose_ = std::make_shared<obj::CameraPose3DObject>(frontEnd_, 0.1f);
  cameraPose_->setPosition(0, 0, 0);
  root->addChild(cameraPose_);
  slamMap_ = std::make_shared<obj::SLAMMap3DObject>(frontEnd_);
  root->addChild(slamMap_);
  slamMap_->display3D = true;
  keyFrames_ = std::make_shared<obj::KeyFrameObject>(frontEnd_, dataProvider_, &options_);
  root->addChild(keyFrames_);
  mapPoints_ = std::make_shared<obj::MapPointListObject>(
      frontEnd_, dataProvider_ ? dataProvider_->getMapObjectStore() : nullptr, &options_);
  root->addChild(mapPoints_);
  laserFrame_ = std::make_shared<obj::LaserFrame3DObject>(frontEnd_, &options_);
  root->addChild(laserFrame_);
}

void MainScene::installSkin() {
  irr::IrrlichtDevice* device = frontEnd_->device();
  if (!device) return;
  irr::gui::IGUIEnvironment* env = device->getGUIEnvironment();
  irr::gui::IGUISkin* skin = env->createSkin(irr::gui::EGST_BURNING_SKIN);
  if (!skin) return;
  env->setSkin(skin);
  // createSkin hands over a reference and setSkin takes its own. Dropping ours leaves the
  // environment as owner, so the pointer stays valid for the calls below.
  skin->drop();
  // With an error code the check does not throw; a missing font file just leaves the skin's own
  // font.
  std::error_code ec;
  if (std::filesystem::exists(kSkinFont, ec))
    if (irr::gui::IGUIFont* font = env->getFont(kSkinFont)) skin->setFont(font);
  skin->setColor(irr::gui::EGDC_BUTTON_TEXT, irr::video::SColor(0xFF000000));
  // Colours are ARGB: an alpha of 0x4D is 77 of 255, black at about 30 percent.
  skin->setColor(irr::gui::EGDC_WINDOW, irr::video::SColor(0x4D000000));
  // Zero alpha makes these parts fully transparent, so the frames and faces of the toolkit's
  // elements do not cover the scene.
  for (auto c : {irr::gui::EGDC_3D_DARK_SHADOW, irr::gui::EGDC_3D_FACE, irr::gui::EGDC_3D_HIGH_LIGHT,
                 irr::gui::EGDC_3D_LIGHT, irr::gui::EGDC_ACTIVE_BORDER, irr::gui::EGDC_INACTIVE_BORDER,
                 irr::gui::EGDC_EDITABLE, irr::gui::EGDC_FOCUSED_EDITABLE})
    skin->setColor(c, irr::video::SColor(0));
}

// Fills the empty window slots, registers the windows with the container, then makes the toolbars
// and textures and starts the first connect. The toolbar buttons copy popup pointers out of the
// slots, so the slots must be filled before onInitToolbar.
void MainScene::onInitUI() {
  container_ = std::make_shared<ui::UIContainer>(frontEnd_->driver(), frontEnd_->guiHandle());
  // Windows and popups, made here unless a caller filled the slot first, are
  // added in this order: info overlay, connection, camera preview, IMU
  // preview, fetch statistics, data exporter, commands, rendering options,
  // map manager, comap exporter, languages.
  if (!windows_.infoOverlay)
    windows_.infoOverlay = std::make_shared<ui::InfoOverlayWindow>(client_, controller_, dataProvider_, &options_);
  if (!windows_.connection) windows_.connection = std::make_shared<ui::ConnectionSelectionWindow>(controller_);
  if (!windows_.camPreview) windows_.camPreview = std::make_shared<ui::CamPreviewWindow>(&options_);
  if (!windows_.imuPreview) windows_.imuPreview = std::make_shared<ui::IMUPreviewWindow>(&imuSeries_);
  if (!windows_.fetchStatistics) windows_.fetchStatistics = std::make_shared<ui::DataFetchStatWindow>(dataProvider_);
  if (!windows_.commands) windows_.commands = std::make_shared<ui::CommandPopups>(controller_);
  if (!windows_.renderingOptions) windows_.renderingOptions = std::make_shared<ui::RenderingSettingPopups>(&options_);
  // Made ahead of the map manager and the exporter panel, since both are given a pointer to it;
  // the panel also needs the map manager. Creation order therefore differs from the order of
  // adding below.
  if (!windows_.comapExporter)
    windows_.comapExporter = std::make_shared<ui::ComapExporterWindow>(dataProvider_, client_);
  if (!windows_.mapManager) {
    auto mapManager = std::make_shared<ui::MapMgrWindow>(dataProvider_, controller_);
    mapManager->comapExporter = windows_.comapExporter;
    windows_.mapManager = mapManager;
  }
  if (!windows_.dataDownload) {
    auto dataDownload = std::make_shared<ui::DataDownloadWindow>(client_);
    dataDownload->comapExporterWindow = windows_.comapExporter;
    dataDownload->mapManagerWindow = windows_.mapManager;
    windows_.dataDownload = dataDownload;
  }
  if (!windows_.languages) windows_.languages = std::make_shared<ui::LanguageSwitchPopups>(frontEnd_->options());
  // A braced list in a range-for needs elements of one type, hence the explicit conversions of the
  // popup pointers.
  for (const MainSceneWindows::Window& w :
       {windows_.infoOverlay, MainSceneWindows::Window(windows_.connection), windows_.camPreview,
        windows_.imuPreview, windows_.fetchStatistics, windows_.dataDownload,
        MainSceneWindows::Window(windows_.commands), MainSceneWindows::Window(windows_.renderingOptions),
        windows_.mapManager, windows_.comapExporter, MainSceneWindows::Window(windows_.languages)})
    if (w) container_->addWindow(w);
  if (windows_.infoOverlay) windows_.infoOverlay->setVisible(true);

  installSkin();

  // Without a device both toolbars stay null; the resize, tooltip and event methods check for
  // that.
  if (irr::IrrlichtDevice* device = frontEnd_->device()) {
    const float scale = frontEnd_->displayScale();
    const int button = scaled(kToolbarButton, scale);
    upperToolbar_ = std::make_shared<IrrToolBar>(device, button, button);
    upperToolbar_->edgeOffset = scaled(kUpperToolbarOffset, scale);
    lowerToolbar_ = std::make_shared<IrrToolBar>(device, button, button);
    lowerToolbar_->anchorBottom = true;
    onInitToolbar();
  }

  if (irr::video::IVideoDriver* driver = frontEnd_->driver())
    for (int i = 0; i < 3; ++i) {
      trackingTextures_[static_cast<std::size_t>(i)] = driver->getTexture(kTrackingImages[i]);
      // getTexture does not pass ownership. The grab keeps the texture until onDeinitToolbar drops
      // it.
      if (trackingTextures_[static_cast<std::size_t>(i)]) trackingTextures_[static_cast<std::size_t>(i)]->grab();
    }

  connectToCommandLineTarget();
}

void MainScene::connectToCommandLineTarget() {
  const AppOptions* app = frontEnd_->options();
  if (!app || app->targetAddress.empty()) {
    // With no target to connect to, the user is asked for one. The window is opened through this
    // flag, as the toolbar button does it.
    if (windows_.connection) windows_.connection->openRequested = true;
    return;
  }
  // On the connection window's task, not on this thread: the frames keep
  // coming while the device is awaited, and a quit cancels the connect. A
  // failure leaves the scene running. A substitute popup (tests) has no
  // task: the target is then left alone.
  if (auto* window = dynamic_cast<ui::ConnectionSelectionWindow*>(windows_.connection.get()))
    startCommandLineConnect(*window, app->targetAddress, static_cast<std::uint16_t>(app->port));
}

// Open and in front, the window closes; closed, or open behind another
// window, it comes to the front where it stands.
void MainScene::toggleWindow(const MainSceneWindows::Window& window) {
  if (!window) return;
  // Without a container nothing counts as buried, so a visible window then closes. For a buried
  // one the next line calls setVisible(true) on a window that is already visible, so that call has
  // to act in this case too.
  const bool inFront = window->isVisible() && !(container_ && container_->buried(*window));
  window->setVisible(!inFront);
}

// Fills both toolbars and collects their buttons for the hit test. Window buttons look up their
// slot at the click, while popup buttons hold their own copy of the pointer. Many actions capture
// this, so the buttons must be cleared before the scene goes away.
void MainScene::onInitToolbar() {
  // Returns a function rather than text: the translation is looked up when the tooltip is asked
  // for, so it follows a language switch.
  auto tip = [](const char* key) { return [key] { return i18n::tr(key, "mainscene"); }; };
  auto request = [](const MainSceneWindows::Popup& popup) {
    return [popup] {
      if (popup) popup->openRequested = true;
    };
  };
  IrrToolBar& up = *upperToolbar_;
  up.addButton("connect", "media/img/btn/btn.connect.png", request(windows_.connection), tip("Open Connection Window"));
  up.addButton("refresh", "media/img/btn/btn.refresh.png",
               [this] {
                 if (dataProvider_)
                   if (MapObjectStore* store = dataProvider_->getMapObjectStore()) store->refetchAll();
               },
               tip("Resync map data"));
  up.addSeparator();
  up.addButton("mapmgr", "media/img/btn/btn.map.png", [this] { toggleWindow(windows_.mapManager); }, tip("Map Manager"));
  up.addButton("remote", "media/img/btn/btn.settings.png", request(windows_.commands), tip("Remote Commands"));
  up.addSeparator();
  up.addButton("frameview", "media/img/btn/btn.frameview.png", [this] { toggleWindow(windows_.camPreview); },
               tip("Toggle Frame View"));
  up.addButton("imuview", "media/img/btn/btn.imupreview.png", [this] { toggleWindow(windows_.imuPreview); },
               tip("Toggle IMU View"));
  up.addButton("fetchstat", "media/img/btn/btn.fetchinfo.png", [this] { toggleWindow(windows_.fetchStatistics); },
               tip("Toggle Fetch Statistic"));
  up.addSeparator();
  up.addButton("download", "media/img/btn/btn.download.png", [this] { toggleWindow(windows_.dataDownload); },
               tip("Toggle Exporter Panel"));

  IrrToolBar& low = *lowerToolbar_;
  low.addButton("locale", "media/img/btn/btn.locale.png", request(windows_.languages), tip("Switch Language"));
  low.addButton("renderingoptions", "media/img/btn/btn.viewoption.png", request(windows_.renderingOptions),
                tip("View Options"));
  // Kept because applyTrackingMode changes this button's image with the mode.
  trackingModeButton_ = low.addButton("trackingmode", "media/img/btn/btn.locate.png",
                                      [this] {
                                        trackingMode_ = nextTrackingMode(trackingMode_);
                                        applyTrackingMode();
                                      },
                                      tip("Toggle Tracking Mode"));

  // onEvent tests the mouse against this list. It holds plain pointers, so it must be emptied
  // before the buttons are removed.
  for (IrrToolBar* bar : {&up, &low})
    for (const auto& e : bar->entries())
      if (e.button) hitList_.push_back(e.button);
}

// The hit list goes first, as it points at buttons the next calls remove. The button pointer is
// cleared after them so that applyTrackingMode cannot reach a removed button. A second call finds
// everything empty.
void MainScene::onDeinitToolbar() {
  hitList_.clear();
  if (lowerToolbar_) lowerToolbar_->clearButtons();
  if (upperToolbar_) upperToolbar_->clearButtons();
  lowerToolbar_.reset();
  upperToolbar_.reset();
  trackingModeButton_ = nullptr;
  trackingButtonImage_ = nullptr;
  for (auto& t : trackingTextures_) {
    // Balances the grab in onInitUI; setting null afterwards prevents a second drop.
    if (t) t->drop();
    t = nullptr;
  }
}

// Sets the camera's angles, distance and field of view for trackingMode_: 0 is free, 1 follows the
// device, 2 follows it with the heading locked. The result is also written to the app options,
// where updateFollow reads it each frame.
void MainScene::applyTrackingMode() {
  auto* animator = frontEnd_->animator();
  AppOptions* app = frontEnd_->options();
  if (animator) {
    // Offsets left from the earlier mode would shift the new view, so they are cleared first.
    animator->panOffset = irr::core::vector3df(0, 0, 0);
    animator->rotateOffset = irr::core::vector2df(0, 0);
  }
  float fov = kFieldOfView;
  float distance = 0;
  bool follow = false, heading = false;
  switch (trackingMode_) {
    case 0:
      if (animator) {
        animator->targetAngles.X = 0.0f;
        animator->targetAngles.Y = 90.0f;
      }
      distance = 10.0f;
      break;
    case 1:
      if (animator) animator->targetAngles.Y = 45.0f;
      distance = 4.0f;
      follow = true;
      break;
    case 2:
      // Only a starting value: while the heading is locked, updateFollow overwrites the angles
      // each frame.
      if (animator) animator->targetAngles.Y = 0.0f;
      distance = 3.0f;
      follow = heading = true;
      fov = kWideFieldOfView;
      break;
    // The offsets are already cleared here, but distance, options, button and field of view stay
    // as they were. Leaving also keeps the texture index below within 0 to 2.
    default: return;
  }
  if (animator) animator->setDistance(distance, true);
  if (app) {
    app->autofollow = follow;
    app->headingLocked = heading;
  }
  if (trackingModeButton_) {
    // If the image did not load, the button keeps the one it has.
    if (irr::video::ITexture* t = trackingTextures_[static_cast<std::size_t>(trackingMode_)]) {
      trackingModeButton_->setImage(t);
      trackingButtonImage_ = t;
    }
  }
  if (auto* camera = frontEnd_->camera()) camera->setFOV(fov);
}

// Mode 0 is the 3D view; any other value is the flat map, where key frames and map points are
// hidden and the scan gets another colour. The early return keeps unrelated option changes from
// touching the objects.
void MainScene::setMapDisplayMode(std::uint32_t mode) {
  if (mode == appliedMapDisplayMode_) return;
  appliedMapDisplayMode_ = mode;
  const bool threeD = mode == 0;
  if (keyFrames_) keyFrames_->setVisible(threeD);
  if (mapPoints_) mapPoints_->setVisible(threeD);
  if (slamMap_) slamMap_->display3D = threeD;
  if (laserFrame_ && laserFrame_->node()) laserFrame_->node()->setColor(threeD ? 0xFF00FFu : 0xFF0000u);
}

void MainScene::onMapCellsWritten() {
  // A substitute window of another type fails the cast and is left alone.
  if (auto* stats = dynamic_cast<ui::DataFetchStatWindow*>(windows_.fetchStatistics.get())) stats->updateComapInfo();
}

// Sets the height of the map, then copies the changed part of the preview grid into the map
// object's tiles. After an option change the whole observed area is copied again, because the
// tiles were cleared.
void MainScene::updateMap(bool optionsChanged) {
  if (!slamMap_) return;
  LIDAR2DComapManager* comap = dataProvider_ ? dataProvider_->getComapManager() : nullptr;
  DevicePose pose = slamMap_->getPose();
  double height = 0;
  if (options_.mapDisplayMode == 0) {
    if (!options_.showComap) {
      // Hiding the map clears it once. Showing it again is an option change too and reloads the
      // whole observed area, so changes made while it was hidden are not lost.
      if (optionsChanged) slamMap_->clearTiles();
      return;
    }
    // Lay the map just below the floor it shows.
    LIDAR2DComapGeneratingOptions preview;
    if (comap) comap->getPreviewOptions(preview);
    // A range from -0.5 to 0.5 has its middle at 0 and puts the map at -0.4. In the flat mode the
    // height stays 0, below the pose and scan at kFlatHeight.
    if (preview.heightRangePresent) height = (preview.lowerHeight + preview.upperHeight) * 0.5 - 0.4;
  }
  pose.z = height;
  slamMap_->setPose(pose);
  if (!comap) return;

  RectangleF dirty;
  bool fullRefresh = false;
  comap->getPreviewUpdate(dirty, fullRefresh);
  // An option change goes on even when no cell changed, since the tiles may have to be redrawn.
  if (dirty.empty() && !optionsChanged) return;
  // The preview has no grid (resolution 0) until it first runs.
  OccupancyGrid2DRef* grid = comap->getPreviewMap();
  const float r = grid ? grid->getResolution() : 0.0f;
  if (!std::isfinite(r) || r <= 0) return;
  mapping::MapArea area;
  grid->getObservedArea(area);
  const RectangleF observed = rectOfArea(area);
  if (fullRefresh || optionsChanged) slamMap_->clearTiles();
  // Must follow the clearing above: with no tiles left, the changed part alone would leave holes
  // in the map.
  if (optionsChanged) dirty = observed;
  slamMap_->setObservedArea(observed);
  if (!usableRect(dirty) || dirty.empty()) return;

  // Very large areas are read in squares to bound the buffer.
  const std::vector<RectangleF> reads =
      cellCount(dirty, r) <= kSingleReadMaxCells ? std::vector<RectangleF>{dirty} : readSquares(dirty, r);
  constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
  bool wrote = false;
  for (const RectangleF& part : reads) {
    float originX = 0, originY = 0;
    int columns = 0, rows = 0;
    if (!grid->readCellsToVector(part.x, part.y, part.width, part.height, originX, originY, columns, rows,
                                 mapCells_, true, false))
      continue;
    // writeCells gets a bare pointer, so the buffer must really hold columns times rows cells. The
    // product is taken in 64 bits so that it cannot overflow an int.
    if (columns <= 0 || rows <= 0 ||
        mapCells_.size() < static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows))
      continue;
    // Tiles laid out for another cell size cannot take these cells, so they are dropped and the
    // sizes set before the write. Later parts of the same update then match and do not clear
    // again.
    if (std::fabs(r - slamMap_->cellWidth) >= kEpsilon || std::fabs(r - slamMap_->cellHeight) >= kEpsilon) {
      slamMap_->clearTiles();
      slamMap_->cellWidth = slamMap_->cellHeight = r;
      slamMap_->tileWidth = slamMap_->tileHeight = static_cast<float>(kTileTexels) * r;
    }
    // Placed by the origin and counts the grid returned, not by the area asked for: 200 columns at
    // 0.05 make a block 10 wide.
    const RectangleF block(originX, originY, static_cast<float>(columns) * r, static_cast<float>(rows) * r);
    slamMap_->writeCells(block, part, {columns, rows}, mapCells_.data());
    wrote = true;
  }
  // A full rewrite of a large map leaves a large buffer: give it back.
  constexpr std::size_t kKeptBufferBytes = 16u << 20;
  // Above 16 MiB the buffer is swapped with an empty one, because clear() would keep its capacity.
  if (mapCells_.capacity() > kKeptBufferBytes) std::vector<std::uint8_t>().swap(mapCells_);
  if (wrote) onMapCellsWritten();
}

// Only the shown copy is flattened. smoothedPose_ keeps the real height, so a return to the 3D
// view continues from it.
void MainScene::updatePose() {
  if (!dataProvider_) return;
  double raw[6] = {};
  dataProvider_->getCurrentPose(raw);
  smoothPose(smoothedPose_, toPose(raw));
  DevicePose shown = smoothedPose_;
  if (options_.mapDisplayMode != 0) shown.z = kFlatHeight;
  if (cameraPose_) cameraPose_->setPose(shown);
}

// Works on smoothedPose_, so updatePose has to run first in the frame.
void MainScene::updateFollow() {
  const AppOptions* app = frontEnd_->options();
  auto* animator = frontEnd_->animator();
  if (!app || !app->autofollow || !animator) return;
  if (app->headingLocked) {
    // From radians to the camera's degrees, with yaw mirrored: a yaw of 0 gives 180, a quarter
    // turn (pi/2) gives 90.
    const float yaw = static_cast<float>(180.0 - smoothedPose_.yaw * kRadToDeg);
    const float pitch = static_cast<float>(smoothedPose_.pitch * kRadToDeg);
    const float roll = static_cast<float>(-smoothedPose_.roll * kRadToDeg);
    // Both are set, so the smoothed angles do not trail behind a pose that is already smoothed.
    animator->targetAngles = animator->smoothedAngles = irr::core::vector3df(yaw, pitch, roll);
  }
  const double z = options_.mapDisplayMode != 0 ? kFlatHeight : smoothedPose_.z;
  // The scene's second axis points up, so height and y change places: a device at (1, 2, 0.5) is
  // followed at (1, 0.5, 2).
  animator->followTarget = irr::core::vector3df(static_cast<float>(smoothedPose_.x), static_cast<float>(z),
                                                static_cast<float>(smoothedPose_.y));
}

void MainScene::updateLidarScan() {
  if (!dataProvider_ || !laserFrame_) return;
  std::shared_ptr<datatype::SingleLayerLidarScanInfo> scan;
  double pose[6] = {};
  dataProvider_->getLidarScan(scan, pose, false);
  // A scan too far in time from the tracked frame is treated as no scan. With no tracked frame
  // there is nothing to compare, and the scan is shown as it is.
  if (scan && trackingFrame_ && !scanWithinFrameWindow(trackingFrame_->timestamp, scan->timestamp)) scan.reset();
  DevicePose p = toPose(pose);
  if (options_.mapDisplayMode != 0) p.z = kFlatHeight;
  laserFrame_->setPose(p);
  // The fan mesh is rebuilt only for a different scan (or none).
  if (laserFrame_->node() && scan != shownScan_) {
    laserFrame_->node()->setScan(scan);
    // Scans are compared by pointer. Holding the shown one keeps its memory in use, so a new scan
    // cannot appear at the same address and be missed.
    shownScan_ = scan;
  }
}

// Key frames and map points follow the same steps: check whether a look at the store is due,
// compare its stamp with the last one used, and request a rebuild if the gate says so. Without a
// store the stamp counts as 0.
void MainScene::refreshStoreObjects(bool optionsChanged) {
  // The gates decide when to rebuild; the rebuilds run on the objects'
  // workers and are swapped in here once finished, so no frame walks the map.
  MapObjectStore* store = dataProvider_ ? dataProvider_->getMapObjectStore() : nullptr;
  const std::int64_t now = norg::core::getTimeMs();
  if (keyFrames_ && keyFrames_->node()) {
    obj::MutliCameraObject* node = keyFrames_->node();
    if (optionsChanged) node->setFrameSize(keyFrames_->frameSize);
    if (RefreshGate::due(now, node->lastCheckTime, optionsChanged)) {
      const std::uint64_t stamp = store ? store->getKeyFrameStamp() : 0;
      if (RefreshGate::rebuild(stamp, node->lastStamp, optionsChanged)) {
        node->requestRebuild();
        // The stamp was read before the rebuild was requested, so data arriving meanwhile carries
        // another stamp and is noticed at the next check.
        node->lastStamp = stamp;
      }
      // Updated even when nothing was rebuilt, so the next check waits its turn again.
      node->lastCheckTime = now;
    }
    // Outside the gate, so a finished rebuild shows in the next frame rather than at the next
    // check.
    node->collectRebuild();
  }
  if (mapPoints_ && mapPoints_->node()) {
    obj::MapPointsObject* node = mapPoints_->node();
    if (RefreshGate::due(now, node->lastCheckTime, optionsChanged)) {
      const std::uint64_t stamp = store ? store->getMapPointStamp() : 0;
      if (RefreshGate::rebuild(stamp, node->lastStamp, optionsChanged)) {
        node->requestRebuild();
        node->lastStamp = stamp;
      }
      node->lastCheckTime = now;
    }
    node->collectRebuild();
  }
}

// The order matters: options come first because the steps below depend on the display mode, the
// pose comes before the camera that follows it, and the tracked frame before the scan that is
// matched to it.
void MainScene::update(const Viewport&) {
  bool optionsChanged = false;
  // Several changes between two frames are applied together, once.
  if (options_.changeStamp != appliedOptionsStamp_) {
    appliedOptionsStamp_ = options_.changeStamp;
    setMapDisplayMode(options_.mapDisplayMode);
    const std::uint32_t background =
        options_.mapDisplayMode == 0 ? options_.selectedTheme.background : options_.currentTheme.background;
    frontEnd_->setClearColor(background);
    // Set ahead of updateMap, which redraws the tiles in this same frame.
    if (slamMap_) slamMap_->lightBackground = isLightColour(background);
    optionsChanged = true;
  }
  updatePose();
  updateFollow();
  updateMap(optionsChanged);
  // The camera preview copies the images of each new tracked frame once.
  if (dataProvider_) trackingFrame_ = dataProvider_->getTrackingFrame();
  if (auto* camera = dynamic_cast<ui::CamPreviewWindow*>(windows_.camPreview.get())) camera->setFrame(trackingFrame_);
  updateLidarScan();
  refreshStoreObjects(optionsChanged);
  if (dataProvider_) {
    // Without a store the last statistics stay on display.
    if (MapObjectStore* store = dataProvider_->getMapObjectStore()) fetchStatistics_ = store->getStatistics();
    if (auto* stats = dynamic_cast<ui::DataFetchStatWindow*>(windows_.fetchStatistics.get()))
      stats->updateFetchStatistics(fetchStatistics_);
    std::vector<datatype::ImuHistoryRecord> history;
    dataProvider_->getIMUHistory(&history);
    // The IMU preview window was given a pointer to imuSeries_, so filling it here is enough to
    // update the window.
    feedImuHistory(history, imuSeries_);
  }
  if (container_) container_->renderOverlays();
}

void MainScene::renderUI(const Viewport&) {
  if (container_) container_->renderAll();
  if (lowerToolbar_) lowerToolbar_->renderTooltip();
  if (upperToolbar_) upperToolbar_->renderTooltip();
  // Every event since the last frame gives its toast, among the link's news
  // in the order they came. The events are read first: the link's counts
  // read after them are never older than an event's link.
  std::vector<datatype::SystemEventRecord> events;
  // The returned position is where the next frame goes on reading, so an event is not shown again.
  if (dataProvider_) systemEventsRead_ = dataProvider_->getSystemEventsSince(systemEventsRead_, &events);
  Controller::LinkEvents link;
  if (controller_) link = controller_->linkEvents();
  for (const auto& toast : frameToasts(systemEvents_, linkEvents_, events, link.lost, link.restored))
    norg::robot_platforms::tarnwell::gui::pushToast(toast);
}

// Works in steps that build on each other: describe the corners, choose a button size that fits
// the height, place the columns, then give the remaining area to toasts and windows. Without
// toolbars there is nothing to measure, so it returns at once.
void MainScene::onViewportResize(const Viewport& viewport) {
  if (!upperToolbar_ || !lowerToolbar_) return;
  namespace tb = norg::robot_platforms::tarnwell::gui;
  const int w = viewport.width(), h = viewport.height();
  const float scale = frontEnd_->displayScale();
  tb::CornerLayoutSpec spec = tb::cornerLayoutSpec(*upperToolbar_, *lowerToolbar_, frontEnd_->logo(),
                                                   frontEnd_->exitButton(), scaled(kUpperToolbarOffset, scale));
  // The buttons scale with the UI as far as the window's height lets every one show.
  const int button = tb::fittingButtonSize(spec, scaled(kToolbarButton, scale), kToolbarButton, h);
  if (button != spec.buttonWidth) {
    for (IrrToolBar* bar : {upperToolbar_.get(), lowerToolbar_.get()}) bar->setButtonSize(button, button);
    // The spec must carry the new size before placeCorners and toolbarColumnsLeft compute from it.
    spec.buttonWidth = spec.buttonHeight = button;
  }
  const tb::CornerPlacement place = tb::placeCorners(spec, w, h);
  upperToolbar_->edgeOffset = place.upperEdgeOffset;
  upperToolbar_->separatorGap = place.upperSeparatorGap;
  lowerToolbar_->sideOffset = place.lowerSideOffset;
  for (IrrToolBar* bar : {upperToolbar_.get(), lowerToolbar_.get()}) {
    bar->viewportWidth = w;
    bar->viewportHeight = h;
    // Last, because it arranges the buttons by the offsets, gap and viewport size set just before.
    bar->layoutButtons();
  }
  // Toasts and windows stand left of the columns, so they never take a toolbar
  // click. Windows use the whole free area: a toast may cover one for its few
  // seconds, in front of it.
  const int columnsLeft = tb::toolbarColumnsLeft(spec, w, h);
  // Measured from the right edge: with a width of 1280 and columns starting at 1180, the inset is
  // 100 plus the gap of 10, so 110.
  frontEnd_->setToastInset(static_cast<float>(w - columnsLeft + kToastGap));
  if (container_) {
    // The windows' first places keep clear of the logo and the exit button;
    // no window covers the exit button.
    std::vector<ui::WindowRect> corners;
    for (irr::gui::IGUIElement* e : {static_cast<irr::gui::IGUIElement*>(frontEnd_->logo()),
                                     static_cast<irr::gui::IGUIElement*>(frontEnd_->exitButton())})
      if (e) corners.push_back(rectOf(e));
    std::vector<ui::WindowRect> neverCover = {frontEnd_->exitButton() ? rectOf(frontEnd_->exitButton())
                                                                      : ui::WindowRect{}};
    // The gap grows with the scale: columns at 1180 and scale 1.5 give 1174. At least one pixel
    // remains in a very narrow window.
    const float right = std::max(1.0f, static_cast<float>(columnsLeft) - kWindowGap * std::max(1.0f, scale));
    container_->setWindowArea({0, 0, right, static_cast<float>(h)}, scale, std::move(corners), std::move(neverCover));
  }
  // The smallest window is the one with the smallest buttons.
  tb::CornerLayoutSpec smallest = spec;
  smallest.buttonWidth = smallest.buttonHeight = kToolbarButton;
  const tb::WindowSize minimum = tb::minimumWindowSize(smallest, frontEnd_->displayScale());
  frontEnd_->setMinimumWindowSize(minimum.width, minimum.height);
}

// Takes apart what init connected. Resetting translator_ keeps the destructor from removing the
// listener a second time, and the toolbars go while the front end is still up, before the base
// class deinit.
void MainScene::deinit() {
  if (auto translator = translator_.lock()) translator->removeListener(this);
  translator_.reset();
  if (container_) container_->removeAll();
  onDeinitToolbar();
  if (obj::RootObject3DContainer* root = frontEnd_->root()) {
    // The root belongs to the front end and would keep the objects as children after the scene is
    // closed. Objects that were not made are skipped.
    for (const obj::Object3DPtr& o : {obj::Object3DPtr(axis_), obj::Object3DPtr(cameraPose_),
                                      obj::Object3DPtr(slamMap_),
                                      obj::Object3DPtr(keyFrames_), obj::Object3DPtr(mapPoints_),
                                      obj::Object3DPtr(laserFrame_)})
      if (o) root->removeChild(o);
  }
  SceneBase::deinit();
}

// True only for mouse events that hit a toolbar button; other events are left to the rest of the
// input handling.
bool MainScene::onEvent(const irr::SEvent& event) {
  return event.EventType == irr::EET_MOUSE_INPUT_EVENT && obj::hitTestGuiElements(hitList_, event);
}

// Both bars see the event, since each handles its own buttons. The result is false even when a
// button acted on it.
bool MainScene::onGUIEvent(const irr::SEvent& event) {
  if (lowerToolbar_) lowerToolbar_->onGUIEvent(event);
  if (upperToolbar_) upperToolbar_->onGUIEvent(event);
  return false;
}

void MainScene::onLeftButtonDown(std::int32_t x, std::int32_t y) {
  pressX_ = x;
  pressY_ = y;
}

void MainScene::onRightButtonDown(std::int32_t x, std::int32_t y) {
  pressX_ = x;
  pressY_ = y;
}

void MainScene::onRightButtonUp(std::int32_t x, std::int32_t y) {
  // A click without a drag fails every queued device command.
  if (x == pressX_ && y == pressY_ && controller_) controller_->cancelPendingCommands();
}

void MainScene::onLeftButtonUp(std::int32_t, std::int32_t) {}

bool MainScene::onKeyInput(int, bool, bool, bool) { return false; }

// The scene keeps a pointer to the front end, which must outlive it. init is not called here;
// until it runs, the scene has no objects, windows or toolbars.
std::shared_ptr<SceneBase> makeDefaultScene(const std::shared_ptr<RemoteClient>& client,
                                         IrrVisualFrontEndImpl& frontEnd) {
  return std::make_shared<MainScene>(client, &frontEnd);
}

}  // namespace qz::varnelcore::tools::remote::gui

#pragma once
// The visualizer's one scene: builds the 3D objects, the windows and the two
// icon toolbars, connects to the command-line target (on the connection
// window's task, so the frames go on meanwhile), and every frame pulls
// the newest data from the data provider into its objects (smoothed device
// pose, camera follow, LIDAR scan, key frames and map points when the store
// changed, statistics, IMU series). It owns the rendering options record.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/frontend/SceneBase.h"
#include "gui/frontend/Theme.h"
#include "gui/scene/SceneRules.h"
#include "gui/scene/SystemEventToasts.h"
#include "i18n/Translator.h"
#include "remote/store/StoreRecords.h"

namespace irr {
namespace gui {
class IGUIButton;
class IGUIElement;
}  // namespace gui
namespace video {
class ITexture;
}
}  // namespace irr

namespace norg::robot_platforms::tarnwell::gui {
class IrrToolBar;
}
namespace norg::robot_platforms::tarnwell::gui::ui {
class UIContainer;
class UIWindow;
class UIPopupWindow;
}  // namespace norg::robot_platforms::tarnwell::gui::ui
namespace norg::robot_platforms::tarnwell::gui::obj {
class Axis3DContainer;
class CameraPose3DObject;
class KeyFrameObject;
class LaserFrame3DObject;
class MapPointListObject;
class SLAMMap3DObject;
}  // namespace norg::robot_platforms::tarnwell::gui::obj

namespace qz::varnelcore::tools::remote {
class Controller;
class DataProvider;
class VarnelRemoteClient;
namespace datatype {
struct TrackingFrameInfo;
struct SingleLayerLidarScanInfo;
}
}  // namespace qz::varnelcore::tools::remote

namespace qz::varnelcore::tools::remote::gui {

class RemoteClient;

// The windows and popups the toolbar opens and the scene feeds. A slot stays
// empty until its window is part of the build; toolbar buttons of an empty
// slot do nothing.
struct MainSceneWindows {
  using Window = std::shared_ptr<norg::robot_platforms::tarnwell::gui::ui::UIWindow>;
  using Popup = std::shared_ptr<norg::robot_platforms::tarnwell::gui::ui::UIPopupWindow>;
  Window infoOverlay;
  Popup connection;  // opened through openRequested
  Window camPreview;
  Window imuPreview;
  Window fetchStatistics;
  Window dataDownload;
  Popup commands;
  Popup renderingOptions;
  Window mapManager;
  Window comapExporter;
  Popup languages;
};

class MainScene : public SceneBase, public i18n::LocaleChangeListener {
 public:
  // Takes the data provider and the controller from the client's remote client.
  MainScene(std::shared_ptr<RemoteClient> client, IrrVisualFrontEndImpl* frontEnd);
  // With an explicit remote client (tests, tools); null runs without a device.
  MainScene(std::shared_ptr<RemoteClient> client, IrrVisualFrontEndImpl* frontEnd, VarnelRemoteClient* remote);
  ~MainScene() override;

  void init() override;
  void update(const Viewport& viewport) override;
  void renderUI(const Viewport& viewport) override;
  void onViewportResize(const Viewport& viewport) override;
  void deinit() override;
  bool onEvent(const irr::SEvent& event) override;
  void onLeftButtonUp(std::int32_t x, std::int32_t y) override;
  void onRightButtonUp(std::int32_t x, std::int32_t y) override;
  void onLeftButtonDown(std::int32_t x, std::int32_t y) override;
  void onRightButtonDown(std::int32_t x, std::int32_t y) override;
  bool onGUIEvent(const irr::SEvent& event) override;
  bool onKeyInput(int key, bool pressed, bool shift, bool control) override;

  void onLocaleChanged() override {}

  void applyTrackingMode();
  void setMapDisplayMode(std::uint32_t mode);
  // Copies the preview map's dirty cells into the tiles (all observed cells
  // when the options changed); skipped while the preview has no map yet.
  void updateMap(bool optionsChanged);

  // Read by windows, tests and tools.
  RenderingOptions& options() { return options_; }
  std::int32_t trackingMode() const { return trackingMode_; }
  void setTrackingMode(std::int32_t mode) { trackingMode_ = mode; }
  const DevicePose& smoothedPose() const { return smoothedPose_; }
  const ImuPlotSeries& imuSeries() const { return imuSeries_; }
  const datatype::MapFetchStatistics& fetchStatistics() const { return fetchStatistics_; }
  const std::shared_ptr<datatype::TrackingFrameInfo>& trackingFrame() const { return trackingFrame_; }
  MainSceneWindows& windows() { return windows_; }
  norg::robot_platforms::tarnwell::gui::ui::UIContainer* container() const { return container_.get(); }
  norg::robot_platforms::tarnwell::gui::IrrToolBar* upperToolbar() const { return upperToolbar_.get(); }
  norg::robot_platforms::tarnwell::gui::IrrToolBar* lowerToolbar() const { return lowerToolbar_.get(); }
  irr::gui::IGUIButton* trackingModeButton() const { return trackingModeButton_; }
  const std::vector<irr::gui::IGUIElement*>& hitList() const { return hitList_; }
  norg::robot_platforms::tarnwell::gui::obj::CameraPose3DObject* cameraPose() const { return cameraPose_.get(); }
  norg::robot_platforms::tarnwell::gui::obj::KeyFrameObject* keyFrames() const { return keyFrames_.get(); }
  norg::robot_platforms::tarnwell::gui::obj::MapPointListObject* mapPoints() const { return mapPoints_.get(); }
  norg::robot_platforms::tarnwell::gui::obj::LaserFrame3DObject* laserFrame() const { return laserFrame_.get(); }
  norg::robot_platforms::tarnwell::gui::obj::Axis3DContainer* axis() const { return axis_.get(); }
  norg::robot_platforms::tarnwell::gui::obj::SLAMMap3DObject* slamMap() const { return slamMap_.get(); }
  irr::video::ITexture* trackingTexture(int mode) const;
  // The image the tracking-mode button shows now (null before one was set).
  irr::video::ITexture* trackingButtonImage() const { return trackingButtonImage_; }
  const SystemEventWatcher& systemEvents() const { return systemEvents_; }
  DataProvider* dataProvider() const { return dataProvider_; }

 private:
  void onInitScene();
  void onInitUI();
  void onInitToolbar();
  void onDeinitToolbar();
  void installSkin();
  void connectToCommandLineTarget();
  void updatePose();
  void updateFollow();
  void updateLidarScan();
  void refreshStoreObjects(bool optionsChanged);
  // After a pass that wrote cells: the fetch statistics window refreshes its
  // floor view.
  void onMapCellsWritten();
  void toggleWindow(const MainSceneWindows::Window& window);

  std::shared_ptr<norg::robot_platforms::tarnwell::gui::obj::CameraPose3DObject> cameraPose_;
  std::shared_ptr<norg::robot_platforms::tarnwell::gui::obj::KeyFrameObject> keyFrames_;
  std::shared_ptr<norg::robot_platforms::tarnwell::gui::obj::MapPointListObject> mapPoints_;
  std::shared_ptr<norg::robot_platforms::tarnwell::gui::obj::Axis3DContainer> axis_;
  std::shared_ptr<norg::robot_platforms::tarnwell::gui::obj::LaserFrame3DObject> laserFrame_;
  std::shared_ptr<norg::robot_platforms::tarnwell::gui::obj::SLAMMap3DObject> slamMap_;
  SystemEventWatcher systemEvents_;
  std::uint64_t systemEventsRead_ = 0;  // the device's events taken so far
  LinkEventWatcher linkEvents_;
  irr::gui::IGUIButton* trackingModeButton_ = nullptr;
  std::shared_ptr<norg::robot_platforms::tarnwell::gui::ui::UIContainer> container_;
  MainSceneWindows windows_;
  std::shared_ptr<norg::robot_platforms::tarnwell::gui::IrrToolBar> upperToolbar_;
  std::shared_ptr<norg::robot_platforms::tarnwell::gui::IrrToolBar> lowerToolbar_;
  std::vector<irr::gui::IGUIElement*> hitList_;
  std::shared_ptr<RemoteClient> client_;
  DataProvider* dataProvider_ = nullptr;
  Controller* controller_ = nullptr;
  std::int32_t pressX_ = 0, pressY_ = 0;
  DevicePose smoothedPose_;
  std::int32_t trackingMode_ = 0;
  std::array<irr::video::ITexture*, 3> trackingTextures_{};
  irr::video::ITexture* trackingButtonImage_ = nullptr;
  RenderingOptions options_;
  std::int64_t appliedOptionsStamp_ = 0;
  std::uint32_t appliedMapDisplayMode_ = 1;
  std::shared_ptr<datatype::TrackingFrameInfo> trackingFrame_;
  std::shared_ptr<datatype::SingleLayerLidarScanInfo> shownScan_;
  std::vector<std::uint8_t> mapCells_;  // read buffer of the map tiles, reused
  datatype::MapFetchStatistics fetchStatistics_;
  ImuPlotSeries imuSeries_;
  std::weak_ptr<i18n::Translator> translator_;  // the one registered with
};

// The device side behind the GUI client: its remote client, null when the
// GUI client has none.
VarnelRemoteClient* remoteClientOf(const std::shared_ptr<RemoteClient>& client);

}  // namespace qz::varnelcore::tools::remote::gui

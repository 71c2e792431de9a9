// The map manager window in a GUI context without a display: preview restarts
// against a manager that checks its options, and the transfer start and
// completion against a recording storage controller.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <chrono>

#include "gui/client/RemoteClient.h"
#include "gui/toast/Toast.h"
#include "gui/windows/ComapExporterWindow.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/MapTransferRules.h"
#include "gui/windows/MapMgrWindow.h"
#include "gui/windows/UIContainer.h"
#include "mapping/comap/NullComapManager.h"
#include "mapping/handle/OccupancyMapImpl.h"
#include "platform/ScriptedFileDialogs.h"
#include "remote/provider/DataProvider.h"
#include "storage/Map2DUploadWords.h"
#include "storage/SimpleFileBasedStorageIO.h"
#include "storage/StreamingMapStorageRemoteController.h"
#include "i18n/Translator.h"
#include "tests/support/IdleController.h"
#include "tests/support/Map2DRecords.h"
#include "tests/support/TestPaths.h"
#include "tests/gui/unit/HeadlessGui.h"

#include <imgui_internal.h>

namespace norg::robot_platforms::tarnwell::gui::ui {
namespace {

namespace remote = qz::varnelcore::tools::remote;
namespace storage = qz::varnelcore::slam::storage;
namespace platform = qz::varnelcore::tools::remote::platform;
namespace fs = std::filesystem;
using Options = remote::LIDAR2DComapGeneratingOptions;

// A preview that runs only with options the real manager would accept, and
// can be told to refuse one resolution.
class PreviewManager : public remote::NullComapManager {
 public:
  bool startPreview(const Options& o) override {
    if (running || o.resolution == refusedResolution || !remote::validateGeneratingOptions(o)) return false;
    options = o;
    running = true;
    ++starts;
    return true;
  }
  bool isPreviewRunning() override { return running; }
  void stopPreview() override { running = false; }
  void getPreviewOptions(Options& out) override { out = options; }
  remote::OccupancyGrid2DRef* getPreviewMap() override { return previewMap; }
  bool getCurrentFloor(remote::FloorInfo& out) override {
    out.lowerHeight = -0.25f;
    out.upperHeight = 1.75f;
    return true;
  }

  Options options;
  bool running = false;
  float refusedResolution = -1.0f;  // a start with this resolution fails
  int starts = 0;
  remote::OccupancyGrid2DRef* previewMap = nullptr;
};

class StubProvider : public remote::DataProvider {
 public:
  explicit StubProvider(remote::LIDAR2DComapManager* m) : manager(m) {}
  void reset() override {}
  void getCurrentPose(double out[6]) override { std::fill(out, out + 6, 0.0); }
  void getCurrentPoseSE3(remote::SE3f&) override {}
  uint32_t getSlamStatusFlags() override { return 0; }
  remote::datatype::SystemEventRecord getLastSystemEvent() override { return {}; }
  uint64_t getSystemEventsSince(uint64_t, std::vector<remote::datatype::SystemEventRecord>*) override { return 0; }
  bool takeStereoImages(cv::Mat&, cv::Mat&, bool& fresh) override { return fresh = false; }
  std::shared_ptr<remote::datatype::TrackingFrameInfo> getTrackingFrame() override { return nullptr; }
  void getLidarScan(std::shared_ptr<remote::datatype::SingleLayerLidarScanInfo>&, double[6], bool) override {}
  void getLidarScanSE3(std::shared_ptr<remote::datatype::SingleLayerLidarScanInfo>&, remote::SE3f&, bool) override {}
  remote::MapObjectStore* getMapObjectStore() override { return nullptr; }
  remote::LIDAR2DComapManager* getComapManager() override { return manager; }
  uint64_t getIMUHistory(std::vector<remote::datatype::ImuHistoryRecord>*) override { return 0; }
  void getCalibInfo(remote::datatype::CalibInfo&) override {}
  remote::LIDAR2DComapManager* manager;
};

class RecordingSessions : public storage::StreamingMapStorageRemoteController {
 public:
  bool startSession(uint16_t k, std::shared_ptr<storage::StreamingMapStorageIO> i,
                    std::function<void(bool)> done) override {
    kind = k;
    io = std::move(i);
    onDone = std::move(done);
    return true;
  }
  bool isSessionActive() override { return active; }
  bool isDeviceFinishing() const override { return finishing; }
  storage::SessionStage getStage() const override { return finishing ? storage::SessionStage::Finishing : stage; }
  void stopSession() override { ++stops; }
  void cancelSession() override { ++cancels; }
  uint16_t getSessionKind() override { return kind; }
  storage::SessionProgress getProgress() override { return {progress}; }
  storage::SessionReport report() const override { return told; }
  uint16_t kind = 99;
  bool active = false;
  bool finishing = false;
  storage::SessionStage stage = storage::SessionStage::Blocks;
  std::uint8_t progress = 0;
  int stops = 0;
  int cancels = 0;
  storage::SessionReport told;
  std::shared_ptr<storage::StreamingMapStorageIO> io;
  std::function<void(bool)> onDone;
};

class SessionController : public varnel::test::IdleController {
 public:
  storage::StreamingMapStorageRemoteController* getMapStorageController() override { return &sessions; }
  RecordingSessions sessions;
};

// The shipped English texts, so toasts can be checked for their paths.
std::shared_ptr<i18n::Translator> englishTexts() {
  i18n::TranslatorOptions o;
  o.localesDir = (varnel::test::sourceDir() / "media/locales/").string();
  return std::make_shared<i18n::Translator>(o);
}

class MapMgrWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { i18n::setTranslator(englishTexts()); }
  static void TearDownTestSuite() { i18n::setTranslator(nullptr); }
  void SetUp() override {
    clearToasts();
    manager.startPreview(Options{0.05f, 0.0f, 0.0f, false, 300.0f, 300.0f, true});
    window.syncFromManager();
  }
  void TearDown() override {
    clearToasts();
    platform::setFileDialogs(nullptr);
  }
  std::vector<std::string> toastTexts() {
    std::vector<std::string> out;
    for (const Toast& t : toastSnapshot()) out.emplace_back(t.content);
    return out;
  }

  PreviewManager manager;
  StubProvider provider{&manager};
  SessionController controller;
  MapMgrWindow window{&provider, &controller};
};

// Edits that leave options no map can have, and why the refusal says it
// cannot make one: the option at fault.
const struct RefusedEdit {
  const char* what;
  void (*edit)(Options&);
  const char* reason;
} kRefusedEdits[] = {
    {"resolution above the range", [](Options& o) { o.resolution = 0.7f; },
     "the resolution must be between 0.01 and 0.50 m"},
    {"resolution below the range", [](Options& o) { o.resolution = 0.001f; },
     "the resolution must be between 0.01 and 0.50 m"},
    {"lower bound above upper", [](Options& o) { o.heightRangePresent = true, o.lowerHeight = 2, o.upperHeight = 1; },
     "the height range's lower bound must not be above its upper bound"},
    {"empty extent", [](Options& o) { o.extentX = 0; }, "the size must be above 0 m in width and in height"},
    {"too many cells", [](Options& o) { o.resolution = 0.01f, o.extentX = 400, o.extentY = 400; },
     "the size gives more than 1073741824 cells at this resolution: choose a smaller size or a larger resolution"},
};

// Options the manager would refuse never stop the running preview; the
// fields show the manager's options again and one error toast is shown.
TEST_F(MapMgrWindowTest, RefusedOptionsKeepThePreviewRunning) {
  for (const auto& c : kRefusedEdits) {
    clearToasts();
    const int startsBefore = manager.starts;
    c.edit(window.previewOptions);
    window.optionsDirty = true;
    window.restartPreview();
    EXPECT_TRUE(manager.running) << c.what;
    EXPECT_EQ(manager.starts, startsBefore) << c.what;  // never stopped and restarted
    EXPECT_FLOAT_EQ(window.previewOptions.resolution, 0.05f) << c.what;
    EXPECT_FALSE(window.previewOptions.heightRangePresent) << c.what;
    EXPECT_FLOAT_EQ(window.previewOptions.extentX, 300.0f) << c.what;
    EXPECT_FALSE(window.optionsDirty) << c.what;
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"Failed to restart the 2D map preview: " + std::string(c.reason)})
        << c.what;
  }
}

TEST_F(MapMgrWindowTest, AcceptedOptionsRestartAndAFailedStartRestoresThePrevious) {
  window.previewOptions.resolution = 0.1f;
  window.restartPreview();
  EXPECT_TRUE(manager.running);
  EXPECT_FLOAT_EQ(manager.options.resolution, 0.1f);
  EXPECT_TRUE(toastTexts().empty());

  // Valid options that the manager still refuses: the options that ran
  // before are started again, and the fields show them.
  manager.refusedResolution = 0.2f;
  window.previewOptions.resolution = 0.2f;
  window.restartPreview();
  EXPECT_TRUE(manager.running);
  EXPECT_FLOAT_EQ(manager.options.resolution, 0.1f);
  EXPECT_FLOAT_EQ(window.previewOptions.resolution, 0.1f);
  EXPECT_EQ(toastTexts().size(), 1u);
}

TEST_F(MapMgrWindowTest, ResetRestartsTheDefaultPreviewEvenUnedited) {
  manager.stopPreview();
  manager.startPreview(Options{0.2f, 2.0f, 1.0f, true, 100.0f, 80.0f, false});
  window.syncFromManager();
  const int starts = manager.starts;
  window.resetToDefault();
  EXPECT_EQ(manager.starts, starts + 1);
  EXPECT_TRUE(manager.running);
  EXPECT_FLOAT_EQ(manager.options.resolution, 0.05f);
  EXPECT_FLOAT_EQ(manager.options.extentX, 500.0f);
  EXPECT_FLOAT_EQ(manager.options.extentY, 500.0f);
  EXPECT_FALSE(manager.options.heightRangePresent);
  EXPECT_TRUE(manager.options.activeMapOnly);
  window.resetToDefault();  // nothing edited: restarted all the same
  EXPECT_EQ(manager.starts, starts + 2);
  EXPECT_TRUE(toastTexts().empty());
}

TEST_F(MapMgrWindowTest, ShowingFillsTheManualRangeFromTheCurrentFloor) {
  window.manualHeightRange = {0, 0};
  window.onShow();
  EXPECT_FLOAT_EQ(window.manualHeightRange[0], 1.75f);   // upper
  EXPECT_FLOAT_EQ(window.manualHeightRange[1], -0.25f);  // lower
  manager.options.heightRangePresent = true;
  manager.options.upperHeight = 3;
  manager.options.lowerHeight = 1;
  window.onShow();
  EXPECT_FLOAT_EQ(window.manualHeightRange[0], 3.0f);
  EXPECT_FLOAT_EQ(window.manualHeightRange[1], 1.0f);
}

TEST_F(MapMgrWindowTest, SaveAddsTheExtensionAndReportsThroughCopies) {
  const fs::path dir = fs::temp_directory_path() / ("mapmgr_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  dialogs->pushAnswer(dir / "map");
  dialogs->pushAnswer(dir / "missing" / "map");
  dialogs->pushAnswer(std::nullopt);
  dialogs->pushAnswer(dir / "absent.cvcm");
  dialogs->pushAnswer(dir / "folder.cvcm");
  dialogs->pushAnswer(dir / "folder.cvcm");
  fs::create_directories(dir / "folder.cvcm");
  platform::setFileDialogs(dialogs);

  window.onStartStreamingSave();
  ASSERT_TRUE(controller.sessions.io);
  EXPECT_EQ(controller.sessions.kind, storage::StreamingMapStorageRemoteController::kSave);
  auto* file = dynamic_cast<storage::SimpleFileBasedStorageIO*>(controller.sessions.io.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(fs::path(file->path()), dir / "map.cvcm");
  EXPECT_TRUE(file->isForWriting());
  EXPECT_EQ(dialogs->calls()[0].requiredExtension, ".cvcm");

  // Why the file cannot be opened comes with the failure, in the system's words.
  window.onStartStreamingSave();  // a folder that does not exist
  window.onStartStreamingSave();  // cancelled: nothing
  window.onStartStreamingLoad();  // a file that does not exist
  window.onStartStreamingSave();  // a folder in the file's place
  window.onStartStreamingLoad();
  const std::string missing = (dir / "missing").string(), absent = (dir / "absent.cvcm").string(),
                    folder = (dir / "folder.cvcm").string();
  EXPECT_EQ(toastTexts(),
            (std::vector<std::string>{
                "Failed to save to the file " + missing + "/map.cvcm: cannot create a file in " + missing +
                    " (No such file or directory)",
                "Failed to load the file " + absent + ": cannot open " + absent + " (No such file or directory)",
                "Failed to save to the file " + folder + ": " + folder + " is a folder (Is a directory)",
                "Failed to load the file " + folder + ": cannot open " + folder + " (Is a directory)"}));

  // The completion outlives the window that started the session.
  clearToasts();
  auto done = std::move(controller.sessions.onDone);
  {
    MapMgrWindow gone(&provider, &controller);
  }
  done(true);
  MapMgrWindow::transferCompletion("x", storage::StreamingMapStorageRemoteController::kSave)(false);
  MapMgrWindow::transferCompletion("x", storage::StreamingMapStorageRemoteController::kLoad)(false);
  EXPECT_EQ(toastTexts(), (std::vector<std::string>{"Map has been saved to " + (dir / "map.cvcm").string(),
                                                    "Failed to download the map file", "Failed to upload the map file"}));

  // What a session that succeeded left out reaches the user beside the success.
  clearToasts();
  controller.sessions.told.map2D = storage::Map2DProblem::PortUnconnected;
  controller.sessions.told.portConnect = qz::varnelcore::zenoh::OpenFailure::Refused;
  controller.sessions.told.commandPort = 1445;
  dialogs->pushAnswer(dir / "map");
  window.onStartStreamingSave();
  ASSERT_TRUE(controller.sessions.onDone);
  controller.sessions.onDone(true);
  EXPECT_EQ(toastTexts(), (std::vector<std::string>{"Map has been saved to " + (dir / "map.cvcm").string(),
                                                    "Note: the file holds the 3D map only: the 2D map could not be read "
                                                    "from the device's command port 1445 (connection refused)"}));
  controller.sessions.io.reset();
  fs::remove_all(dir);
}

// The reasons and notes a user is told, as the shipped English texts word them.
TEST_F(MapMgrWindowTest, TransferFailuresAndNotesAreWorded) {
  using storage::Map2DProblem;
  using storage::SessionFailure;
  constexpr uint16_t kSave = storage::StreamingMapStorageRemoteController::kSave;
  constexpr uint16_t kLoad = storage::StreamingMapStorageRemoteController::kLoad;
  struct Failure {
    uint16_t kind;
    SessionFailure failure;
    uint64_t offset;
    const char* text;
    const char* zh = nullptr;  // the shipped Chinese text, where looked at
  } failures[] = {
      {kSave, SessionFailure::None, 0, "Failed to download the map file"},
      {kSave, SessionFailure::Other, 0, "Failed to download the map file"},
      {kSave, SessionFailure::Stopped, 0, "Failed to download the map file: stopped by the user"},
      {kSave, SessionFailure::Disconnected, 0,
       "Failed to download the map file: disconnected from the device during the transfer",
       "下载地图文件失败：传输过程中已断开与设备的连接"},
      {kLoad, SessionFailure::DeviceBusy, 0, "Failed to upload the map file: the device is busy with another map transfer"},
      {kLoad, SessionFailure::DeviceRefused, 0, "Failed to upload the map file: the device refused the map file"},
      {kSave, SessionFailure::DeviceRefused, 0, "Failed to download the map file: the device refused to hand over its map"},
      {kSave, SessionFailure::ConnectionLost, 0, "Failed to download the map file: the connection to the device was lost"},
      {kLoad, SessionFailure::NotConnected, 0, "Failed to upload the map file: not connected to a device"},
      {kLoad, SessionFailure::NotAMapFile, 0, "Failed to upload the map file: the file is not a map file"},
      {kLoad, SessionFailure::FileCutShort, 4242, "Failed to upload the map file: the file is cut short (at byte 4242)"},
      {kSave, SessionFailure::FileWriteFailed, 0, "Failed to download the map file: the map file could not be written"},
      {kLoad, SessionFailure::FileCutShort, 70000, "Failed to upload the map file: the file is cut short (at byte 70000)",
       "上传地图文件失败：文件不完整（在第 70000 字节处）"},
      {kLoad, SessionFailure::FileUnreadable, 512, "Failed to upload the map file: the file could not be read (at byte 512)",
       "上传地图文件失败：无法读取文件（在第 512 字节处）"},
      {kSave, SessionFailure::NotConnected, 0, "Failed to download the map file: not connected to a device",
       "下载地图文件失败：未连接到设备"},
      // Never "stopped by the user" once the whole map has moved.
      {kSave, SessionFailure::EndUnconfirmed, 0,
       "Failed to download the map file: the whole map arrived, but the device did not confirm the end of the transfer"},
      // A load every block of which went out: only the device knows whether it took it.
      {kLoad, SessionFailure::OutcomeUnknown, 0,
       "The map upload is not confirmed: the device did not confirm whether it took the map; check the map on the device",
       "地图上传未得到确认：设备未确认是否已接收该地图；请检查设备上的地图"},
      {kLoad, SessionFailure::NoAnswer, 0, "Failed to upload the map file: the device did not answer"},
      {kSave, SessionFailure::DeviceFailed, 0, "Failed to download the map file: the device reported that the transfer failed",
       "下载地图文件失败：设备报告传输失败"},
  };
  const auto chinese = [] {
    auto zh = englishTexts();
    EXPECT_TRUE(zh->loadLocales());
    EXPECT_TRUE(zh->setLocale("zh-CN"));
    return zh;
  }();
  // Runs `check` with the Chinese texts, then goes back to English.
  const auto inChinese = [&](const std::function<void()>& check) {
    i18n::setTranslator(chinese);
    check();
    i18n::setTranslator(englishTexts());
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.text);
    storage::SessionReport report;
    report.failure = f.failure;
    report.offset = f.offset;
    EXPECT_EQ(transferFailureText(f.kind, report), f.text);
    if (f.zh) inChinese([&] { EXPECT_EQ(transferFailureText(f.kind, report), f.zh); });
  }

  using Connect = qz::varnelcore::zenoh::OpenFailure;
  struct Note {
    uint16_t kind;
    Map2DProblem problem;
    std::vector<std::string> entries;
    map2d_records::Records layers;  // a load's 2D upload: not every layer the file's
    std::vector<std::string> texts;
    Connect connect = Connect::None;
    bool notDurable = false;
    std::vector<std::string> zh = {};  // the shipped Chinese texts, where looked at
    bool endUnconfirmed = false;
    storage::LateStop stoppedTooLate = storage::LateStop::None;
    std::string unresolvedHost = {};
  } notes[] = {
      {kSave, Map2DProblem::None, {}, {}, {}},
      {kSave, Map2DProblem::PortTimedOut, {}, {},
       {"Note: the file holds the 3D map only: the 2D map could not be read from the device's command port 1445 (timed out)"}},
      // A connect that failed is named by what failed, as the connection window names it.
      {kLoad, Map2DProblem::PortUnconnected, {}, {},
       {"Note: the 3D map was loaded, the 2D map was not: it could not be sent to the device's command port 1445 "
        "(connection refused)"},
       Connect::Refused,
       false,
       {"注意：已加载三维地图，未加载二维地图：无法通过设备命令端口 1445 发送二维地图（连接被拒绝）"}},
      {kSave, Map2DProblem::PortUnconnected, {}, {},
       {"Note: the file holds the 3D map only: the 2D map could not be read from the device's command port 1445 "
        "(host not found)"},
       Connect::HostNotFound,
       false,
       {"注意：文件仅包含三维地图：无法从设备命令端口 1445 读取二维地图（找不到主机）"}},
      {kSave, Map2DProblem::PortUnconnected, {}, {},
       {"Note: the file holds the 3D map only: the 2D map could not be read from the device's command port 1445 "
        "(host unreachable)"},
       Connect::Unreachable},
      // The setting sent it to 1445 only because its host does not resolve: the note names it.
      {kSave, Map2DProblem::PortUnconnected, {}, {},
       {"Note: the file holds the 3D map only: the 2D map could not be read from the device's command port 1445 "
        "(connection refused)",
        "Note: VARNEL_COMMAND_PORT names the host nohost.invalid for this device, which does not resolve: it was "
        "asked at the command port 1445"},
       Connect::Refused,
       false,
       {"注意：文件仅包含三维地图：无法从设备命令端口 1445 读取二维地图（连接被拒绝）",
        "注意：VARNEL_COMMAND_PORT 为此设备指定的主机 nohost.invalid 无法解析：已改用命令端口 1445"},
       false,
       storage::LateStop::None,
       "nohost.invalid"},
      {kSave, Map2DProblem::PortUnconnected, {}, {},
       {"Note: the file holds the 3D map only: the 2D map could not be read from the device's command port 1445 "
        "(no answer from the device (time-out))"},
       Connect::TimedOut},
      {kSave, Map2DProblem::None, {}, {},
       {"Note: the map file is in place, but the disk did not confirm it is stored for good: a power cut may lose it"},
       Connect::None,
       true,
       {"注意：地图文件已写入，但磁盘未确认其已持久保存：断电可能导致其丢失"}},
      {kLoad, Map2DProblem::SectionUnreadable, {}, {},
       {"Note: the 3D map was loaded, the 2D map was not: the file's 2D map could not be read"}},
      {kSave, Map2DProblem::None, {"home_dock_pose/dock", "poi/a"}, {},
       {"Note: 2 2D map entries with repeated names were left out"}},
      // A load that ended loaded says, layer by layer, what of its 2D map is not the file's.
      {kLoad, Map2DProblem::None, {}, {map2d_records::refused("virtual_walls"), map2d_records::refused("landmark")},
       {"Note: The device's 2D map: virtual walls, landmarks: as it was (the device refused the file's); the rest "
        "unchanged"},
       Connect::None,
       false,
       {"注意：设备的二维地图：虚拟墙、地标：保持原样（设备拒绝了文件中的内容）；其余未改变"}},
      // An upload the command port broke off after some layers: the words say what they hold.
      {kLoad, Map2DProblem::PortFailed, {}, {map2d_records::replaced("explore"), map2d_records::unconfirmed("virtual_walls")},
       {"Note: The device's 2D map: partly replaced by the file's (explore map); virtual walls: not confirmed (may be "
        "cleared, partly replaced or the file's); the rest unchanged"}},
      {kLoad, Map2DProblem::None, {},
       {map2d_records::replaced("explore"), map2d_records::refused("landmark"), map2d_records::homePoseOnly()},
       {"Note: The device's 2D map: partly replaced by the file's (explore map); landmarks: as it was (the device "
        "refused the file's); home dock pose: partly replaced (the file's home pose, the device's own home docks); the "
        "rest unchanged"}},
      {kSave, Map2DProblem::None, {}, {},
       {"Note: the device did not confirm the end of the transfer; its last status said the transfer was done"},
       Connect::None,
       false,
       {"注意：设备未确认传输结束；其最后的状态表明传输已完成"},
       true},
      {kLoad, Map2DProblem::None, {}, {},
       {"Note: the Cancel came after the device had the whole map: the device loaded it"},
       Connect::None,
       false,
       {"注意：取消时设备已收到完整地图：设备已加载该地图"},
       false,
       storage::LateStop::Cancel},
      {kLoad, Map2DProblem::None, {}, {},
       {"Note: the disconnect came after the device had the whole map: the device loaded it"},
       Connect::None,
       false,
       {"注意：断开连接时设备已收到完整地图：设备已加载该地图"},
       false,
       storage::LateStop::Disconnect},
  };
  for (const auto& n : notes) {
    storage::SessionReport report;
    report.map2D = n.problem;
    report.commandPort = 1445;
    report.entriesLeftOut = n.entries;
    report.layers2D = n.layers;
    if (!n.layers.empty()) report.map2DUpload = storage::Map2DUpload::Partly;
    report.portConnect = n.connect;
    report.notDurable = n.notDurable;
    report.endUnconfirmed = n.endUnconfirmed;
    report.stoppedTooLate = n.stoppedTooLate;
    report.commandPortHostUnresolved = n.unresolvedHost;
    EXPECT_EQ(report.hasNote(), !n.texts.empty());
    EXPECT_EQ(transferNoteTexts(n.kind, report), n.texts);
    for (const auto& t : n.texts) EXPECT_EQ(t.find(": :"), std::string::npos);
    if (!n.zh.empty()) inChinese([&] { EXPECT_EQ(transferNoteTexts(n.kind, report), n.zh); });
  }

  // A load that did not end loaded says what its 2D upload left on the device,
  // only as far as the device answered, with layers named as a user knows them.
  using storage::Map2DUpload;
  using namespace map2d_records;
  struct Upload {
    SessionFailure failure;
    Map2DUpload upload;
    Records layers;
    bool map3DKept;
    const char* text;
    const char* zh = nullptr;
  } uploads[] = {
      {SessionFailure::Stopped, Map2DUpload::NotSent, {}, true, "Failed to upload the map file: stopped by the user"},
      {SessionFailure::Stopped, Map2DUpload::Unchanged, {}, true,
       "Failed to upload the map file: stopped by the user. The device's 2D map was left unchanged; its 3D map was kept."},
      {SessionFailure::Stopped, Map2DUpload::Partly, {replaced("explore"), replaced("virtual_walls")}, true,
       "Failed to upload the map file: stopped by the user. The device's 2D map: partly replaced by the file's "
       "(explore map, virtual walls); the rest unchanged; its 3D map was kept.",
       "上传地图文件失败：已被用户取消。设备的二维地图：已被文件中的地图部分替换（探索地图、虚拟墙）；其余未改变；"
       "其三维地图保持不变。"},
      // A wait given up: the layer may be cleared, partly replaced or the file's; no end answer, no word on the 3D map.
      {SessionFailure::Stopped, Map2DUpload::Partly,
       {replaced("explore"), unconfirmed("virtual_tracks"), unconfirmed("home_dock_pose")}, false,
       "Failed to upload the map file: stopped by the user. The device's 2D map: partly replaced by the file's "
       "(explore map); virtual tracks, home dock pose: not confirmed (may be cleared, partly replaced or the file's); "
       "the rest unchanged; 3D map: not confirmed.",
       "上传地图文件失败：已被用户取消。设备的二维地图：已被文件中的地图部分替换（探索地图）；虚拟轨道、充电座位姿："
       "未确认（可能已被清空、部分替换或为文件中的内容）；其余未改变；三维地图：未确认。"},
      {SessionFailure::ConnectionLost, Map2DUpload::Partly, {cleared("virtual_walls")}, true,
       "Failed to upload the map file: the connection to the device was lost. The device's 2D map: virtual walls: left "
       "cleared; the rest unchanged; its 3D map was kept.",
       "上传地图文件失败：与设备的连接已断开。设备的二维地图：虚拟墙：已被清空；其余未改变；其三维地图保持不变。"},
      {SessionFailure::DeviceFailed, Map2DUpload::Replaced, {}, true,
       "Failed to upload the map file: the device reported that the transfer failed. The device's 2D map was replaced "
       "by the file's; its 3D map was kept.",
       "上传地图文件失败：设备报告传输失败。设备的二维地图已被文件中的地图替换；其三维地图保持不变。"},
      // A refused load whose device refused a 2D layer: that layer is as it was.
      {SessionFailure::DeviceFailed, Map2DUpload::Partly, {replaced("explore"), refused("virtual_walls")}, true,
       "Failed to upload the map file: the device reported that the transfer failed. The device's 2D map: partly "
       "replaced by the file's (explore map); virtual walls: as it was (the device refused the file's); the rest "
       "unchanged; its 3D map was kept.",
       "上传地图文件失败：设备报告传输失败。设备的二维地图：已被文件中的地图部分替换（探索地图）；虚拟墙：保持原样"
       "（设备拒绝了文件中的内容）；其余未改变；其三维地图保持不变。"},
      // The home pose taken, the docks refused.
      {SessionFailure::Stopped, Map2DUpload::Partly, {homePoseOnly()}, true,
       "Failed to upload the map file: stopped by the user. The device's 2D map: home dock pose: partly replaced (the "
       "file's home pose, the device's own home docks); the rest unchanged; its 3D map was kept.",
       "上传地图文件失败：已被用户取消。设备的二维地图：充电座位姿：部分替换（回充位姿为文件中的内容，充电座为设备原有的"
       "内容）；其余未改变；其三维地图保持不变。"},
      // Whether the device took the 3D map only it knows.
      {SessionFailure::OutcomeUnknown, Map2DUpload::Replaced, {}, false,
       "The map upload is not confirmed: the device did not confirm whether it took the map; check the map on the "
       "device. The device's 2D map was replaced by the file's."},
  };
  for (const auto& u : uploads) {
    SCOPED_TRACE(u.text);
    storage::SessionReport report;
    report.failure = u.failure;
    report.map2DUpload = u.upload;
    report.layers2D = u.layers;
    report.map3DKept = u.map3DKept;
    EXPECT_EQ(transferFailureText(kLoad, report), u.text);
    // The logged error text comes from the same table.
    const std::string logged = storage::map2DUploadText(report);
    if (!logged.empty()) {
      EXPECT_NE(std::string(u.text).find(logged), std::string::npos) << logged;
    }
    if (u.zh) inChinese([&] { EXPECT_EQ(transferFailureText(kLoad, report), u.zh); });
  }
  // A load whose 2D map is wholly the file's has no note about it.
  {
    storage::SessionReport report;
    report.map2DUpload = Map2DUpload::Replaced;
    report.layers2D = {replaced("explore")};
    EXPECT_FALSE(report.hasNote());
    EXPECT_TRUE(transferNoteTexts(kLoad, report).empty());
  }
  // The English catalogue says what the table says, and every row is in Chinese.
  for (const auto& word : storage::map2DWords()) {
    SCOPED_TRACE(word.key);
    EXPECT_EQ(i18n::tr(word.key, "mapmgr_win"), word.english);
    EXPECT_NE(chinese->translate(word.key, "mapmgr_win"), word.key);
  }
}

// A failure is an error toast; a load whose outcome only the device knows is
// a warning, since the map may well be loaded.
TEST_F(MapMgrWindowTest, AnUnconfirmedLoadIsAWarningNotAnError) {
  constexpr uint16_t kLoad = storage::StreamingMapStorageRemoteController::kLoad;
  struct Case {
    storage::SessionFailure failure;
    ToastKind kind;
  } cases[] = {{storage::SessionFailure::OutcomeUnknown, ToastKind::Warning},
               {storage::SessionFailure::Stopped, ToastKind::Error}};
  for (const auto& c : cases) {
    clearToasts();
    storage::SessionReport told;
    told.failure = c.failure;
    MapMgrWindow::transferCompletion("x", kLoad, [told] { return told; })(false);
    const auto toasts = toastSnapshot();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(int(toasts[0].kind), int(c.kind)) << int(c.failure);
  }
}

// The completion that runs again when the device answered the end late says
// that its words correct the earlier ones; the first words say nothing of it.
TEST_F(MapMgrWindowTest, ALateEndAnswerCorrectsTheWordsGivenBefore) {
  constexpr uint16_t kLoad = storage::StreamingMapStorageRemoteController::kLoad;
  storage::SessionReport told;
  told.failure = storage::SessionFailure::OutcomeUnknown;
  MapMgrWindow::transferCompletion("x.cvcm", kLoad, [&told] { return told; })(false);
  told = {};
  told.lateEndAnswer = true;
  told.stoppedTooLate = storage::LateStop::Cancel;
  MapMgrWindow::transferCompletion("x.cvcm", kLoad, [&told] { return told; })(true);
  const auto texts = toastTexts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].find("late"), std::string::npos) << texts[0];
  EXPECT_EQ(texts[1], "The device answered the end of the last transfer late. Corrected: Map has been loaded from x.cvcm");
  EXPECT_EQ(texts[2], "Note: the Cancel came after the device had the whole map: the device loaded it");
}

// While the device finishes the session, the transfer line says so.
TEST_F(MapMgrWindowTest, TheTransferSaysWhenTheDeviceIsFinishing) {
  HeadlessGui gui;
  ScopedItemProbe probe;
  controller.sessions.active = true;
  controller.sessions.kind = storage::StreamingMapStorageRemoteController::kLoad;
  window.setVisible(true);
  const auto shown = [&](bool finishing) {
    controller.sessions.finishing = finishing;
    for (int i = 0; i < 3; ++i) {
      (*probe).beginFrame();
      gui.frame([&] { window.render(); });
    }
    return (*probe).find("finishing", window.id()).has_value();
  };
  EXPECT_FALSE(shown(false));
  EXPECT_TRUE(shown(true));
  EXPECT_FALSE(shown(false));
}

// The footer says which stage the transfer is in, in the user's language:
// the 2D map before the blocks (a percentage there would stand at 0.0% for
// the whole 2D map and read as a stall), then the blocks' progress, then the
// device finishing.
TEST_F(MapMgrWindowTest, TheFooterSaysWhichStageTheTransferIsIn) {
  using Stage = storage::SessionStage;
  constexpr uint16_t kSave = storage::StreamingMapStorageRemoteController::kSave;
  constexpr uint16_t kLoad = storage::StreamingMapStorageRemoteController::kLoad;
  struct Case {
    uint16_t kind;
    Stage stage;
    std::uint8_t progress;
    const char* english;
    const char* chinese;
  };
  const Case cases[] = {
      {kSave, Stage::Starting, 0, "Downloading: starting...", "下载：正在开始……"},
      {kSave, Stage::Map2D, 0, "Downloading the 2D map...", "下载二维地图……"},
      {kSave, Stage::Blocks, 128, "Downloading blocks: 50.2%", "下载地图块进度：50.2%"},
      {kLoad, Stage::Map2D, 0, "Uploading the 2D map...", "上传二维地图……"},
      {kLoad, Stage::Blocks, 255, "Uploading blocks: 100.0%", "上传地图块进度：100.0%"},
      {kLoad, Stage::Finishing, 255, "The device is finishing...", "设备正在完成传输……"},
  };
  HeadlessGui gui;
  ScopedItemProbe probe;
  controller.sessions.active = true;
  window.setVisible(true);
  for (const bool chinese : {false, true}) {
    auto texts = englishTexts();
    if (chinese) {
      ASSERT_TRUE(texts->setLocale("zh-CN"));
    }
    i18n::setTranslator(texts);
    for (const Case& c : cases) {
      const char* words = chinese ? c.chinese : c.english;
      SCOPED_TRACE(words);
      controller.sessions.kind = c.kind;
      controller.sessions.stage = c.stage == Stage::Finishing ? Stage::Blocks : c.stage;
      controller.sessions.finishing = c.stage == Stage::Finishing;
      controller.sessions.progress = c.progress;
      for (int i = 0; i < 6; ++i) {
        (*probe).beginFrame();
        gui.frame([&] { window.render(); });
      }
      EXPECT_EQ(MapMgrWindow::stageText(c.kind, c.stage, c.progress), words);
      // Drawn (the device finishing is probed under a name of its own).
      EXPECT_TRUE((*probe).find(c.stage == Stage::Finishing ? "finishing" : words, window.id()))
          << "the footer does not say it";
    }
  }
  i18n::setTranslator(englishTexts());
}

// The cancel button asks the session to stop and returns: it never joins the
// session (which can wait on the device) on the UI thread.
TEST_F(MapMgrWindowTest, CancelNeverWaitsForTheSession) {
  HeadlessGui gui;
  ScopedItemProbe probe;
  controller.sessions.active = true;
  controller.sessions.kind = storage::StreamingMapStorageRemoteController::kLoad;
  window.setVisible(true);
  auto frame = [&] {
    (*probe).beginFrame();
    gui.frame([&] { window.render(); });
  };
  // Shown once its place has settled, a few hidden frames at the most.
  for (int i = 0; i < 6; ++i) frame();
  const auto cancel = (*probe).find("cancel", window.id());
  ASSERT_TRUE(cancel);
  HeadlessGui::click(ImVec2(cancel->centreX(), cancel->centreY()), frame);
  EXPECT_EQ(controller.sessions.cancels, 1);
  EXPECT_EQ(controller.sessions.stops, 0);
}

// The 2D map section opened by the user stays open when the language changes.
TEST_F(MapMgrWindowTest, AnOpenSectionStaysOpenAcrossALanguageSwitch) {
  HeadlessGui gui;
  ScopedItemProbe probe;
  window.setVisible(true);
  auto frame = [&] {
    (*probe).beginFrame();
    gui.frame([&] { window.render(); });
  };
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_FALSE((*probe).find("comap export", window.id())) << "closed at first";
  const auto header = (*probe).find("comap section", window.id());
  ASSERT_TRUE(header);
  HeadlessGui::click(ImVec2(header->centreX(), header->centreY()), frame);
  frame();
  ASSERT_TRUE((*probe).find("comap export", window.id()));

  auto chinese = englishTexts();
  ASSERT_TRUE(chinese->setLocale("zh-CN"));
  i18n::setTranslator(chinese);
  for (int i = 0; i < 3; ++i) frame();
  const bool stillOpen = (*probe).find("comap export", window.id()).has_value();
  i18n::setTranslator(englishTexts());
  EXPECT_TRUE(stillOpen) << "the section closed with the language switch";
}

// The progress bar is sized with the display scale and never wider than the
// rest of the content: the window keeps its width while a transfer starts
// and when it ends. In Chinese, whose texts are short, the content is
// narrower than the bar's own width.
TEST_F(MapMgrWindowTest, ProgressBarFollowsTheScaleAndKeepsTheWindowWidth) {
  auto chinese = englishTexts();
  ASSERT_TRUE(chinese->setLocale("zh-CN"));
  i18n::setTranslator(chinese);
  struct English {
    ~English() { i18n::setTranslator(englishTexts()); }
  } restore;
  float barWidth[2] = {0, 0};
  for (int s = 0; s < 2; ++s) {
    const float scale = float(s + 1);
    SCOPED_TRACE(scale);
    HeadlessGui gui;
    ImGui::GetStyle().ScaleAllSizes(scale);  // as the front end scales the GUI
    ImGui::GetIO().FontGlobalScale = scale;
    ScopedItemProbe probe;
    UIContainer container(nullptr, nullptr);
    // Wide enough that the window's room takes its note at the scaled width.
    container.setWindowArea({0, 0, 2400, 900}, scale, {});
    auto mapMgr = std::make_shared<MapMgrWindow>(&provider, &controller);
    container.addWindow(mapMgr);
    mapMgr->setVisible(true);
    auto widthAfterFrames = [&] {
      for (int i = 0; i < 5; ++i) gui.frame([&] { container.renderAll(); });
      const ImGuiWindow* w = ImGui::FindWindowByName(mapMgr->title().c_str());
      return w ? w->Size.x : -1.0f;
    };
    const float before = widthAfterFrames();
    ASSERT_GT(before, 0);
    controller.sessions.kind = storage::StreamingMapStorageRemoteController::kSave;
    controller.sessions.active = true;
    const float during = widthAfterFrames();
    EXPECT_EQ(during, before) << "the window widened when the transfer started";
    const auto bar = (*probe).find("progress bar", mapMgr->id());
    controller.sessions.active = false;
    const float after = widthAfterFrames();
    EXPECT_EQ(after, before);
    container.removeAll();
    ASSERT_TRUE(bar);
    barWidth[s] = bar->maxX - bar->minX;
  }
  EXPECT_NEAR(barWidth[1], 2 * barWidth[0], 0.05f * barWidth[0]) << barWidth[0] << " at scale 1";
}

TEST_F(MapMgrWindowTest, RendersHeadless) {
  HeadlessGui gui;
  window.setVisible(true);
  for (int i = 0; i < 3; ++i) gui.frame([&] { window.render(); });
  EXPECT_TRUE(manager.running);
}


// The comap exporter without a device: the bitmap suffix comes from the
// dialog, a preview map without cells has nothing to export (and no crash in
// the writer), no map at all is a failed generation, and showing resets the
// mode.
TEST_F(MapMgrWindowTest, ComapExporterReportsMissingAndEmptyMaps) {
  auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  const fs::path dir = fs::temp_directory_path() / ("comapexp_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  dialogs->pushAnswer(dir / "floor");
  platform::setFileDialogs(dialogs);
  ComapExporterWindow exporter(&provider, nullptr);

  exporter.generate();  // the stub manager has no preview map
  EXPECT_EQ(dialogs->calls()[0].requiredExtension, ".bmp");
  EXPECT_EQ(dialogs->calls()[0].title, "Save 2D Comap");
  // Done within the call: only its result shows, no notice that it runs.
  EXPECT_EQ(toastTexts(), (std::vector<std::string>{"Failed to generate the map"}));
  EXPECT_FALSE(fs::exists(dir / "floor.bmp"));

  // A preview map that has no cells yet: nothing to export, nothing written.
  clearToasts();
  qz::varnelcore::mapping::OccupancyMapImpl emptyPreview;
  manager.previewMap = &emptyPreview;
  dialogs->pushAnswer(dir / "floor");
  exporter.generate();
  EXPECT_EQ(toastTexts(), (std::vector<std::string>{"Nothing to export: there is no map data yet, so " +
                                                    (dir / "floor.bmp").string() + " was not written"}));
  EXPECT_FALSE(fs::exists(dir / "floor.bmp"));
  manager.previewMap = nullptr;

  clearToasts();
  exporter.generate();  // cancelled: nothing
  EXPECT_TRUE(toastTexts().empty());

  exporter.exportMode = 1;
  exporter.setVisible(true);
  HeadlessGui gui;
  gui.frame([&] { exporter.render(); });
  EXPECT_EQ(exporter.exportMode, 0);
  exporter.exportMode = 1;
  exporter.setVisible(false);
  exporter.setVisible(true);
  gui.frame([&] { exporter.render(); });
  EXPECT_EQ(exporter.exportMode, 0);  // reopened: mode 0 again
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}


// The resolution field keeps what is typed, inside its range "[0.01 -
// 0.50]" or not, and says nothing while it is edited or left: options that
// make no map are refused at Generate (below), never changed unseen.
TEST_F(MapMgrWindowTest, ComapExporterResolutionFieldKeepsWhatIsTyped) {
  HeadlessGui gui;
  ScopedItemProbe probe;
  ComapExporterWindow exporter(&provider, nullptr);
  exporter.setVisible(true);
  auto frame = [&] {
    (*probe).beginFrame();
    gui.frame([&] {
      exporter.exportMode = 1;  // showing resets the mode
      exporter.render();
    });
  };
  for (int i = 0; i < 3; ++i) frame();
  const struct {
    const char* typed;
    float kept;
  } cases[] = {{"0.001", 0.001f}, {"0.7", 0.7f}, {"-1", -1.0f}, {"0.25", 0.25f}, {"0.01", 0.01f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    clearToasts();
    const auto field = (*probe).find("resolution", exporter.id());
    ASSERT_TRUE(field);
    HeadlessGui::click(ImVec2(field->minX + 10, field->centreY()), frame);  // the text is selected on focus
    for (const char* ch = c.typed; *ch; ++ch) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*ch));
    frame();
    EXPECT_FLOAT_EQ(exporter.options.resolution, c.kept);
    HeadlessGui::click(ImVec2(field->minX + 2, field->minY - 8), frame);  // on the text above: leaves the field
    EXPECT_FLOAT_EQ(exporter.options.resolution, c.kept);
    EXPECT_TRUE(toastTexts().empty());
  }
}

// Options no map can have are refused before a file name is asked for; the
// user is told why and nothing is generated or written.
TEST_F(MapMgrWindowTest, ComapExporterRefusesOptionsThatMakeNoMapBeforeTheDialog) {
  auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  platform::setFileDialogs(dialogs);
  ComapExporterWindow exporter(&provider, nullptr);
  exporter.exportMode = 1;
  for (const auto& c : kRefusedEdits) {
    SCOPED_TRACE(c.what);
    clearToasts();
    exporter.options = Options{0.05f, 0.0f, 0.0f, false, 500.0f, 500.0f, true};
    c.edit(exporter.options);
    exporter.generate();
    EXPECT_TRUE(dialogs->calls().empty());
    EXPECT_FALSE(exporter.isGenerating());
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"Failed to generate the map: " + std::string(c.reason)});
    EXPECT_EQ(toastSnapshot().at(0).kind, ToastKind::Error);
  }
}

// Mode 1 generates on a pool thread: Generate is busy until the future is
// ready, which the window sees without waiting; a client without an active
// map gives no map and the generation failure toast.
TEST_F(MapMgrWindowTest, ComapExporterPollsTheGenerationOncePerFrame) {
  ::setenv("VARNEL_SCOUTING", "off", 1);
  auto client = qz::varnelcore::tools::remote::gui::RemoteClient::create();
  ASSERT_NE(client, nullptr);
  auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  const fs::path target = fs::temp_directory_path() / ("comapexp_" + std::to_string(::getpid()) + ".bmp");
  dialogs->pushAnswer(target);
  platform::setFileDialogs(dialogs);
  ComapExporterWindow exporter(&provider, client);
  exporter.exportMode = 1;  // the active map only, and no device: no map
  exporter.generate();
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Generating the 2D map..."});
  for (int i = 0; i < 500 && exporter.isGenerating(); ++i) {
    exporter.pollGeneration();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(exporter.isGenerating());
  // The notice went as the generation ended.
  EXPECT_EQ(toastTexts(), (std::vector<std::string>{"Failed to generate the map"}));
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace norg::robot_platforms::tarnwell::gui::ui

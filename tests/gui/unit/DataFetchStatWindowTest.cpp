// The fetch statistics window: row texts and when they are rebuilt, plain-text
// drawing, the loop-closure count over a filled store, and the floor view
// against a scripted comap manager.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include <imgui.h>

#include "gui/windows/DataFetchStatWindow.h"
#include "gui/windows/ItemProbe.h"
#include "gui/windows/UIContainer.h"
#include "i18n/Translator.h"
#include "tests/gui/unit/HeadlessGui.h"
#include "tests/gui/unit/SceneDataFill.h"

namespace {

using namespace norg::robot_platforms::tarnwell::gui::ui;
namespace remote = qz::varnelcore::tools::remote;
namespace st = varnel::scenetest;
using qz::varnelcore::mapping::FloorHeightHistogram;
using qz::varnelcore::mapping::FloorInfo;

// A translator over two small catalogues of the window's namespace.
class TestCatalogue {
 public:
  // The process id in the folder name keeps test processes running side by side apart. Two
  // catalogues alive in one process would share the folder, and the first one destroyed would
  // delete it for both, so a test holds one at a time.
  TestCatalogue() : dir_(std::filesystem::temp_directory_path() / ("varnel-stat-" + std::to_string(::getpid()))) {
    // The labels end in a space because a row's value is appended straight after them: "KF " and
    // "0/0 100%" give "KF 0/0 100%". The "Active Map" label carries "100% %s" on purpose, so that
    // a label used as a format string would show up as a wrong text or width.
    write("en-US", R"json({"Total KF(Fetched/All)": "KF ", "Total MP(Fetched/All)": "MP ",
      "Total Map(Fetched/All)": "Maps ", "Active KF Count": "AKF ", "Active MP Count": "AMP ",
      "KF Fetches(a,p)": "KFa ", "MP Fetches(a,p)": "MPa ", "LIDAR Scan Fetches(a,p)": "Scan ",
      "Active Map": "100% %s done ", "Loop Closure Edges in Active Map": "Loops ",
      "Comap Height Range All": "All"})json");
    write("de-DE", R"json({"Total KF(Fetched/All)": "SB ", "Total MP(Fetched/All)": "KP ",
      "Total Map(Fetched/All)": "Karten ", "Active KF Count": "ASB ", "Active MP Count": "AKP ",
      "KF Fetches(a,p)": "SBa ", "MP Fetches(a,p)": "KPa ", "LIDAR Scan Fetches(a,p)": "Scans ",
      "Active Map": "Karte ", "Loop Closure Edges in Active Map": "Schleifen "})json");
    // The locale files must already be on disk here, since loadLocales() reads them from
    // localesDir. The translator is installed for the whole process afterwards, so windows and row
    // builders find it without being handed it.
    i18n::TranslatorOptions opts;
    opts.localesDir = dir_.string() + "/";
    translator_ = std::make_shared<i18n::Translator>(opts);
    translator_->loadLocales();
    i18n::setTranslator(translator_);
  }
  // Uninstalls the translator before its folder goes, so that later tests do not go on using this
  // catalogue.
  ~TestCatalogue() {
    i18n::setTranslator(nullptr);
    std::filesystem::remove_all(dir_);
  }
  i18n::Translator& translator() { return *translator_; }

 private:
  // The file name is the namespace that the window's texts are looked up under, as in
  // i18n::tr(key, "data_stat_win"). The temporary stream closes at the end of the statement, so
  // the text is fully written before the locales are loaded.
  void write(const std::string& locale, const std::string& json) {
    std::filesystem::create_directories(dir_ / locale);
    std::ofstream(dir_ / locale / "data_stat_win.json") << json;
  }
  std::filesystem::path dir_;
  std::shared_ptr<i18n::Translator> translator_;
};

// Builds statistics from pairs of a member pointer and a value. Fields that are not listed keep
// the struct's defaults, and the expected texts count on those being zero.
MapFetchStatistics stats(std::initializer_list<std::pair<uint64_t MapFetchStatistics::*, uint64_t>> values) {
  MapFetchStatistics s;
  for (const auto& [field, value] : values) s.*field = value;
  return s;
}

TEST(FetchStatRows, TextsOfEveryRow) {
  TestCatalogue catalogue;
  using S = MapFetchStatistics;
  struct Case {
    const char* name;
    MapFetchStatistics stats;
    int row;
    const char* text;
  };
  // The expected percentages follow (held + 1) * 100 / (total + 1), cut to a whole number: 49 of
  // 99 gives 50/100 = 50%, 1 of 2 gives 2/3 = 66%, 9 of 4 gives 10/5 = 200%, and 0 of 0 gives 1/1
  // = 100% with no division by zero. With UINT64_MAX on both sides, adding one in 64 bits would
  // wrap to zero, which is why that case is here.
  const Case cases[] = {
      {"nothing held of nothing", S{}, 1, "KF 0/0 100%"},
      {"half the key frames", stats({{&S::keyFramesHeld, 49}, {&S::totalKeyFrames, 99}}), 1, "KF 49/99 50%"},
      {"percentage truncates", stats({{&S::mapPointsHeld, 1}, {&S::totalMapPoints, 2}}), 2, "MP 1/2 66%"},
      {"held above total", stats({{&S::mapPointsHeld, 9}, {&S::totalMapPoints, 4}}), 2, "MP 9/4 200%"},
      {"huge counts do not wrap",
       stats({{&S::keyFramesHeld, UINT64_MAX}, {&S::totalKeyFrames, UINT64_MAX}}), 1,
       "KF 18446744073709551615/18446744073709551615 100%"},
      {"maps", stats({{&S::mapsHeld, 2}, {&S::listedMaps, 3}}), 3, "Maps 2/3"},
      {"active key frames", stats({{&S::activeKeyFrames, 17}}), 4, "AKF 17"},
      {"active map points", stats({{&S::activeMapPoints, 5}}), 5, "AMP 5"},
      {"key-frame fetches join with a comma",
       stats({{&S::keyFramesArrived, 3}, {&S::pendingKeyFrames, 120}}), 6, "KFa 3,120"},
      {"map-point fetches join with comma space",
       stats({{&S::mapPointsArrived, 10}, {&S::pendingMapPoints, 4000}}), 7, "MPa 10, 4000"},
      {"scan fetches join with comma space",
       stats({{&S::lidarFramesArrived, 7}, {&S::pendingLidarFrames, 8}}), 8, "Scan 7, 8"},
      {"a label with percent and %s stays literal", stats({{&S::activeMapId, 4}}), 0, "100% %s done 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchStatRows rows;
    // With true as the third argument all nine rows, 0 to 8, are written even where old and new
    // values agree. The "nothing held of nothing" case depends on this, as it compares S{} with
    // S{}.
    EXPECT_EQ(updateFetchStatRows(S{}, c.stats, true, rows), 9);
    EXPECT_EQ(rows.at(c.row).text(), c.text);
  }
}

TEST(FetchStatRows, OnlyRowsWhoseValuesChangedAreRebuilt) {
  TestCatalogue catalogue;
  using S = MapFetchStatistics;
  struct Case {
    const char* name;
    MapFetchStatistics next;
    std::vector<int> rebuilt;
  };
  // Each case differs from this base in chosen fields only, so it has to repeat the base's two
  // values; leaving them out would count as a change of row 1.
  const MapFetchStatistics base = stats({{&S::keyFramesHeld, 1}, {&S::totalKeyFrames, 2}});
  const Case cases[] = {
      {"nothing changed", base, {}},
      {"key frames held", stats({{&S::keyFramesHeld, 2}, {&S::totalKeyFrames, 2}}), {1}},
      {"pending map points", stats({{&S::keyFramesHeld, 1}, {&S::totalKeyFrames, 2}, {&S::pendingMapPoints, 6}}), {7}},
      {"unknown maps shows in no row", stats({{&S::keyFramesHeld, 1}, {&S::totalKeyFrames, 2}, {&S::unknownMaps, 6}}), {}},
      {"active map and its key frames",
       stats({{&S::keyFramesHeld, 1}, {&S::totalKeyFrames, 2}, {&S::activeMapId, 3}, {&S::activeKeyFrames, 1}}),
       {0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts empty for each case, so after the call it holds just the rows that this one update
    // wrote.
    FetchStatRows rows;
    EXPECT_EQ(updateFetchStatRows(base, c.next, false, rows), int(c.rebuilt.size()));
    // The row numbers are compared in iteration order, so the lists in the cases must be written
    // in ascending order, as in {0, 4}.
    std::vector<int> keys;
    for (const auto& [row, text] : rows) keys.push_back(row);
    EXPECT_EQ(keys, c.rebuilt);
  }
}

// Mend: a reset emptied the rows, and each came back only when its value
// next changed, one at a time, moving every row and section below it. Every
// row now stays, with the emptied store's zeros, at once; a loop-closure
// count reads "-" until counted again.
TEST(DataFetchStatWindow, ResetShowsEveryRowAtOnce) {
  TestCatalogue catalogue;
  // The factory returns null, so this provider has a map store but no comap manager.
  remote::DataProviderInner provider(nullptr, [](remote::DataProvider&) { return nullptr; });
  // Gives the store something to lose, so that mapsHeld being 0 after the reset shows that it was
  // cleared.
  st::addMap(*provider.getMapObjectStore(), 1);
  DataFetchStatWindow window(&provider);
  using S = MapFetchStatistics;
  window.updateFetchStatistics(stats({{&S::keyFramesHeld, 2}, {&S::totalKeyFrames, 3}, {&S::activeMapId, 1}}));
  EXPECT_EQ(window.rows().size(), 9u);  // the first call writes every row, zeros included
  EXPECT_EQ(window.rows().at(1).text(), "KF 2/3 75%");
  // Either answer is accepted, because the statistics above set the active map for the rows only
  // and not in the store. The loop-closure row exists only after a successful count, so later
  // expectations depend on this flag.
  const bool counted = window.analyzeLoopClosures();
  if (counted) {
    EXPECT_EQ(window.rows().at(kLoopClosureRow).text(), "Loops 0");
  }

  window.resetMapManager();
  EXPECT_EQ(provider.getMapObjectStore()->getStatistics().mapsHeld, 0u);  // the store was cleared
  // Nine statistics rows, plus the loop-closure row if it had been written before the reset. A
  // reset neither drops that row nor adds it.
  const std::size_t rowCount = counted ? 10u : 9u;
  EXPECT_EQ(window.rows().size(), rowCount);
  EXPECT_EQ(window.rows().at(1).text(), "KF 0/0 100%");
  EXPECT_EQ(window.rows().at(0).text(), "100% %s done 0");
  if (counted) {
    EXPECT_EQ(window.rows().at(kLoopClosureRow).text(), "Loops -");
  }
  // All zeros again, which equals the state after the reset: no value changes, yet no row may
  // vanish.
  window.updateFetchStatistics(S{});
  EXPECT_EQ(window.rows().size(), rowCount);
  // One changed value must rewrite row 6 and leave the rest standing, row 1 included.
  window.updateFetchStatistics(stats({{&S::pendingKeyFrames, 5}}));
  EXPECT_EQ(window.rows().size(), rowCount);
  EXPECT_EQ(window.rows().at(6).text(), "KFa 0,5");
  EXPECT_EQ(window.rows().at(1).text(), "KF 0/0 100%");
}

TEST(DataFetchStatWindow, LocaleSwitchRewritesEveryRowAtOnce) {
  TestCatalogue catalogue;
  // Without a provider the window still keeps its rows, and the reset below works on them alone.
  DataFetchStatWindow window(nullptr);
  using S = MapFetchStatistics;
  // The values pass through a reset and a second update first, so the switch has to use the latest
  // ones: 3/3 at 100%, not the earlier 2/3 at 75%.
  window.updateFetchStatistics(stats({{&S::keyFramesHeld, 2}, {&S::totalKeyFrames, 3}}));
  window.resetMapManager();
  window.updateFetchStatistics(stats({{&S::keyFramesHeld, 3}, {&S::totalKeyFrames, 3}}));
  // No update follows the switch, so the new labels must come from the locale change itself and
  // not from a changed value.
  ASSERT_TRUE(catalogue.translator().setLocale("de-DE"));
  std::map<int, std::string> rows;
  for (const auto& [row, labelled] : window.rows()) rows[row] = labelled.text();
  // Row 1 shows the last update and the others its zeros. There is no loop-closure row, as no
  // count was made.
  const std::map<int, std::string> expected = {{0, "Karte 0"},   {1, "SB 3/3 100%"}, {2, "KP 0/0 100%"},
                                  {3, "Karten 0/0"}, {4, "ASB 0"},       {5, "AKP 0"},
                                  {6, "SBa 0,0"},   {7, "KPa 0, 0"},    {8, "Scans 0, 0"}};
  EXPECT_EQ(rows, expected);
}

// A comap manager with fixed floors that records what the window asks of it.
class ScriptedComap : public remote::LIDAR2DComapManager {
 public:
  // Left at its default, the histogram makes the window show "no data" in place of the plot.
  FloorHeightHistogram histogram;
  std::vector<FloorInfo> floors;
  int current = -1;
  remote::LIDAR2DComapGeneratingOptions options;
  bool autoFloor = true;
  // Calls are counted rather than flagged, so a test can tell one restart from several. Stops are
  // counted even when no preview was running.
  int stops = 0, starts = 0;

  bool getCurrentFloor(FloorInfo&) override { return false; }
  size_t getFloors(int& id, std::vector<FloorInfo>& out) override {
    id = current;
    out = floors;
    return out.size();
  }
  void getFloorHeightHistogram(FloorHeightHistogram& out) override { out = histogram; }
  std::pair<float, float> getResolutionRange() override { return {0.5f, 0.01f}; }
  unsigned getMaxCellCount() override { return 1u << 30; }
  bool requestRefresh() override { return false; }
  bool startPreview(const remote::LIDAR2DComapGeneratingOptions& o) override {
    options = o;
    ++starts;
    return true;
  }
  bool isPreviewRunning() override { return starts > stops; }
  void stopPreview() override { ++stops; }
  // Leaves both arguments as the caller set them.
  void getPreviewUpdate(norg::core::RectangleF&, bool&) override {}
  // Hands back what startPreview() last stored, or what a test put there directly. This is how the
  // window learns on its next updateComapInfo() of a height range it has applied itself.
  void getPreviewOptions(remote::LIDAR2DComapGeneratingOptions& out) override { out = options; }
  void setAutoFloor(bool on) override { autoFloor = on; }
  bool isAutoFloor() override { return autoFloor; }
  remote::OccupancyGrid2DRef* getPreviewMap() override { return nullptr; }
  std::shared_ptr<remote::OccupancyGrid2DRef> generateFullComap(const remote::LIDAR2DComapGeneratingOptions&, bool,
                                                                unsigned, const std::atomic<bool>*) override {
    return nullptr;
  }
};

// The stored text is drawn as it is: its item is exactly as wide as its
// label and the room of the row's own widest value: where the room allows,
// counts as long as the largest of their type.
TEST(DataFetchStatWindow, RowsAreDrawnAsPlainText) {
  TestCatalogue catalogue;
  HeadlessGui gui;
  ScopedItemProbe probe;
  UIContainer container(nullptr, nullptr);
  auto window = std::make_shared<DataFetchStatWindow>(nullptr);
  container.addWindow(window);
  window->setVisible(true);
  // The one-digit value is much narrower than the room kept for it, so the width checked below is
  // that of the reserved room and not of "7".
  window->updateFetchStatistics(stats({{&MapFetchStatistics::activeMapId, 7}}));
  // An ImGui window fits itself to the content measured in the frame before, so positions and
  // sizes are read only after a few frames.
  for (int i = 0; i < 3; ++i) gui.frame([&] { container.renderAll(); });
  auto row = probe->find("row 0", window->id());
  ASSERT_TRUE(row);
  // Text is measured inside a frame because ImGui's current font is set up when a frame begins.
  gui.frame([&] {
    EXPECT_FLOAT_EQ(row->maxX - row->minX,
                    ImGui::CalcTextSize("100% %s done ").x + ImGui::CalcTextSize(widestFetchValue(0, kMostCountDigits).c_str()).x);
  });
}

// Clicks an item where the probe saw it, over two frames (press, release).
void click(HeadlessGui& gui, UIContainer& container, const ProbedItem& item) {
  // The item's rectangle comes from an earlier frame, so the layout must have settled before a
  // click, or the press lands beside it. ImGui buttons act on the release over the same item; the
  // third frame then draws what the click changed.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(item.centreX(), item.centreY());
  io.MouseDown[0] = true;
  gui.frame([&] { container.renderAll(); });
  io.MouseDown[0] = false;
  gui.frame([&] { container.renderAll(); });
  gui.frame([&] { container.renderAll(); });
}

// A data provider whose comap manager is a ScriptedComap.
struct ScriptedProvider {
  // Points into the manager that the provider owns, so it is valid only as long as the provider
  // is. It must be declared before the provider: the factory runs while the provider is being
  // constructed, and a later nullptr initialiser would wipe out the pointer it had stored.
  ScriptedComap* comap = nullptr;
  // The factory captures this, so the object has to stay where it was built.
  remote::DataProviderInner provider{nullptr, [this](remote::DataProvider&) {
                                       auto m = std::make_unique<ScriptedComap>();
                                       comap = m.get();
                                       return m;
                                     }};
};

// The window over a ScriptedProvider, shown in a container of a GUI context
// without a display, its items probed.
class DataFetchStatPanel : public ::testing::Test, protected ScriptedProvider {
 protected:
  // The body runs after all members are initialised, so it can use the window although that is
  // declared last.
  DataFetchStatPanel() {
    container.addWindow(window);
    window->setVisible(true);
  }
  // Declaration order matters: the translator and the GUI context exist before the container and
  // the window, and are destroyed after them. The provider sits in the base class, so it is built
  // before the window that points to it and outlives it.
  TestCatalogue catalogue;
  HeadlessGui gui;
  ScopedItemProbe probe;
  UIContainer container{nullptr, nullptr};
  std::shared_ptr<DataFetchStatWindow> window = std::make_shared<DataFetchStatWindow>(&provider);
};

TEST_F(DataFetchStatPanel, FloorViewBeforeAnyKeyFrameShowsNoData) {
  window->updateComapInfo();
  for (int i = 0; i < 3; ++i) gui.frame([&] { container.renderAll(); });
  EXPECT_FALSE(probe->find("no data", window->id())) << "closed at first";
  // This test never feeds the window statistics, so having no rows at all is accepted too.
  EXPECT_TRUE(probe->find("row 1", window->id()) || window->rows().empty());
  // The section's header; its content is drawn, and so probed, only once a click has opened it.
  auto node = probe->find("Auto Floor Detection", window->id());
  ASSERT_TRUE(node);
  click(gui, container, *node);
  EXPECT_TRUE(probe->find("no data", window->id()));
  EXPECT_FALSE(probe->find("histogram plot", window->id()));
  EXPECT_FALSE(probe->find("floor 2", window->id()));  // empty table

  // With floors: the current one is checked and its anchor button applies it.
  comap->histogram = {{1, 4, 2}, 0.5f, 1.0f, 7};
  // The third and fourth numbers of a floor are its lower and upper height: floor 5 spans 5 to 7,
  // the values expected in the options after its button is clicked.
  comap->floors = {{2, 1.75f, 1.5f, 4.5f, 0.625f}, {5, 6.f, 5.f, 7.f, 0.25f}};
  comap->current = 2;
  window->updateComapInfo();
  // The window fits itself to the new content over a few frames (and moves
  // left to stay inside the free area as it widens).
  for (int i = 0; i < 8; ++i) gui.frame([&] { container.renderAll(); });
  EXPECT_TRUE(probe->find("histogram plot", window->id()));
  EXPECT_TRUE(probe->find("current floor 2", window->id()));
  EXPECT_FALSE(probe->find("current floor 5", window->id()));
  // The probe names the current floor's mark and the anchor button separately, so "floor 5" is
  // found although floor 5 is not the current one.
  auto anchor = probe->find("floor 5", window->id());
  ASSERT_TRUE(anchor);
  click(gui, container, *anchor);
  EXPECT_EQ(comap->starts, 1);
  EXPECT_FLOAT_EQ(comap->options.lowerHeight, 5.f);
  EXPECT_FLOAT_EQ(comap->options.upperHeight, 7.f);
}

// Mend: the histogram, coming once key-frame heights arrive (and going at a
// reset), took the place of one "No Data" line and moved the floors' buttons
// below by the plot's height. "No Data" now stands in the plot's room.
TEST_F(DataFetchStatPanel, TheHistogramComingOrGoingMovesNoFloorsButton) {
  // Floors without a histogram: the buttons are there from the start while the plot above them
  // still has no data.
  comap->floors = {{2, 1.75f, 1.5f, 4.5f, 0.625f}, {5, 6.f, 5.f, 7.f, 0.25f}};
  comap->current = 2;
  window->updateComapInfo();
  for (int i = 0; i < 3; ++i) gui.frame([&] { container.renderAll(); });
  auto node = probe->find("Auto Floor Detection", window->id());
  ASSERT_TRUE(node);
  click(gui, container, *node);
  for (int i = 0; i < 8; ++i) gui.frame([&] { container.renderAll(); });
  ASSERT_TRUE(probe->find("no data", window->id()));
  // The position with "no data" shown is the reference for both changes below.
  const auto before = probe->find("floor 5", window->id());
  ASSERT_TRUE(before);
  // The order matters: first the histogram appears, then the same window loses it again, as at a
  // reset.
  for (const bool data : {true, false}) {
    SCOPED_TRACE(data ? "the histogram came" : "the histogram went");
    comap->histogram = data ? FloorHeightHistogram{{1, 4, 2}, 0.5f, 1.0f, 7} : FloorHeightHistogram{};
    window->updateComapInfo();
    // Enough frames for any shift in the layout to show before the button is looked up again.
    for (int i = 0; i < 8; ++i) gui.frame([&] { container.renderAll(); });
    EXPECT_EQ(probe->find("histogram plot", window->id()).has_value(), data);
    const auto now = probe->find("floor 5", window->id());
    ASSERT_TRUE(now);
    // Compared exactly, with no tolerance: even a fraction of a pixel would be a move.
    EXPECT_EQ(now->minY, before->minY);
  }
}

TEST(DataFetchStatWindow, LoopClosuresOfTheActiveMap) {
  TestCatalogue catalogue;
  constexpr uint64_t kInvalid = 0xFFFFFFFFFFFFFFFFull;
  struct Case {
    const char* name;
    std::vector<std::vector<uint64_t>> loops;  // per key frame 1, 2, 3
    uint64_t expected;
  };
  // A closure is listed by the key frames at both its ends but counts once. In the last case the
  // lists hold four entries, 2 and 3 at frame 1 and 1 at frames 2 and 3, which make two closures.
  // In the invalid-id case two of the four entries are dropped and the remaining pair makes one.
  const Case cases[] = {
      {"no loop closure", {{}, {}, {}}, 0},
      {"one closure between two key frames", {{3}, {}, {1}}, 1},
      {"invalid ids are not counted", {{3, kInvalid}, {kInvalid}, {1}}, 1},
      {"two closures", {{2, 3}, {1}, {1}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case, so that no key frame or loop of the case before is counted.
    remote::DataProviderInner provider(nullptr, [](remote::DataProvider&) { return nullptr; });
    remote::MapObjectStore& store = *provider.getMapObjectStore();
    st::setActiveMap(store, 1, {1, 2});
    st::addMap(store, 1);
    st::addMap(store, 2);
    // Key frame ids start at 1 and the lists at index 0, hence id - 1.
    for (uint64_t id = 1; id <= 3; ++id) st::addKeyFrame(store, 1, id, 0, 0, 0, st::wire::kNoKeyFrameId, {}, c.loops[id - 1]);
    st::addKeyFrame(store, 2, 10, 0, 0, 0, st::wire::kNoKeyFrameId, {}, {11});  // another map's
    DataFetchStatWindow window(&provider);
    ASSERT_TRUE(window.analyzeLoopClosures());
    EXPECT_EQ(window.rows().at(kLoopClosureRow).text(), "Loops " + std::to_string(c.expected));
  }
}

TEST(DataFetchStatWindow, NoActiveMapLeavesRowsUnchanged) {
  TestCatalogue catalogue;
  remote::DataProviderInner provider(nullptr, [](remote::DataProvider&) { return nullptr; });
  DataFetchStatWindow window(&provider);
  // Writes the nine zero rows, so the comparison below has content that a failed count could have
  // disturbed.
  window.updateFetchStatistics({});
  const FetchStatRows before = window.rows();
  EXPECT_FALSE(window.analyzeLoopClosures());
  EXPECT_EQ(window.rows(), before);
  // A window without a provider must refuse in the same way instead of reaching for a store.
  DataFetchStatWindow noProvider(nullptr);
  EXPECT_FALSE(noProvider.analyzeLoopClosures());
}

// The count runs while another thread keeps writing the store (run under TSan).
TEST(DataFetchStatWindow, AnalysisWhileTheStoreIsWritten) {
  TestCatalogue catalogue;
  remote::DataProviderInner provider(nullptr, [](remote::DataProvider&) { return nullptr; });
  remote::MapObjectStore& store = *provider.getMapObjectStore();
  st::setActiveMap(store, 1, {1});
  st::addMap(store, 1);
  // The two frames name each other, which is the one closure expected at the end.
  st::addKeyFrame(store, 1, 1, 0, 0, 0, st::wire::kNoKeyFrameId, {}, {2});
  st::addKeyFrame(store, 1, 2, 0, 0, 0, st::wire::kNoKeyFrameId, {}, {1});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The ids run from 100 to 401 and start over, because setting 99 is followed by the loop's own
    // increment. The store therefore stops growing while the writes go on. These frames carry no
    // loops, so they never change the count.
    for (uint64_t id = 100; !stop.load(); ++id) {
      st::addKeyFrame(store, 1, id, 0, 0, 0, st::wire::kNoKeyFrameId, {}, {});
      if (id > 400) id = 99;
    }
  });
  DataFetchStatWindow window(&provider);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(window.analyzeLoopClosures());
    // Reading the statistics is a second kind of access that has to hold up against the writer.
    window.updateFetchStatistics(store.getStatistics());
  }
  // The flag must be set before join(), as the writer loops until it sees it.
  stop = true;
  writer.join();
  EXPECT_EQ(window.rows().at(kLoopClosureRow).text(), "Loops 1");
}

TEST(DataFetchStatWindow, FloorAnchorRestartsThePreviewWithItsHeights) {
  TestCatalogue catalogue;
  ScriptedProvider scripted;
  ScriptedComap* comap = scripted.comap;
  auto& provider = scripted.provider;
  ASSERT_NE(comap, nullptr);
  comap->histogram = {{1, 4, 2}, 0.5f, 1.0f, 7};
  comap->floors = {{2, 1.75f, 1.5f, 4.5f, 0.625f}, {5, 6.f, 5.f, 7.f, 0.25f}};
  comap->current = 2;
  // Set to a chosen value so the test can tell that applying a floor changes the heights and
  // carries the other options over.
  comap->options.resolution = 0.1f;
  DataFetchStatWindow window(&provider);
  window.updateComapInfo();
  // The options do not mark a height range as present yet, although the floors are already known.
  EXPECT_FALSE(window.hasHeightRange());
  EXPECT_EQ(window.currentFloor(), 2);
  ASSERT_EQ(window.floors().size(), 2u);

  // The first floor is the one with id 2, whose heights are 1.5 and 4.5.
  window.applyFloor(window.floors()[0]);
  EXPECT_FALSE(comap->autoFloor);
  EXPECT_EQ(comap->stops, 1);
  EXPECT_EQ(comap->starts, 1);
  EXPECT_TRUE(comap->options.heightRangePresent);
  EXPECT_FLOAT_EQ(comap->options.lowerHeight, 1.5f);
  EXPECT_FLOAT_EQ(comap->options.upperHeight, 4.5f);
  EXPECT_FLOAT_EQ(comap->options.resolution, 0.1f);  // the rest of the options kept

  // Reads the options back from the manager, which closes the circle: the range the window now
  // reports is the one it passed to startPreview().
  window.updateComapInfo();
  EXPECT_TRUE(window.hasHeightRange());
  EXPECT_FLOAT_EQ(window.heightRangeMin(), 1.5f);
  EXPECT_FLOAT_EQ(window.heightRangeMax(), 4.5f);
}

// The panel's 2D map info: a height that rounds to zero shows as zero, without a minus.
TEST_F(DataFetchStatPanel, ComapInfoShowsAHeightThatRoundsToZeroWithoutAMinus) {
  comap->options.heightRangePresent = true;
  // Rounded to the four decimals shown, this is zero, but plain number formatting would keep the
  // sign and give "-0.0000".
  comap->options.lowerHeight = -0.00004f;
  // Wider than the room the row keeps for its widest expected value, so
  // that the text shown decides the row's width.
  comap->options.upperHeight = 1.0e9f;
  window->updateComapInfo();
  for (int i = 0; i < 3; ++i) gui.frame([&] { container.renderAll(); });
  auto node = probe->find("Comap Info", window->id());
  ASSERT_TRUE(node);
  click(gui, container, *node);
  auto range = probe->find("height range", window->id());
  ASSERT_TRUE(range);
  // The row is its label column and exactly the text of the range.
  gui.frame([&] {
    // The label column is as wide as the widest of the section's three labels with a space added,
    // so it is worked out from the same translated texts.
    float column = 0;
    for (const char* key : {"Comap Dimension", "Comap Resolution", "Comap Height Range"})
      column = std::max(column, ImGui::CalcTextSize((i18n::tr(key, "data_stat_win") + " ").c_str()).x);
    const float text = ImGui::CalcTextSize("[0.0000, 1000000000.0000)").x;
    // Guards the check below: were the text narrower than the reserved room, the row would have
    // the reserved width with or without a minus, and the test would prove nothing.
    ASSERT_GT(text, ImGui::CalcTextSize("[-00.0000, -00.0000)").x);
    // A stray minus would make the row wider by that one character and fail here.
    EXPECT_FLOAT_EQ(range->maxX - range->minX, column + text);
  });
}

}  // namespace

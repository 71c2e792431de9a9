// The status panel under Xvfb at display scale 2 (and 1), at 1200 x 750 and
// at 800 x 500, in English and in Chinese, connected to the simulated device
// once its map is fetched and its 2D preview drawn: with the fetch
// statistics and the 2D map's section open, every label and value shows
// whole inside the panel, with no scroll bar sideways, and the panel stands
// inside the program's window. Counts past 99,999, and counts as large as
// the room it keeps from its first show, move nothing in it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/toolbar/IrrToolBar.h"
#include "gui/windows/DataFetchStatWindow.h"
#include "i18n/Translator.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "tests/gui/window/ControlWatch.h"
#include "tests/gui/window/GuiWindowFixtures.h"

namespace {

using namespace varnel::test;

struct Look {
  int width, height;
  const char* scale;
  const char* locale;
};

// The scene in the look, connected to a standing device (its counts settle:
// the panel is judged at its final numbers) with one map of this size.
class PanelInALook : public DeviceSceneTest, public ::testing::WithParamInterface<Look> {
 protected:
  void startWithMap(uint64_t keyFrames, uint64_t mapPoints) {
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", GetParam().scale, 1);
    sim::DeviceSimOptions o = prebuiltMapDevice(keyFrames, mapPoints);
    o.images = false;
    o.walking = false;
    o.precomputeScans = true;
    startConnected(o, GetParam().width, GetParam().height);
    if (setUpStopped()) return;
    ASSERT_TRUE(translator_->setLocale(GetParam().locale));
    driver_->frames(3);
  }
};

class StatusPanelWhole : public PanelInALook {
 protected:
  void SetUp() override { startWithMap(400, 4000); }
};

TEST_P(StatusPanelWhole, EveryValueShowsWholeWithoutScrollingSideways) {
  auto panel = std::dynamic_pointer_cast<ui::DataFetchStatWindow>(scene_->windows().fetchStatistics);
  ASSERT_TRUE(panel);
  auto& store = *client_->getClient()->getDataProvider()->getMapObjectStore();
  ASSERT_TRUE(driver_->framesUntil([&] {
    const auto s = store.getStatistics();
    return s.totalKeyFrames > 0 && s.keyFramesHeld == s.totalKeyFrames && s.pendingLidarFrames == 0;
  }, std::chrono::seconds(60)));
  clickToolbar("fetchstat");
  ASSERT_TRUE(panel->isVisible());
  const std::string id = panel->id();
  // The 2D map section opened by a click on its header, as a user does.
  clickWheeledIntoView(*panel, i18n::tr("Comap Info", ui::kFetchStatNamespace));
  ASSERT_TRUE(driver_->framesUntil([&] { return probe_->find("dimension", id).has_value(); }));
  driver_->frames(30);

  const ImGuiWindow* w = ImGui::FindWindowByName(panel->title().c_str());
  ASSERT_NE(w, nullptr);
  const ImRect inner = w->InnerClipRect;
  EXPECT_FALSE(w->ScrollbarX) << "a scroll bar sideways";
  EXPECT_EQ(w->Scroll.x, 0.0f);
  EXPECT_GE(w->Pos.x, 0.0f);
  EXPECT_LE(w->Pos.x + w->Size.x, float(GetParam().width));
  int checked = 0;
  for (const auto& item : probe_->items()) {
    if (item.windowId != id) continue;
    const bool value = item.label.rfind("row ", 0) == 0 ||
                       item.label == "dimension" || item.label == "resolution" || item.label == "height range";
    if (!value) continue;
    ++checked;
    EXPECT_GE(item.minX, inner.Min.x) << item.label;
    EXPECT_LE(item.maxX, inner.Max.x) << item.label << " cut at the panel's right edge";
  }
  EXPECT_GE(checked, 10) << "nine statistics rows and the 2D map's";
  std::printf("%dx%d scale %s %s: panel x %.0f..%.0f, content to %.0f\n", GetParam().width, GetParam().height,
              GetParam().scale, GetParam().locale, w->Pos.x, w->Pos.x + w->Size.x, w->ContentSize.x + w->Pos.x);
  driver_->screenshot("status-panel-whole-" + std::to_string(GetParam().width) + "-scale" + GetParam().scale + "-" +
                      GetParam().locale);
}

std::string lookName(const ::testing::TestParamInfo<Look>& p) {
  return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) + "_scale" + p.param.scale +
         (std::string(p.param.locale) == "zh-CN" ? "_zh" : "_en");
}

INSTANTIATE_TEST_SUITE_P(Looks, StatusPanelWhole,
                         ::testing::Values(Look{1200, 750, "2", "en-US"}, Look{800, 500, "2", "en-US"},
                                           Look{1200, 750, "2", "zh-CN"}, Look{800, 500, "2", "zh-CN"},
                                           Look{1200, 750, "1", "en-US"}, Look{800, 500, "1", "zh-CN"}),
                         lookName);

// Connected to a device whose map holds 120,000 map points: the panel is
// shown first while the map is held back (its counts small), and stands
// exactly as it first stood once the map has come and its counts have
// passed 99,999: no control moved and the panel kept its rectangle. The
// same once the map is listed with counts of as many digits as the panel
// keeps room for, eight at the least.
class StatusPanelLargeCounts : public PanelInALook {
 protected:
  static constexpr const char* kMapList = "query/vslam/global_map_info";
  static constexpr uint64_t kMapPoints = 120000;

  void SetUp() override { startWithMap(200, kMapPoints); }
};

TEST_P(StatusPanelLargeCounts, CountsPast99999MoveNothing) {
  auto panel = std::dynamic_pointer_cast<ui::DataFetchStatWindow>(scene_->windows().fetchStatistics);
  ASSERT_TRUE(panel);
  auto& store = *client_->getClient()->getDataProvider()->getMapObjectStore();
  // The map list unanswered and the store emptied: the counts start from
  // nothing. The store is emptied once the fetcher waits on a list the
  // silence holds: a list answered before the silence, still on its way,
  // would bring the map back into the emptied store.
  device_->setFault(kMapList, sim::Fault::silence());
  ASSERT_TRUE(driver_->framesUntil([&] { return device_->heldQueryCount() > 0; })) << "the map list was not asked for";
  store.clear();
  ASSERT_TRUE(driver_->framesUntil([&] { return store.getStatistics().totalMapPoints == 0; }));
  clickToolbar("fetchstat");
  ASSERT_TRUE(panel->isVisible());
  ASSERT_TRUE(driver_->item("row 2", panel->id())) << "the map point row is shown";
  driver_->frames(10);
  ControlWatch watch(*probe_, {{"status panel", panel.get()}});
  const ControlWatch::Snapshot first = watch.snapshot();
  const std::string firstRow = panel->rows().at(2).text();

  device_->clearFault(kMapList);
  ASSERT_TRUE(driver_->framesUntil([&] {
    const auto s = store.getStatistics();
    return s.totalMapPoints >= kMapPoints && s.mapPointsHeld >= kMapPoints;
  }, std::chrono::seconds(90))) << "the map never came";
  driver_->frames(10);
  std::vector<std::string> moved = ControlWatch::differences(first, watch.snapshot());
  std::printf("%dx%d scale %s %s: \"%s\" -> \"%s\", %zu places changed\n", GetParam().width, GetParam().height,
              GetParam().scale, GetParam().locale, firstRow.c_str(), panel->rows().at(2).text().c_str(), moved.size());
  for (const std::string& m : moved) ADD_FAILURE() << m;

  // The map listed as holding the largest counts the rows keep room for (a
  // hundred million at the least): they move nothing either. The device's
  // own listing is silenced first, so that its counts do not come back.
  const int digits = panel->countDigitsKept();
  std::printf("%dx%d scale %s %s: room kept for counts of %d digits\n", GetParam().width, GetParam().height,
              GetParam().scale, GetParam().locale, digits);
  EXPECT_GE(digits, ui::kOneLineCountDigits);
  // All nines, or the type's largest where that has as many digits.
  uint64_t largest = 0;
  for (int i = 0; i < std::max(digits, ui::kOneLineCountDigits); ++i)
    largest = i < ui::kMostCountDigits - 1 ? largest * 10 + 9 : std::numeric_limits<uint64_t>::max();
  const std::string largestText = std::to_string(largest);
  device_->setFault(kMapList, sim::Fault::silence());
  driver_->frames(30);
  auto map = store.getActiveMap();
  ASSERT_TRUE(map);
  decltype(map->info) listed;
  {
    std::lock_guard<std::recursive_mutex> g(map->lock);
    listed = map->info;
  }
  listed.mapPointCount = listed.keyFrameCount = largest;
  const auto shown = [&] {
    const auto rows = panel->rows();
    return rows.count(1) && rows.at(1).text().find(largestText) != std::string::npos && rows.count(2) &&
           rows.at(2).text().find(largestText) != std::string::npos;
  };
  // Listed again where a pass of the fetcher that was under way at the
  // silence brought the device's own counts back.
  for (int tries = 0; tries < 3 && !shown(); ++tries) {
    store.updateMap(listed);
    // The statistics are counted as the fetcher plans its next pass.
    namespace datatype = qz::varnelcore::tools::remote::datatype;
    datatype::MapFetchPlan active;
    std::list<datatype::MapFetchPlan> others;
    store.buildFetchPlan(active, others, nullptr);
    driver_->framesUntil(shown, std::chrono::seconds(5));
  }
  ASSERT_TRUE(shown()) << "the largest counts never showed";
  driver_->frames(10);
  moved = ControlWatch::differences(first, watch.snapshot());
  std::printf("%dx%d scale %s %s: -> \"%s\", %zu places changed\n", GetParam().width, GetParam().height,
              GetParam().scale, GetParam().locale, panel->rows().at(2).text().c_str(), moved.size());
  for (const std::string& m : moved) ADD_FAILURE() << m;
  // And each row shows whole, not cut at the panel's right edge.
  const ImGuiWindow* w = ImGui::FindWindowByName(panel->title().c_str());
  ASSERT_NE(w, nullptr);
  for (const auto& item : probe_->items()) {
    if (item.windowId != panel->id() || item.label.rfind("row ", 0) != 0) continue;
    EXPECT_LE(item.maxX, w->InnerClipRect.Max.x) << item.label << " cut at the panel's right edge";
  }
  driver_->screenshot(std::string("status-panel-large-counts-") + GetParam().scale + "-" + GetParam().locale);
}

INSTANTIATE_TEST_SUITE_P(Looks, StatusPanelLargeCounts,
                         ::testing::Values(Look{1200, 750, "1", "en-US"}, Look{1200, 750, "1", "zh-CN"},
                                           Look{800, 500, "1", "en-US"}, Look{800, 500, "1", "zh-CN"},
                                           Look{1200, 750, "2", "en-US"}, Look{1200, 750, "2", "zh-CN"},
                                           Look{800, 500, "2", "en-US"}, Look{800, 500, "2", "zh-CN"}),
                         lookName);

}  // namespace

// The status panel under Xvfb, connected to the simulated device whose map
// holds 120,000 map points: shown first while the map is held back (its
// counts small), it stands exactly as it first stood once the map has come
// and its counts have passed 99,999: no control moved and the panel kept its
// rectangle. In two looks, one per language.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/windows/DataFetchStatWindow.h"
#include "remote/client/VarnelRemoteClientImpl.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"
#include "tests/gui/window/ControlWatch.h"
#include "tests/gui/window/GuiWindowFixtures.h"

namespace {

using namespace varnel::test;

constexpr const char* kMapList = "query/vslam/global_map_info";
constexpr uint64_t kMapPoints = 120000;

struct Look {
  int width, height;
  const char* scale;
  const char* locale;
};

class StatusPanelLargeCounts : public DeviceSceneTest, public ::testing::WithParamInterface<Look> {
 protected:
  void SetUp() override {
    DeviceSceneTest::SetUp();
    if (setUpStopped()) return;
    ::setenv("VARNEL_DPI_SCALE", GetParam().scale, 1);
    sim::DeviceSimOptions o = prebuiltMapDevice(200, kMapPoints);
    o.images = false;
    o.walking = false;
    startConnected(o, GetParam().width, GetParam().height);
    if (setUpStopped()) return;
    ASSERT_TRUE(translator_->setLocale(GetParam().locale));
    driver_->frames(3);
  }
};

TEST_P(StatusPanelLargeCounts, CountsPast99999MoveNothing) {
  auto panel = std::dynamic_pointer_cast<ui::DataFetchStatWindow>(scene_->windows().fetchStatistics);
  ASSERT_TRUE(panel);
  auto& store = *client_->getClient()->getDataProvider()->getMapObjectStore();
  // The map list unanswered and the store emptied: the counts start from nothing.
  device_->setFault(kMapList, sim::Fault::silence());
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
  const std::vector<std::string> moved = ControlWatch::differences(first, watch.snapshot());
  std::printf("%dx%d scale %s %s: \"%s\" -> \"%s\", %zu places changed\n", GetParam().width, GetParam().height,
              GetParam().scale, GetParam().locale, firstRow.c_str(), panel->rows().at(2).text().c_str(), moved.size());
  for (const std::string& m : moved) ADD_FAILURE() << m;
  driver_->screenshot(std::string("status-panel-large-counts-") + GetParam().scale + "-" + GetParam().locale);
}

INSTANTIATE_TEST_SUITE_P(Looks, StatusPanelLargeCounts,
                         ::testing::Values(Look{1200, 750, "1", "en-US"}, Look{800, 500, "1", "zh-CN"}),
                         [](const ::testing::TestParamInfo<Look>& p) {
                           return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) + "_scale" +
                                  p.param.scale + (std::string(p.param.locale) == "zh-CN" ? "_zh" : "_en");
                         });

}  // namespace

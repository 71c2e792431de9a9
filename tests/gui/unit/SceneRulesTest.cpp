// The main scene's pure rules: pose smoothing with angle wrap, the scan gate,
// the refresh gate, the tracking-mode cycle, the IMU feed and event toasts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "gui/scene/SceneRules.h"
#include "gui/scene/SystemEventToasts.h"
#include "gui/toast/ToastQueue.h"
#include "i18n/Translator.h"
#include "remote/provider/ProviderRecords.h"

using namespace qz::varnelcore::tools::remote::gui;
namespace dt = qz::varnelcore::tools::remote::datatype;

TEST(PoseSmoothing, PositionsMoveFourTenthsAnglesOneFifthTheShortWay) {
  DevicePose s{};
  smoothPose(s, DevicePose{10, -5, 1, 0.5, 0, 0});
  EXPECT_DOUBLE_EQ(s.x, 4.0);
  EXPECT_DOUBLE_EQ(s.y, -2.0);
  EXPECT_DOUBLE_EQ(s.z, 0.4);
  EXPECT_DOUBLE_EQ(s.yaw, 0.1);

  // 3.1 -> -3.1 is 0.083 rad forward across pi, not 6.2 rad back.
  DevicePose wrap{0, 0, 0, 3.1, -3.1, 3.1};
  smoothPose(wrap, DevicePose{0, 0, 0, -3.1, 3.1, 3.1});
  const double step = (2 * std::numbers::pi - 6.2) * 0.2;
  EXPECT_NEAR(wrap.yaw, 3.1 + step, 1e-12);
  EXPECT_NEAR(wrap.yaw - 3.1, 0.0166, 1e-4);
  EXPECT_NEAR(wrap.pitch, -3.1 - step, 1e-12);
  EXPECT_DOUBLE_EQ(wrap.roll, 3.1);
}

TEST(PoseSmoothing, ShortestDifferenceStaysWithinPi) {
  const double pi = std::numbers::pi;
  const struct {
    double from, to, expected;
  } cases[] = {{0, 0.5, 0.5}, {0, -0.5, -0.5}, {3.0, -3.0, 2 * pi - 6.0}, {-3.0, 3.0, 6.0 - 2 * pi},
               {0, 4 * pi + 0.25, 0.25}, {0, -4 * pi - 0.25, -0.25}};
  for (const auto& c : cases) EXPECT_NEAR(shortestAngleDifference(c.from, c.to), c.expected, 1e-9) << c.from << "->" << c.to;
}

TEST(ScanGate, OneSecondApartIsDrawnOneNanosecondMoreIsNot) {
  const std::uint64_t frame = 5'000'000'000ull;
  EXPECT_TRUE(scanWithinFrameWindow(frame, frame));
  EXPECT_TRUE(scanWithinFrameWindow(frame, frame + 1'000'000'000ull));
  EXPECT_TRUE(scanWithinFrameWindow(frame, frame - 1'000'000'000ull));
  EXPECT_FALSE(scanWithinFrameWindow(frame, frame + 1'000'000'001ull));
  EXPECT_FALSE(scanWithinFrameWindow(frame, frame - 1'000'000'001ull));
  // No unsigned wrap-around for a scan far older than the frame.
  EXPECT_FALSE(scanWithinFrameWindow(UINT64_MAX, 0));
}

TEST(RefreshGate, ChecksEvery200MsOrOnOptionChangeAndRebuildsOnNewStamp) {
  EXPECT_FALSE(RefreshGate::due(1200, 1000, false));
  EXPECT_TRUE(RefreshGate::due(1201, 1000, false));
  EXPECT_TRUE(RefreshGate::due(1001, 1000, true));
  EXPECT_FALSE(RefreshGate::rebuild(7, 7, false));
  EXPECT_TRUE(RefreshGate::rebuild(8, 7, false));
  EXPECT_TRUE(RefreshGate::rebuild(7, 7, true));

  // Simulated frames every 16 ms: with an unchanged stamp nothing rebuilds;
  // a new stamp is picked up within 200 ms.
  std::int64_t lastCheck = 0;
  std::uint64_t lastStamp = 0, stamp = 0;
  int rebuilds = 0;
  std::int64_t pickedUpAt = -1;
  for (std::int64_t now = 1000; now < 3000; now += 16) {
    if (now >= 2000) stamp = 42;
    if (RefreshGate::due(now, lastCheck, false)) {
      if (RefreshGate::rebuild(stamp, lastStamp, false)) {
        ++rebuilds;
        lastStamp = stamp;
        if (pickedUpAt < 0) pickedUpAt = now;
      }
      lastCheck = now;
    }
  }
  EXPECT_EQ(rebuilds, 1);
  ASSERT_GE(pickedUpAt, 2000);
  EXPECT_LE(pickedUpAt - 2000, 200 + 16);
}

TEST(TrackingMode, CyclesFreeFollowHeadingLocked) {
  EXPECT_EQ(nextTrackingMode(0), 1);
  EXPECT_EQ(nextTrackingMode(1), 2);
  EXPECT_EQ(nextTrackingMode(2), 0);
  EXPECT_EQ(nextTrackingMode(nextTrackingMode(nextTrackingMode(0))), 0);
  EXPECT_EQ(nextTrackingMode(7), 0);
}

namespace {
dt::ImuHistoryRecord imu(std::uint64_t t, std::int32_t gx, std::int32_t ax) {
  dt::ImuHistoryRecord r{};
  r.header.timestamp = t;
  r.body.gyro[0] = gx;
  r.body.acc[0] = ax;
  return r;
}
}  // namespace

TEST(ImuFeed, ConvertsUnitsAndSkipsSamplesAlreadyPlotted) {
  ImuPlotSeries s;
  feedImuHistory({imu(1'000'000'000, 65536, 65536), imu(2'000'000'000, -32768, 0)}, s);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_DOUBLE_EQ(s.gyroX[0], 1.0);
  EXPECT_DOUBLE_EQ(s.accelX[0], 9.80665);
  EXPECT_DOUBLE_EQ(s.gyroX[1], -0.5);
  EXPECT_DOUBLE_EQ(s.sampleTime[1], 2.0);
  EXPECT_EQ(s.lastSampleTimestamp, 2'000'000'000u);

  // The provider hands the whole history again: only the newer one is added.
  feedImuHistory({imu(1'000'000'000, 1, 1), imu(2'000'000'000, 1, 1), imu(3'000'000'000, 131072, 0)}, s);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_DOUBLE_EQ(s.gyroX[2], 2.0);
  feedImuHistory({}, s);
  EXPECT_EQ(s.size(), 3u);
}

TEST(ImuFeed, RingsDropTheOldestBeyondCapacity) {
  ImuPlotSeries s;
  std::vector<dt::ImuHistoryRecord> history;
  for (std::uint64_t i = 1; i <= ImuPlotSeries::kCapacity + 10; ++i) history.push_back(imu(i, 0, 0));
  feedImuHistory(history, s);
  EXPECT_EQ(s.size(), ImuPlotSeries::kCapacity);
  EXPECT_EQ(s.gyroZ.size(), ImuPlotSeries::kCapacity);
  EXPECT_DOUBLE_EQ(s.sampleTime.front(), 11e-9);
}

TEST(SystemEventToasts, OneToastPerNewEventAndOnlyForCodesWithText) {
  using norg::robot_platforms::tarnwell::gui::ToastKind;
  SystemEventWatcher w;
  EXPECT_FALSE(w.onEvent(0, 2));  // timestamp 0 is the starting state
  auto first = w.onEvent(10, 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, ToastKind::Success);
  EXPECT_EQ(first->durationMs, 3000);
  EXPECT_FALSE(w.onEvent(10, 2));  // the same event read again
  EXPECT_TRUE(w.onEvent(10, 3));   // another event with the same timestamp
  EXPECT_TRUE(w.onEvent(11, 2));   // same code, new timestamp
  for (std::uint32_t silent : {6u, 8u, 17u, 1000u}) {
    EXPECT_FALSE(w.onEvent(100 + silent, silent));
    EXPECT_EQ(w.lastEventCode(), silent);
  }
  auto later = w.onEvent(5000, 4);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->kind, ToastKind::Info);
  EXPECT_STREQ(systemEventText(15)->key, "Relocalization cancelled");
  EXPECT_STREQ(systemEventText(2)->key, "Loop Clossure Detected");
}

TEST(LinkEventToasts, EveryLossAndReconnectGetsItsToastInOrder) {
  using norg::robot_platforms::tarnwell::gui::ToastKind;
  // Counts read by successive frames; several events may pass between two frames.
  const struct {
    std::uint64_t lost, restored;
    std::vector<ToastKind> expected;
  } frames[] = {
      {0, 0, {}},
      {1, 0, {ToastKind::Warning}},
      {1, 0, {}},
      {1, 1, {ToastKind::Info}},
      {3, 2, {ToastKind::Warning, ToastKind::Info, ToastKind::Warning}},
      {3, 3, {ToastKind::Info}},
  };
  LinkEventWatcher w;
  for (const auto& f : frames) {
    SCOPED_TRACE(testing::Message() << f.lost << "/" << f.restored);
    std::vector<ToastKind> kinds;
    for (const auto& t : w.onLinkEvents(f.lost, f.restored)) {
      kinds.push_back(t.kind);
      const char* key = t.kind == ToastKind::Warning ? "Connection lost, reconnecting..." : "Reconnected";
      EXPECT_EQ(std::string(t.content), i18n::tr(key, "mainscene"));
    }
    EXPECT_EQ(kinds, f.expected);
  }
}

// Every code the device reports, with the text and kind its toast carries; a
// row lost from the event table (or moved to another code) fails here.
TEST(SystemEventToasts, EveryEventCodeHasItsOwnTextAndKind) {
  using norg::robot_platforms::tarnwell::gui::ToastKind;
  struct Case {
    std::uint32_t code;
    const char* key;  // null: no toast
    ToastKind kind;
  };
  const Case cases[] = {
      {0, "Initialize Success", ToastKind::Info},        {1, "Initialize Failed", ToastKind::Info},
      {2, "Loop Clossure Detected", ToastKind::Success}, {3, "Map Optimization Completed", ToastKind::Info},
      {4, "Tracking Lost", ToastKind::Info},             {5, "Tracking Recovered", ToastKind::Info},
      {6, nullptr, ToastKind::None},                     {7, "Map Cleared", ToastKind::Info},
      {8, nullptr, ToastKind::None},                     {9, "Map Loading Started", ToastKind::Info},
      {10, "Map Saving Started", ToastKind::Info},       {11, "Map Loading Completed", ToastKind::Info},
      {12, "Map Saving Completed", ToastKind::Info},     {13, "Relocalization Success", ToastKind::Info},
      {14, "Relocalization Failed", ToastKind::Info},    {15, "Relocalization cancelled", ToastKind::Info},
      {16, "Relocalization Started", ToastKind::Info},   {17, nullptr, ToastKind::None},
      {0xFFFFFFFFu, nullptr, ToastKind::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const SystemEventText* text = systemEventText(c.code);
    if (!c.key) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->key, c.key);
    EXPECT_EQ(text->kind, c.kind);
  }
}

// The device's and the link's notices are event and link toasts; one still
// waiting goes when a newer one says the same, or the link's newer news
// comes: "Connection lost" once reconnected. The others all wait to show.
TEST(SystemEventToasts, ANewerNoticeOnTheSameSubjectDropsTheWaitingOne) {
  namespace tb = norg::robot_platforms::tarnwell::gui;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> codes;  // device events in order; 1000 a link loss, 1001 its reconnect
    std::vector<std::string> left;
  } cases[] = {
      {"link", {1000, 1001}, {"Reconnected"}},
      {"link lost again", {1000, 1001, 1000}, {"Connection lost, reconnecting..."}},
      {"tracking", {4, 2, 5}, {"Tracking Lost", "Loop Clossure Detected", "Tracking Recovered"}},
      {"tracking lost again", {4, 5, 4}, {"Tracking Recovered", "Tracking Lost"}},
      {"the same event twice", {3, 3}, {"Map Optimization Completed"}},
      {"other events stay", {9, 11, 10, 12}, {"Map Loading Started", "Map Loading Completed", "Map Saving Started",
                                              "Map Saving Completed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tb::ToastQueue queue;
    SystemEventWatcher events;
    LinkEventWatcher link;
    std::uint64_t lost = 0, restored = 0, stamp = 0;
    for (std::uint32_t code : c.codes) {
      std::vector<tb::Toast> toasts;
      if (code == 1000 || code == 1001) {
        toasts = link.onLinkEvents(code == 1000 ? ++lost : lost, code == 1001 ? ++restored : restored);
      } else if (auto t = events.onEvent(++stamp, code)) {
        toasts.push_back(*t);
      }
      for (const tb::Toast& t : toasts) {
        EXPECT_EQ(t.source, code >= 1000 ? tb::ToastSource::Link : tb::ToastSource::Event);
        queue.push(t);
      }
    }
    std::vector<std::string> left, expected;
    for (const tb::Toast& t : queue.toasts()) left.emplace_back(t.content);
    for (const std::string& key : c.left) expected.push_back(i18n::tr(key, "mainscene"));
    EXPECT_EQ(left, expected);
  }
}

// One frame's device events and link news, pushed in the order they came: a
// loss drops only the waiting events of the links before it. Frames may take
// in a loss, a reconnect and the new link's events at once (a file dialog
// stood open meanwhile).
TEST(SystemEventToasts, ALossDropsOnlyTheWaitingEventsOfTheLinksBeforeIt) {
  namespace tb = norg::robot_platforms::tarnwell::gui;
  struct Frame {
    std::vector<dt::SystemEventRecord> events;  // read before the link's counts
    std::uint64_t lost = 0, restored = 0;
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::vector<std::string> left;  // stack order: the link's news, then the device's events
  } cases[] = {
      {"no loss: every event, two with one stamp too",
       {{{{5, 4, 0}, {6, 9, 0}, {6, 11, 0}}}},
       {"Tracking Lost", "Map Loading Started", "Map Loading Completed"}},
      {"a loss, its reconnect and the new link's events in one frame",
       {{{{5, 4, 0}, {7, 0, 1}, {8, 9, 1}}, 1, 1}},
       {"Reconnected", "Initialize Success", "Map Loading Started"}},
      {"the new link's events read before its reconnect is counted",
       {{{{5, 4, 0}, {7, 0, 1}}, 1, 0}, {{}, 1, 1}},
       {"Reconnected", "Initialize Success"}},
      {"two losses in one frame",
       {{{{5, 4, 0}, {7, 0, 1}, {8, 9, 2}}, 2, 2}},
       {"Reconnected", "Map Loading Started"}},
      {"an event of a lost link read after the loss was told",
       {{{}, 1, 0}, {{{5, 4, 0}, {7, 0, 1}}, 1, 1}},
       {"Reconnected", "Initialize Success"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tb::ToastQueue queue;
    SystemEventWatcher events;
    LinkEventWatcher link;
    for (const Frame& f : c.frames)
      for (const tb::Toast& t : frameToasts(events, link, f.events, f.lost, f.restored)) queue.push(t);
    std::vector<std::string> left, expected;
    for (const tb::Toast& t : queue.toasts()) left.emplace_back(t.content);
    for (const std::string& key : c.left) expected.push_back(i18n::tr(key, "mainscene"));
    EXPECT_EQ(left, expected);
  }
}

// The toast queue's rules, step by step against a clock the test moves: each
// row a user's story (toasts raised, time passing, the pointer resting on a
// toast or a close click) with what shows after each step, bottom first.
#include "gui/toast/ToastQueue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace norg::robot_platforms::tarnwell::gui;

namespace {

constexpr std::int64_t kTicksPerMs = 10000;
constexpr std::uint8_t kLink = 1;

// Every toast 60 px high: the lower half (100 px) holds one, the whole height
// (200 px) three; a roomy window holds six.
constexpr ToastRoom kSmall{1000, 480, 100, 200, 12};
constexpr ToastRoom kRoomy{1000, 880, 430, 860, 12};
// The lower half holds two.
constexpr ToastRoom kTwo{1000, 480, 140, 200, 12};

enum class Op { Result, Event, LinkLost, Wait, PointAt, PointAway, Close, Shows };

struct Step {
  Op op;
  std::string text;             // Result/Event: its text; PointAt, Close: the toast's
  int ms = 3000;                // Result/Event: its duration; Wait: how long
  std::uint8_t topic = 0;       // Event
  std::vector<std::string> shown = {};  // Shows: bottom first
  int madeAgoMs = 0;                    // Event: made this long before it is raised
};

Step result(std::string text, int ms = 3000) { return {Op::Result, std::move(text), ms}; }
Step event(std::string text, std::uint8_t topic = 0) { return {Op::Event, std::move(text), 3000, topic}; }
Step eventMadeAgo(std::string text, int ms) { return {Op::Event, std::move(text), 3000, 0, {}, ms}; }
Step linkLost(std::string text) { return {Op::LinkLost, std::move(text), 3000, kLink}; }
Step wait(int ms) { return {Op::Wait, {}, ms}; }
Step pointAt(std::string text) { return {Op::PointAt, std::move(text)}; }
Step pointAway() { return {Op::PointAway, {}}; }
Step closeClick(std::string text) { return {Op::Close, std::move(text)}; }
Step shows(std::vector<std::string> texts) { return {Op::Shows, {}, 0, 0, std::move(texts)}; }

struct Story {
  const char* name;
  ToastRoom room;
  std::vector<Step> steps;
  // The toasts shown when the pointer came to rest keep their boxes while it rests.
  bool stillUnderThePointer = false;
};

class QueueRun {
 public:
  explicit QueueRun(const ToastRoom& room) : room_(room) {}

  void step(const Step& s) {
    switch (s.op) {
      case Op::Result:
      case Op::Event:
      case Op::LinkLost: {
        Toast t = Toast::text(ToastKind::Info, s.ms, s.text);
        t.createdAt = now_ - s.madeAgoMs * kTicksPerMs;
        t.source = s.op == Op::Result ? ToastSource::Action : ToastSource::Event;
        t.topic = s.topic;
        t.dropsUnshownEvents = s.op == Op::LinkLost;
        queue_.push(t);
        break;
      }
      case Op::Wait:
        // Frames every 100 ms, as a slow display draws them.
        for (int ms = 0; ms < s.ms; ms += 100) {
          now_ += std::min(100, s.ms - ms) * kTicksPerMs;
          pass();
        }
        break;
      case Op::PointAt: {
        const ToastBox b = boxOf(s.text);
        pointer_ = {b.left + 5, b.top + 5};
        break;
      }
      case Op::PointAway: pointer_ = {-1e9f, -1e9f}; break;
      case Op::Close: {
        const auto texts = queue_.toasts();
        for (std::size_t i = 0; i < texts.size(); ++i)
          if (texts[i].content == s.text) queue_.remove(i);
        break;
      }
      case Op::Shows: break;
    }
    pass();
  }

  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const auto& [text, box] : placed_) out.push_back(text);
    return out;
  }
  ToastBox boxOf(const std::string& text) const {
    for (const auto& [t, box] : placed_)
      if (t == text) return box;
    ADD_FAILURE() << text << " is not shown";
    return {};
  }
  bool holding() const { return queue_.holding(); }
  std::vector<std::pair<std::string, ToastBox>> placed_;

 private:
  void pass() {
    queue_.begin(now_, pointer_.first, pointer_.second);
    const auto texts = queue_.toasts();
    placed_.clear();
    for (const PlacedToast& p : queue_.arrange([](const Toast&) { return ToastSize{100, 60}; }, room_))
      placed_.emplace_back(texts[p.index].content, p.box);
  }

  ToastRoom room_;
  ToastQueue queue_;
  std::int64_t now_ = 1'000'000 * kTicksPerMs;
  std::pair<float, float> pointer_{-1e9f, -1e9f};
};

TEST(ToastQueueRules, Stories) {
  const Story stories[] = {
      {"toasts age from when they are made, shown or not; one whose time passed while it waited never shows",
       kSmall,
       {result("r1"), result("r2"), result("r3"), wait(1000), result("r4"), shows({"r1", "r2", "r3"}),
        wait(2400), shows({"r4"}),  // r1-r3 gone at 3.3 s; r4 waited 2.4 s of its 3 and shows its last 0.9 s
        wait(1000), shows({})}},
      {"a waiting toast whose time is over is dropped unseen",
       kSmall,
       {event("e1"), event("late"), wait(3250), shows({"e1"}), wait(100), shows({})}},
      {"a result goes ahead of the events and may rise above the lower half; events keep to it",
       kSmall,
       {event("e1"), event("e2"), shows({"e1"}), result("saved"), shows({"saved"}), result("exported"),
        shows({"saved", "exported"})}},
      {"results keep their own order, oldest at the bottom, below the events",
       kRoomy,
       {result("r1"), event("e1"), result("r2"), event("e2"), result("r3"), shows({"r1", "r2", "r3", "e1", "e2"})}},
      {"an event makes the older one of its topic untrue, shown or waiting",
       kRoomy,
       {event("e1"), event("lost", kLink), event("e2"), shows({"e1", "lost", "e2"}), event("reconnected", kLink),
        shows({"e1", "e2", "reconnected"}), wait(1000), event("lost again", kLink), event("e3"),
        event("back", kLink), shows({"e1", "e2", "e3", "back"})}},
      {"while the pointer rests on a toast none expires and none moves; closed, it leaves its place empty",
       kRoomy,
       {result("older", 1000), result("newer", 5000), shows({"older", "newer"}), pointAt("newer"), wait(4000),
        shows({"older", "newer"}), result("raised meanwhile", 5000), shows({"older", "newer", "raised meanwhile"}),
        closeClick("newer"), wait(500), shows({"older", "raised meanwhile"}), pointAway(),
        shows({"older", "raised meanwhile"}), wait(1400), shows({"raised meanwhile"})},
       true},
      {"a shown toast made untrue while the pointer rests on it goes once the pointer leaves",
       kRoomy,
       {event("lost", kLink), pointAt("lost"), event("reconnected", kLink), wait(500), shows({"lost", "reconnected"}),
        pointAway(), shows({"reconnected"})},
       true},
      {"a result raised while the pointer rests shows on top and keeps its whole time",
       kRoomy,
       {event("e1"), pointAt("e1"), result("saved", 1000), wait(3000), shows({"e1", "saved"}), pointAway(),
        shows({"saved", "e1"}), wait(1350), shows({"e1"})},
       true},
      {"a hold keeps a toast at most ten seconds past its time; then it goes and the rest close up",
       kRoomy,
       {result("short", 1000), result("long", 600000), shows({"short", "long"}), pointAt("long"), wait(11000),
        shows({"short", "long"}), wait(400), shows({"long"})}},
      {"the toast under the pointer, too, goes ten seconds past its time",
       kRoomy,
       {event("e1"), pointAt("e1"), wait(13000), shows({"e1"}), wait(400), shows({})},
       true},
      {"a loss of the link drops the events before it that have not shown and shows at once below those shown",
       kTwo,
       {event("e1"), event("e2"), wait(2000), event("loop closure"), event("tracking recovered"),
        shows({"e1", "e2"}), wait(500), linkLost("lost"), shows({"lost", "e1"}), wait(1000), shows({"lost"}),
        event("after"), shows({"lost", "after"})}},
      {"an event made before the loss but raised after it never shows; one made with the loss or later does",
       kRoomy,
       {event("e1"), wait(500), linkLost("lost"), eventMadeAgo("loop closure", 1), shows({"lost", "e1"}),
        wait(3000), linkLost("lost again"), event("same frame"), shows({"lost again", "same frame"})}},
      {"a loss that came while the pointer rested shows at once below the events shown once it leaves",
       kTwo,
       {event("e1"), wait(500), event("e2"), event("waiting"), shows({"e1", "e2"}), pointAt("e2"),
        linkLost("lost"), wait(1000), shows({"e1", "e2"}), pointAway(), shows({"lost", "e1"}), wait(3000),
        shows({"lost", "e2"})},
       true},
      {"while the pointer rests on a full stack, a newcomer waits",
       kSmall,
       {result("r1"), result("r2"), result("r3"), pointAt("r1"), result("r4", 5000), wait(5000), shows({"r1", "r2", "r3"}),
        pointAway(), wait(3200), shows({"r1", "r2", "r3"}), wait(200), shows({"r4"})},
       true},
  };
  for (const Story& story : stories) {
    SCOPED_TRACE(story.name);
    QueueRun run(story.room);
    std::map<std::string, ToastBox> atRest;
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& s = story.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      run.step(s);
      if (s.op == Op::PointAt) {
        ASSERT_TRUE(run.holding());
        for (const auto& [text, box] : run.placed_) atRest[text] = box;
      }
      if (s.op == Op::PointAway) atRest.clear();
      if (s.op == Op::Shows) {
        EXPECT_EQ(run.shown(), s.shown);
      }
      if (!story.stillUnderThePointer) continue;
      for (const auto& [text, box] : run.placed_) {
        const auto it = atRest.find(text);
        if (it == atRest.end()) continue;
        EXPECT_EQ(box.top, it->second.top) << text << " moved under the pointer";
        EXPECT_EQ(box.left, it->second.left) << text << " moved under the pointer";
      }
    }
  }
}

// The stack keeps to the lower half while that holds three; where it holds
// fewer, the stack may rise to the whole height.
TEST(ToastQueueRules, TheStackRisesAboveTheLowerHalfOnlyWhereThatHoldsTooFew) {
  const struct {
    float toastHeight;
    std::size_t queued, shown;
  } cases[] = {
      {60, 6, 6},   // six fit the lower half (430 px)
      {130, 6, 3},  // three fit the half: it stays there
      {150, 6, 5},  // two fit the half: up to five in the whole height (860 px)
      {150, 1, 1},
      {500, 1, 1},  // alone, higher than the half: whole in the window's height, not scrolled
      {900, 2, 1},  // alone and higher than the whole height: it scrolls
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.toastHeight << " px, " << c.queued << " queued");
    ToastQueue q;
    for (std::size_t i = 0; i < c.queued; ++i) q.push(Toast::text(ToastKind::Info, 3000, "t"));
    q.begin(0, -1, -1);
    const auto placed = q.arrange([&](const Toast&) { return ToastSize{100, c.toastHeight}; }, kRoomy);
    ASSERT_EQ(placed.size(), c.shown);
    const bool rose = c.shown * c.toastHeight + (c.shown - 1) * ToastQueue::kGap > kRoomy.half;
    for (const PlacedToast& p : placed) {
      EXPECT_GE(p.box.top, kRoomy.bottom - (rose ? kRoomy.whole : kRoomy.half) - 0.5f);
      EXPECT_LE(p.box.bottom, kRoomy.bottom);
    }
    EXPECT_EQ(placed.front().scrolls, c.toastHeight > kRoomy.whole);
  }
}

// The window resized while the pointer rests on a toast: the stack stands
// at the new corner, not where the old window had it.
TEST(ToastQueueRules, AResizedRoomPlacesTheStackAgainWhileThePointerRests) {
  ToastQueue q;
  q.push(Toast::text(ToastKind::Info, 600000, "a"));
  q.push(Toast::text(ToastKind::Info, 600000, "b"));
  const auto sizeOf = [](const Toast&) { return ToastSize{100, 60}; };
  q.begin(0, -1, -1);
  const auto before = q.arrange(sizeOf, kRoomy);
  ASSERT_EQ(before.size(), 2u);
  const ToastBox rested = before[1].box;
  ASSERT_TRUE(q.begin(10000, rested.left + 5, rested.top + 5));
  constexpr ToastRoom kGrown{1400, 1100, 540, 1080, 12};
  const auto after = q.arrange(sizeOf, kGrown);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].box.right, kGrown.right);
  EXPECT_EQ(after[0].box.bottom, kGrown.bottom);
  EXPECT_EQ(after[1].box.bottom, kGrown.bottom - 60 - ToastQueue::kGap);
  // The pointer where the toast stood before holds nothing now.
  EXPECT_FALSE(q.begin(20000, rested.left + 5, rested.top + 5));
}

}  // namespace

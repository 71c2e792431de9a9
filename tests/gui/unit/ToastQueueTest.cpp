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
constexpr std::uint8_t kLink = kLinkToastSubject;

// Every toast 60 px high: the small room holds three, the roomy one six.
constexpr ToastRoom kSmall{1000, 480, 200, 12};
constexpr ToastRoom kRoomy{1000, 880, 860, 12};

enum class Op {
  Result,
  Event,
  Link,
  Loss,
  ConnectFailed,
  Connected,
  Wait,
  PointAt,
  PointAway,
  Close,
  Cover,
  Uncover,
  Shows,
  InPlaceOf,
  Above
};

struct Step {
  Op op;
  std::string text;             // Result/Event/Link: its text; PointAt, Close, InPlaceOf: the toast's
  int ms = 3000;                // Result/Event/Link: its duration; Wait: how long
  std::vector<std::string> shown = {};  // Shows: bottom first; InPlaceOf, Above: the toast it stands by
  float height = 60;                    // Result: its toast's height
};

Step result(std::string text, int ms = 3000) { return {Op::Result, std::move(text), ms}; }
// A result whose text takes more lines than the others'.
Step tallResult(std::string text, float height) { return {Op::Result, std::move(text), 3000, {}, height}; }
Step event(std::string text) { return {Op::Event, std::move(text)}; }
Step link(std::string text) { return {Op::Link, std::move(text)}; }
// The link's loss, which ends the device's earlier events.
Step loss() { return {Op::Loss, "lost"}; }
// Why a connect failed; a later connect that succeeds.
Step connectFailed(std::string text) { return {Op::ConnectFailed, std::move(text)}; }
Step connected() { return {Op::Connected, {}}; }
Step wait(int ms) { return {Op::Wait, {}, ms}; }
Step pointAt(std::string text) { return {Op::PointAt, std::move(text)}; }
Step pointAway() { return {Op::PointAway, {}}; }
Step closeClick(std::string text) { return {Op::Close, std::move(text)}; }
// A menu opened in front of the toast, and closed.
Step cover(std::string text) { return {Op::Cover, std::move(text)}; }
Step uncover() { return {Op::Uncover, {}}; }
Step shows(std::vector<std::string> texts) { return {Op::Shows, {}, 0, std::move(texts)}; }
// Shown where `older` stood when the pointer came to rest.
Step inPlaceOf(std::string text, std::string older) { return {Op::InPlaceOf, std::move(text), 0, {std::move(older)}}; }
// Shown right above `below`, a gap between them.
Step above(std::string text, std::string below) { return {Op::Above, std::move(text), 0, {std::move(below)}}; }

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
      case Op::Link:
      case Op::Loss: {
        const bool link = s.op == Op::Link || s.op == Op::Loss;
        Toast t = Toast::text(ToastKind::Info, s.ms, s.text);
        t.createdAt = now_;
        t.source = link ? ToastSource::Link : s.op == Op::Event ? ToastSource::Event : ToastSource::Action;
        t.subject = link ? kLink : 0;
        t.endsDeviceEvents = s.op == Op::Loss;
        heights_[s.text] = s.height;
        queue_.push(t);
        break;
      }
      case Op::ConnectFailed: {
        Toast t = Toast::text(ToastKind::Error, 8000, s.text);
        t.createdAt = now_;
        t.subject = kConnectToastSubject;
        queue_.push(t);
        break;
      }
      case Op::Connected: queue_.withdraw(kConnectToastSubject); break;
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
      case Op::Cover: covered_ = s.text; break;
      case Op::Uncover: covered_.clear(); break;
      case Op::Shows:
      case Op::InPlaceOf:
      case Op::Above: break;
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
    const auto sizeOf = [this](const Toast& t) {
      const auto h = heights_.find(t.content);
      return ToastSize{100, h == heights_.end() ? 60.f : h->second};
    };
    for (const PlacedToast& p : queue_.arrange(sizeOf, room_)) {
      placed_.emplace_back(texts[p.index].content, p.box);
      if (texts[p.index].content == covered_) queue_.covered(p.index);
    }
  }

  ToastRoom room_;
  ToastQueue queue_;
  std::int64_t now_ = 1'000'000 * kTicksPerMs;
  std::pair<float, float> pointer_{-1e9f, -1e9f};
  std::string covered_;  // the text of the toast a menu stands in front of
  std::map<std::string, float> heights_;  // of the toasts by their text, where not 60 px
};

TEST(ToastQueueRules, Stories) {
  const Story stories[] = {
      {"a toast that waits for room shows its whole time once it comes",
       kSmall,
       {result("r1"), result("r2"), result("r3"), wait(1000), result("r4"), shows({"r1", "r2", "r3"}), wait(2400),
        shows({"r4"}),  // r1-r3 gone 3.3 s after they first showed
        wait(3000), shows({"r4"}), wait(400), shows({})}},
      {"a newcomer drops a waiting toast with the same text; other texts all show",
       kSmall,
       {result("r1"), result("r2"), result("r3"), event("map optimised"), event("map optimised"),
        event("tracking lost"), event("tracking recovered"), event("map optimised"), wait(3400),
        shows({"tracking lost", "tracking recovered", "map optimised"}), wait(3400), shows({})}},
      {"a loss shows at once below the device's events; the one it pushes out of view, and those waiting, never show",
       kSmall,
       {event("e1"), event("e2"), event("e3"), event("e4"), wait(1000), loss(), shows({"lost", "e1", "e2"}),
        wait(2400), shows({"lost"}), wait(1000), shows({})}},
      {"the reconnect takes the place of a shown loss at once and shows its own time",
       kRoomy,
       {event("e1"), loss(), wait(1000), shows({"lost", "e1"}), link("reconnected"), shows({"reconnected", "e1"}),
        wait(2400), shows({"reconnected"}), wait(1000), shows({})}},
      {"held, the reconnect takes the place of the loss under the pointer in the same pass",
       kRoomy,
       {event("e1"), loss(), wait(500), pointAt("lost"), wait(1000), link("reconnected"),
        shows({"reconnected", "e1"}), inPlaceOf("reconnected", "lost"), wait(1000), shows({"reconnected", "e1"})},
       true},
      {"a loss during a hold shows at once above the held stack; the reconnect takes its place",
       kRoomy,
       {event("e1"), pointAt("e1"), loss(), shows({"lost", "e1"}), above("lost", "e1"), wait(500),
        link("reconnected"), shows({"reconnected", "e1"}), above("reconnected", "e1"), pointAway(),
        shows({"reconnected", "e1"})},
       true},
      {"a loss during a hold of a full stack shows at once in the place of the topmost toast not held under the "
       "pointer; that event of the lost link never shows again",
       kSmall,
       {event("e1"), event("e2"), event("e3"), pointAt("e2"), loss(), shows({"lost", "e1", "e2"}),
        inPlaceOf("lost", "e3"), wait(1000), shows({"lost", "e1", "e2"}), pointAway(), shows({"lost", "e1", "e2"}),
        wait(3400), shows({})},
       true},
      {"a loss during a hold of a full stack, the pointer on the topmost: the one below it gives its place; a "
       "result given its place shows once the hold ends",
       kSmall,
       {result("r1"), result("r2"), event("e1"), pointAt("e1"), loss(), shows({"r1", "lost", "e1"}),
        inPlaceOf("lost", "r2"), wait(1000), pointAway(), shows({"r1", "r2", "lost"}), wait(3400), shows({})},
       true},
      {"while the pointer rests on a toast none ages, moves or comes; closed, it leaves its place empty",
       kRoomy,
       {result("older", 1000), result("newer", 5000), shows({"older", "newer"}), pointAt("newer"), wait(4000),
        shows({"older", "newer"}), event("raised meanwhile"), shows({"older", "newer"}), closeClick("newer"),
        wait(500), shows({"older"}), pointAway(), shows({"older", "raised meanwhile"}), wait(1400),
        shows({"raised meanwhile"})},
       true},
      {"the user's result during a hold shows at once above the held stack",
       kRoomy,
       {event("e1"), pointAt("e1"), wait(500), result("stopped by the user"), shows({"stopped by the user", "e1"}),
        above("stopped by the user", "e1"), wait(1000), shows({"stopped by the user", "e1"})},
       true},
      {"the user's result during a hold of a full stack shows at once in the place of the topmost event the "
       "pointer is not on, which shows again once the hold ends",
       kSmall,
       {event("e1"), event("e2"), event("e3"), pointAt("e1"), wait(500), result("r1"),
        shows({"r1", "e1", "e2"}), inPlaceOf("r1", "e3"), wait(1000), shows({"r1", "e1", "e2"}), pointAway(),
        shows({"r1", "e1", "e2"}), wait(3400), shows({"e3"})},
       true},
      {"a result taller than a held toast takes the places of as few as its height reaches",
       kSmall,
       {event("e1"), event("e2"), event("e3"), pointAt("e1"), tallResult("r1", 130), shows({"r1", "e1"}),
        inPlaceOf("r1", "e2")},
       true},
      {"a result that would cover the toast under the pointer waits for the hold's end",
       kSmall,
       {event("e1"), event("e2"), event("e3"), pointAt("e2"), tallResult("r1", 130),
        shows({"e1", "e2", "e3"}), wait(1000), shows({"e1", "e2", "e3"}), pointAway(), shows({"r1", "e1"})},
       true},
      {"a result during a hold takes no news' place: the highest other toast gives its place",
       kSmall,
       {result("r0"), loss(), event("e1"), pointAt("e1"), result("r1"), shows({"lost", "r1", "e1"}),
        inPlaceOf("r1", "r0")},
       true},
      {"a newer connect failure takes the older's place; a connect that succeeds withdraws it, shown or not",
       kSmall,
       {connectFailed("refused"), shows({"refused"}), wait(500), connectFailed("timed out"), shows({"timed out"}),
        connected(), shows({}), result("r1"), result("r2"), result("r3"), connectFailed("refused again"),
        shows({"r1", "r2", "r3"}), connected(), wait(3500), shows({})}},
      {"a hold keeps the toasts at most ten seconds; then they age and go",
       kRoomy,
       {result("short", 1000), result("long", 600000), shows({"short", "long"}), pointAt("long"), wait(11000),
        shows({"short", "long"}), wait(400), shows({"long"})}},
      {"a toast behind a menu does not age meanwhile",
       kRoomy,
       {result("r1"), wait(1000), cover("r1"), wait(5000), shows({"r1"}), uncover(), wait(2200), shows({"r1"}),
        wait(200), shows({})}},
      {"a result goes below the device's events, in the order results came",
       kRoomy,
       {result("r1"), event("e1"), result("r2"), event("e2"), shows({"r1", "r2", "e1", "e2"})}},
      {"the toast under the pointer, too, goes ten seconds past its time",
       kRoomy,
       {event("e1"), pointAt("e1"), wait(13000), shows({"e1"}), wait(400), shows({})},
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
      if (s.op == Op::InPlaceOf) {
        const ToastBox now = run.boxOf(s.text), was = atRest.at(s.shown.at(0));
        EXPECT_EQ(now.right, was.right);
        EXPECT_EQ(now.bottom, was.bottom);
      }
      if (s.op == Op::Above) {
        const ToastBox now = run.boxOf(s.text), below = run.boxOf(s.shown.at(0));
        EXPECT_EQ(now.right, below.right);
        EXPECT_EQ(now.bottom, below.top - ToastQueue::kGap);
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

// As many as fit stand, in order, at most six; the first, higher than the
// room, is cut to it and scrolls.
TEST(ToastQueueRules, AsManyAsFitStandInOrder) {
  const struct {
    float toastHeight;
    std::size_t queued, shown;
  } cases[] = {
      {60, 7, 6},   // at most six
      {130, 7, 6},  // 6 x 130 + 5 gaps = 830 of 860 px
      {150, 6, 5},
      {500, 2, 1},  // the second does not fit; none after it goes ahead
      {900, 2, 1},  // higher than the room: it scrolls
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.toastHeight << " px, " << c.queued << " queued");
    ToastQueue q;
    for (std::size_t i = 0; i < c.queued; ++i) q.push(Toast::text(ToastKind::Info, 3000, std::to_string(i)));
    q.begin(0, -1, -1);
    const auto placed = q.arrange([&](const Toast&) { return ToastSize{100, c.toastHeight}; }, kRoomy);
    ASSERT_EQ(placed.size(), c.shown);
    for (std::size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].index, i);
      EXPECT_GE(placed[i].box.top, kRoomy.bottom - kRoomy.height - 0.5f);
      EXPECT_LE(placed[i].box.bottom, kRoomy.bottom);
    }
    EXPECT_EQ(placed.front().scrolls, c.toastHeight > kRoomy.height);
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
  constexpr ToastRoom kGrown{1400, 1100, 1080, 12};
  const auto after = q.arrange(sizeOf, kGrown);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].box.right, kGrown.right);
  EXPECT_EQ(after[0].box.bottom, kGrown.bottom);
  EXPECT_EQ(after[1].box.bottom, kGrown.bottom - 60 - ToastQueue::kGap);
  // The pointer where the toast stood before holds nothing now.
  EXPECT_FALSE(q.begin(20000, rested.left + 5, rested.top + 5));
}

// A window's footer beneath the corner (a transfer's Cancel): the stack
// stands above it and goes on from there as far as the room holds; one off
// to the left leaves the stack where it stands; a footer that comes under a
// held stack places it again, clear of it.
TEST(ToastQueueRules, TheStackStandsClearOfAFooter) {
  const auto sizeOf = [](const Toast&) { return ToastSize{100, 60}; };
  struct Case {
    const char* name;
    ToastBox footer;
    std::vector<float> bottoms;
  };
  const Case cases[] = {
      {"beneath the corner: above it", {850, 800, 1000, 880}, {790, 720, 650}},
      {"higher up in the corner: below it where one fits, the rest above", {850, 700, 1000, 780},
       {880, 690, 620}},
      {"left of the stack: nothing moves", {500, 800, 890, 880}, {880, 810, 740}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToastQueue q;
    for (const char* t : {"a", "b", "c"}) q.push(Toast::text(ToastKind::Info, 600000, t));
    ToastRoom room = kRoomy;
    room.clearOf = {c.footer};
    q.begin(0, -1, -1);
    const auto placed = q.arrange(sizeOf, room);
    ASSERT_EQ(placed.size(), c.bottoms.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].box.bottom, c.bottoms[i]) << i;
      EXPECT_FALSE(placed[i].box.overlaps(c.footer)) << i;
    }
  }
  ToastQueue q;
  q.push(Toast::text(ToastKind::Info, 600000, "a"));
  q.begin(0, -1, -1);
  const ToastBox shown = q.arrange(sizeOf, kRoomy).at(0).box;
  ASSERT_TRUE(q.begin(10000, shown.left + 5, shown.top + 5));
  ToastRoom withFooter = kRoomy;
  withFooter.clearOf = {{850, 800, 1000, 880}};
  EXPECT_EQ(q.arrange(sizeOf, withFooter).at(0).box.bottom, 790);
}

}  // namespace

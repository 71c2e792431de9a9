// The worker that builds vertex lists away from the UI thread: requests made
// while a build runs collapse into one, each finished value is handed out
// once, and destruction waits for the build under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "gui/objects/BackgroundBuild.h"

using norg::robot_platforms::tarnwell::gui::obj::BackgroundBuild;

namespace {

// Polls takeFinished for up to 10 s.
template <typename T>
std::optional<T> waitFinished(BackgroundBuild<T>& b) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (auto v = b.takeFinished()) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

}  // namespace

TEST(BackgroundBuild, RequestsDuringABuildCollapseIntoTheNewestAndEachValueIsTakenOnce) {
  BackgroundBuild<int> builder;
  EXPECT_FALSE(builder.busy());
  EXPECT_FALSE(builder.takeFinished());

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> runs{0};
  builder.request([&, released] {
    ++runs;
    started.set_value();
    released.wait();
    return 1;
  });
  started.get_future().wait();
  // Three requests while the first runs: only the newest is built.
  for (int v : {2, 3, 4})
    builder.request([&runs, v] {
      ++runs;
      return v;
    });
  EXPECT_TRUE(builder.busy());
  EXPECT_FALSE(builder.takeFinished());  // nothing half-done is handed out
  release.set_value();

  std::vector<int> taken;
  while (taken.empty() || taken.back() != 4) {
    auto v = waitFinished(builder);
    ASSERT_TRUE(v) << "no build finished";
    taken.push_back(*v);
  }
  // The first build may be overtaken by the newest before it is taken.
  EXPECT_TRUE(taken == std::vector<int>({1, 4}) || taken == std::vector<int>({4}));
  EXPECT_EQ(runs.load(), 2);
  EXPECT_FALSE(builder.busy());
  EXPECT_FALSE(builder.takeFinished());
}

TEST(BackgroundBuild, DestructionWaitsForTheRunningBuildAndDropsTheWaitingOne) {
  std::atomic<bool> finished{false}, secondRan{false};
  std::promise<void> started;
  {
    BackgroundBuild<std::vector<int>> builder;
    builder.request([&] {
      started.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
      return std::vector<int>(1000, 7);
    });
    started.get_future().wait();
    builder.request([&] {
      secondRan = true;
      return std::vector<int>();
    });
  }
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(secondRan.load());
}

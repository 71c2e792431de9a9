#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace norg::robot_platforms::detail {

// How waitUntilDone pauses between two status polls: sleeps `pause` on the
// caller's thread and returns false when `stop` was requested meanwhile.
// Tests hand an action one that records the pauses instead of sleeping.
using PollSleep = std::function<bool(std::chrono::milliseconds pause, const std::stop_token& stop)>;

// The pause between two status polls.
inline constexpr std::chrono::milliseconds kActionPollInterval{1000};

// Sleeps, woken early by a stop request; takes no lock that others share.
bool sleepUnlessStopped(std::chrono::milliseconds pause, const std::stop_token& stop);

} // namespace norg::robot_platforms::detail

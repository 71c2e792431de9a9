#pragma once
// The main scene's per-frame rules that need no engine: pose smoothing, the
// scan-to-frame time gate, the refresh gate of the key frame and map point
// objects, the tracking-mode cycle and the IMU plot feed.

#include <cstdint>
#include <deque>
#include <vector>

#include "gui/objects/DeviceFrame.h"

namespace qz::varnelcore::tools::remote::datatype {
struct ImuHistoryRecord;
}

namespace qz::varnelcore::tools::remote::gui {

using DevicePose = norg::robot_platforms::tarnwell::gui::obj::DevicePose;

// Positions move 0.4 and angles 0.2 of the way to the new pose each frame;
// angles take the short way round.
constexpr double kPositionSmoothing = 0.4;
constexpr double kAngleSmoothing = 0.2;
void smoothPose(DevicePose& smoothed, const DevicePose& target);
// The difference b - a folded into [-pi, pi].
double shortestAngleDifference(double from, double to);

// A posed scan is drawn only when it lies within 1 s of the tracked frame.
constexpr std::uint64_t kMaxScanToFrameNs = 1000000000ull;
bool scanWithinFrameWindow(std::uint64_t frameTimestamp, std::uint64_t scanTimestamp);

// Stamp check at most every 200 ms, or at once when the options changed.
struct RefreshGate {
  static constexpr std::int64_t kIntervalMs = 200;
  // True when the stamp must be read now.
  static bool due(std::int64_t nowMs, std::int64_t lastCheckMs, bool optionsChanged) {
    return nowMs - lastCheckMs > kIntervalMs || optionsChanged;
  }
  static bool rebuild(std::uint64_t stamp, std::uint64_t lastStamp, bool optionsChanged) {
    return stamp != lastStamp || optionsChanged;
  }
};

enum class TrackingMode : std::int32_t { Free = 0, Follow = 1, HeadingLocked = 2 };
std::int32_t nextTrackingMode(std::int32_t mode);

// The seven series of the IMU plots (gyro in raw / 65536, acceleration in
// m/s^2, time in seconds), each capped at kCapacity entries, oldest dropped.
struct ImuPlotSeries {
  static constexpr std::size_t kCapacity = 5000;
  std::deque<double> gyroX, gyroY, gyroZ, accelX, accelY, accelZ, sampleTime;
  std::uint64_t lastSampleTimestamp = 0;

  bool empty() const { return sampleTime.empty(); }
  std::size_t size() const { return sampleTime.size(); }
  void push(double gx, double gy, double gz, double ax, double ay, double az, double t);
};
// Appends the records newer than the last one plotted (all while empty).
void feedImuHistory(const std::vector<datatype::ImuHistoryRecord>& history, ImuPlotSeries& series);

}  // namespace qz::varnelcore::tools::remote::gui

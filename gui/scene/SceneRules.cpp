/*
 * Computes pose easing, time gating, mode cycling and IMU plot input without state of its own:
 * what lasts between calls lives in the caller's pose and series. The IMU feed filters records by
 * timestamp, then pushes the rest.
 */
#include "gui/scene/SceneRules.h"

#include <cmath>
#include <numbers>

#include "remote/provider/ProviderRecords.h"

namespace qz::varnelcore::tools::remote::gui {

double shortestAngleDifference(double from, double to) {
  constexpr double kPi = std::numbers::pi;
  // fmod keeps the dividend's sign and stays within one turn, so one correction is enough: from 3
  // to -3 gives -6, then about 0.283.
  double d = std::fmod(to - from, 2.0 * kPi);
  if (d > kPi) d -= 2.0 * kPi;
  if (d < -kPi) d += 2.0 * kPi;
  return d;
}

void smoothPose(DevicePose& s, const DevicePose& t) {
  s.x += (t.x - s.x) * kPositionSmoothing;
  s.y += (t.y - s.y) * kPositionSmoothing;
  s.z += (t.z - s.z) * kPositionSmoothing;
  s.yaw += shortestAngleDifference(s.yaw, t.yaw) * kAngleSmoothing;
  s.pitch += shortestAngleDifference(s.pitch, t.pitch) * kAngleSmoothing;
  s.roll += shortestAngleDifference(s.roll, t.roll) * kAngleSmoothing;
}

bool scanWithinFrameWindow(std::uint64_t frameTs, std::uint64_t scanTs) {
  // Unsigned, so the smaller is subtracted from the larger; otherwise the gap would wrap.
  const std::uint64_t gap = frameTs > scanTs ? frameTs - scanTs : scanTs - frameTs;
  return gap <= kMaxScanToFrameNs;
}

std::int32_t nextTrackingMode(std::int32_t mode) { return mode >= 2 || mode < 0 ? 0 : mode + 1; }

void ImuPlotSeries::push(double gx, double gy, double gz, double ax, double ay, double az, double t) {
  std::deque<double>* rings[7] = {&gyroX, &gyroY, &gyroZ, &accelX, &accelY, &accelZ, &sampleTime};
  const double values[7] = {gx, gy, gz, ax, ay, az, t};
  for (int i = 0; i < 7; ++i) {
    // All seven rings drop and grow together, so one index stays one sample.
    if (rings[i]->size() >= kCapacity) rings[i]->pop_front();
    rings[i]->push_back(values[i]);
  }
}

void feedImuHistory(const std::vector<datatype::ImuHistoryRecord>& history, ImuPlotSeries& series) {
  if (history.empty()) return;
  const bool hadSamples = !series.empty();
  // Read before the overwrite below, or the loop would skip every record of a later batch.
  const std::uint64_t last = series.lastSampleTimestamp;
  series.lastSampleTimestamp = history.back().header.timestamp;
  // Raw 65536 becomes 1.0, or 9.80665 for acceleration.
  constexpr double kRaw = 1.0 / 65536.0;
  constexpr double kGravity = 9.80665;
  for (const auto& r : history) {
    if (hadSamples && r.header.timestamp <= last) continue;
    series.push(r.body.gyro[0] * kRaw, r.body.gyro[1] * kRaw, r.body.gyro[2] * kRaw,
                r.body.acc[0] * kGravity * kRaw, r.body.acc[1] * kGravity * kRaw, r.body.acc[2] * kGravity * kRaw,
                static_cast<double>(r.header.timestamp) * 1e-9);
  }
}

}  // namespace qz::varnelcore::tools::remote::gui

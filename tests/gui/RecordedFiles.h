#pragma once
// Reading back what the GUI client writes: text files by line, trajectory
// rows (timestamp in ns, position, quaternion x y z w) against the device's
// key frames, and the IMU file's temperature column.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remote/protocol/RemoteMessages.h"

namespace varnel::test {

inline std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> fileLines(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The device's quaternion is w x y z and need not be normalised; the row's
// is the normalised one.
inline void expectTrajectoryRowIsKeyFrame(const std::string& row,
                                          const qz::varnelcore::slam::event::remote::RemoteKeyFrameInfoPayload& kf) {
  SCOPED_TRACE(row);
  std::istringstream fields(row);
  double ns, tx, ty, tz, qx, qy, qz, qw;
  ASSERT_TRUE(fields >> ns >> tx >> ty >> tz >> qx >> qy >> qz >> qw);
  EXPECT_NEAR(ns, kf.timestamp * 1e9, 1e-3);
  EXPECT_NEAR(tx, kf.pose.t[0], 1e-6);
  EXPECT_NEAR(ty, kf.pose.t[1], 1e-6);
  EXPECT_NEAR(tz, kf.pose.t[2], 1e-6);
  const double n = std::sqrt(double(kf.pose.q[0]) * kf.pose.q[0] + double(kf.pose.q[1]) * kf.pose.q[1] +
                             double(kf.pose.q[2]) * kf.pose.q[2] + double(kf.pose.q[3]) * kf.pose.q[3]);
  EXPECT_NEAR(qw, kf.pose.q[0] / n, 2e-6);
  EXPECT_NEAR(qx, kf.pose.q[1] / n, 2e-6);
  EXPECT_NEAR(qy, kf.pose.q[2] / n, 2e-6);
  EXPECT_NEAR(qz, kf.pose.q[3] / n, 2e-6);
}

// Every IMU row after the header carries this temperature (third column).
inline void expectImuTemperature(const std::vector<std::string>& imu, const std::string& temperature) {
  for (std::size_t i = 1; i < imu.size(); ++i) {
    std::istringstream row(imu[i]);
    std::string ts, bound, t;
    std::getline(row, ts, ',');
    std::getline(row, bound, ',');
    std::getline(row, t, ',');
    ASSERT_EQ(t, temperature) << imu[i];
  }
}

}  // namespace varnel::test

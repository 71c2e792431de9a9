#pragma once
// The synthetic world of the simulated device: a two-floor building (floors
// 3 m apart, outer walls, a central block of rooms, pillars and two
// staircases) and a closed walk through it that climbs one staircase and
// comes down the other. Everything is a pure function of time, so any
// rate of sampling sees the same motion.
//
// Frames: world x east, y north, z up (metres). Body: x forward, y left,
// z up; the device walks level, its heading following the path.
#include "remote/geometry/SE3.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

namespace qz::varnelcore::tools::devicesim {

using remote::SE3d;

struct WallSegment {
    Eigen::Vector2d a;
    Eigen::Vector2d b;
};

class Building {
public:
    static constexpr double kFloorHeight = 3.0;   // floor 1 stands 3 m above floor 0
    static constexpr double kSensorHeight = 1.0;  // device above the floor it walks on

    Building();

    // Floor whose walls the LIDAR sees at height z (floor 1 from 2.5 m up).
    static int floorAt(double z) { return z >= 2.5 ? 1 : 0; }
    const std::vector<WallSegment>& walls(int floor) const { return _walls[floor & 1]; }

    // Distance from origin along the horizontal direction `angle` (world
    // frame) to the nearest wall of the floor, or a negative value when
    // nothing lies within maxRange.
    double rayCast(int floor, const Eigen::Vector2d& origin, double angle, double maxRange) const;
    // The same along a unit direction vector.
    double rayCast(int floor, const Eigen::Vector2d& origin, const Eigen::Vector2d& direction, double maxRange) const;

private:
    std::array<std::vector<WallSegment>, 2> _walls;
};

// The closed walk: a Catmull-Rom spline through way points, walked at about
// 1 m/s; one lap takes lapSeconds().
class Walk {
public:
    Walk();
    double lapSeconds() const { return _lapSeconds; }
    Eigen::Vector3d position(double t) const;
    double heading(double t) const;  // yaw of the walking direction, radians (unwrapped per lap)
    SE3d bodyPose(double t) const;   // true pose of the body in the world

    // IMU readings consistent with the motion: specific force in the body
    // frame (gravity included, m/s²) and angular rate (rad/s).
    Eigen::Vector3d specificForce(double t) const;
    Eigen::Vector3d angularRate(double t) const;

private:
    double _segmentOf(double t, double& u) const;
    std::vector<Eigen::Vector3d> _points;
    std::vector<double> _segmentStart;  // start time of each segment within a lap
    double _lapSeconds = 0;
};

}  // namespace qz::varnelcore::tools::devicesim

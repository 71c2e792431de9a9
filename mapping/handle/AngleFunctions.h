#pragma once
// Small angle helpers shared by the map builders and their filters.
#include <Eigen/Geometry>

namespace qz::varnelcore::mapping {

// Roll, pitch and yaw (Z-Y-X: R = Rz(yaw) Ry(pitch) Rx(roll)) of a unit
// quaternion, computed in single precision and widened.
void toRollPitchYaw(const Eigen::Quaternionf& rotation, double& roll, double& pitch, double& yaw);

// Wraps v into [a, b) (a and b swapped when a > b). Values already inside,
// and ranges narrower than the single-precision epsilon, are returned as is.
float wrapToRange(float a, float b, float v);

}  // namespace qz::varnelcore::mapping

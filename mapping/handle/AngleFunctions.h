#pragma once
// Small angle helpers shared by the map builders and their filters.
#include "norg/core/util/AngleRange.h"

#include <Eigen/Geometry>

namespace qz::varnelcore::mapping {

// Roll, pitch and yaw (Z-Y-X: R = Rz(yaw) Ry(pitch) Rx(roll)) of a unit
// quaternion, computed in single precision and widened.
void toRollPitchYaw(const Eigen::Quaternionf& rotation, double& roll, double& pitch, double& yaw);

// Wraps v into [a, b); shared with the device SDK, which needs it too.
using norg::system::util::wrapToRange;

}  // namespace qz::varnelcore::mapping

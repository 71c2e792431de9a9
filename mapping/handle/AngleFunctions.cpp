/*
 * Unpacks the vector from yawPitchRoll, ordered yaw, pitch, roll, into the caller's three outputs
 * and widens the floats to double.
 */
#include "mapping/handle/AngleFunctions.h"

#include "remote/geometry/SE3.h"

#include <cmath>
#include <limits>
#include <utility>

namespace qz::varnelcore::mapping {

void toRollPitchYaw(const Eigen::Quaternionf& rotation, double& roll, double& pitch, double& yaw)
{
    const Eigen::Vector3f ypr = tools::remote::yawPitchRoll(rotation);
    yaw = ypr[0];
    pitch = ypr[1];
    roll = ypr[2];
}

}  // namespace qz::varnelcore::mapping

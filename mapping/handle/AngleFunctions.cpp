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

float wrapToRange(float a, float b, float v)
{
    if (a > b)
        std::swap(a, b);
    if (a <= v && v < b)
        return v;
    const float span = b - a;
    if (span < std::numeric_limits<float>::epsilon())
        return v;
    return std::fmod(std::fmod(v - a, span) + span, span) + a;
}

}  // namespace qz::varnelcore::mapping

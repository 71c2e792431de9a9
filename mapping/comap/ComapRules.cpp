/*
 * Stateless threshold tests on poses and key-frame counts, and two small state machines whose
 * state the caller carries from pass to pass.
 */
#include "mapping/comap/ComapRules.h"

#include <Eigen/Geometry>

#include <cmath>

namespace qz::varnelcore::tools::remote {

namespace {

constexpr float kMoveLimit = 0.1f;               // metres in x or y
constexpr double kTurnLimit = 0.0872664601;      // 5 degrees

Eigen::Quaterniond quaternionOf(const slam::event::remote::RemotePosePayload& p)
{
    return Eigen::Quaterniond(p.q[0], p.q[1], p.q[2], p.q[3]);  // w, x, y, z
}

}  // namespace

bool keyFrameMovedEnough(const slam::event::remote::RemotePosePayload& stored, const slam::event::remote::RemotePosePayload& incoming)
{
    if (std::fabs(incoming.t[0] - stored.t[0]) > kMoveLimit || std::fabs(incoming.t[1] - stored.t[1]) > kMoveLimit)
        return true;
    const Eigen::Quaterniond relative = quaternionOf(stored).conjugate() * quaternionOf(incoming);
    // atan2 needs no unit quaternions, and fabs on w gives q and -q, the same rotation, the same
    // angle.
    const double angle = 2.0 * std::atan2(relative.vec().norm(), std::fabs(relative.w()));
    return angle > kTurnLimit;
}

bool mapShrankEnough(uint64_t storedKeyFrames, uint64_t newKeyFrames)
{
    // Adding 1 avoids a division by zero for an empty stored map. From 10 key frames to 4 gives
    // 5/11, a shrink; from 9 to 4 gives exactly 0.5, none.
    return float(newKeyFrames + 1) / float(storedKeyFrames + 1) < 0.5f;
}

double heldRatio(uint64_t held, uint64_t total)
{
    return (double(held) + 1.0) / (double(total) + 1.0);
}

bool monitorWaitStep(bool& waiting, uint64_t held, uint64_t total)
{
    if (waiting) {
        // An empty store (0 of 0) passes this test too.
        if (held >= total) {
            waiting = false;
            return true;
        }
    } else if (heldRatio(held, total) < 0.5) {
        waiting = true;
    }
    return false;
}

bool LateScanWatch::step(uint64_t late, uint64_t lateAtRebuild, uint64_t plansBuilt, uint64_t pendingLidarFrames)
{
    if (late != _seen) {
        // Each new late scan restarts the wait, since a plan built before it proves nothing about
        // it.
        _seen = late;
        _planAtSeen = plansBuilt;
        return false;
    }
    return late != lateAtRebuild && plansBuilt > _planAtSeen && pendingLidarFrames == 0;
}

}  // namespace qz::varnelcore::tools::remote

/*
 * Decides pose by pose whether a jump is believed, comparing each pose with the last accepted one
 * and, if it is far off, with the one just before it.
 */
#include "mapping/builders/PoseJumpFilter.h"

namespace qz::varnelcore::mapping {

namespace {

float distanceSq(const Pose6& a, const Pose6& b)
{
    const float dx = float(a[0]) - float(b[0]);
    const float dy = float(a[1]) - float(b[1]);
    const float dz = float(a[2]) - float(b[2]);
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void PoseJumpFilter::reset()
{
    _previous.reset();
    _lastAccepted.reset();
    _stillCount = 0;
    _rejectCount = 0;
}

bool PoseJumpFilter::accept(const Pose6& pose)
{
    bool accepted = !_lastAccepted || distanceSq(pose, *_lastAccepted) < kJumpDistanceSq;
    // With x = 0 accepted, poses at 10, 10, 10 are held back twice and accepted the third time,
    // when _stillCount reaches 2. Poses that keep moving are accepted at the eleventh in a row.
    if (!accepted) {
        // A previous pose always exists once a pose was accepted.
        if (distanceSq(pose, *_previous) <= float(kConfirmation)) {
            accepted = ++_stillCount >= kConfirmation;
        } else {
            _stillCount = 0;
        }
        if (!accepted)
            accepted = ++_rejectCount > kRejectLimit;
    }
    if (accepted) {
        _lastAccepted = pose;
        _stillCount = 0;
        _rejectCount = 0;
    }
    _previous = pose;
    return accepted;
}

}  // namespace qz::varnelcore::mapping

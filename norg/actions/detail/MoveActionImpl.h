#pragma once

#include "norg/core/ResultRecords.h"
#include "norg/core/detail/ActionImpl.h"
#include "norg/features/motion_planner/Path.h"

namespace norg::actions::detail {

// An action that moves the robot along a path.
class MoveActionImpl : public core::detail::ActionImpl {
public:
    virtual features::motion_planner::Path getRemainingPath() = 0;
    virtual features::motion_planner::Path getRemainingMilestones() = 0;
    virtual message::base::MotionRequest getCurrentSpeed() = 0;
    virtual double getRemainingTime() = 0;
    virtual int getRuntime() = 0;
};

} // namespace norg::actions::detail

#pragma once

#include "norg/core/Feature.h"
#include "norg/features/detail/MotionPlannerImpl.h"

namespace norg::features {

// Handle of the motion planner feature.
class MotionPlanner : public core::Feature {
public:
    using Feature::Feature;

    // Starts a velocity-controlled move; empty when the device started
    // another kind of action. A handle over another feature throws
    // std::logic_error.
    boost::shared_ptr<actions::detail::VelocityControlMoveActionImpl> velocityControl(
        motion_planner::VelocityControlFlag flag) const
    {
        return requireImpl<detail::MotionPlannerImpl>()->velocityControl(flag);
    }
};

} // namespace norg::features

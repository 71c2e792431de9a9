#pragma once

#include "norg/actions/detail/SweepMoveActionImpl.h"
#include "norg/core/detail/FeatureImpl.h"
#include "norg/features/SweepMotionOptions.h"

#include <boost/shared_ptr.hpp>

namespace norg::features::detail {

// Starts the device's sweeping (area coverage) motions.
class SweepMotionPlannerImpl : public core::detail::FeatureImpl {
public:
    virtual float getSweepArea() = 0;
    // Empty when the device started another kind of action.
    virtual boost::shared_ptr<actions::detail::SweepMoveActionImpl> startSweep() = 0;
    virtual boost::shared_ptr<actions::detail::SweepMoveActionImpl> startRegionSweep(
        const SweepMotionOptions& options) = 0;
};

} // namespace norg::features::detail

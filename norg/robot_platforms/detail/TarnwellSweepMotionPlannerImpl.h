#pragma once

#include "norg/command/TarnwellAsyncClient.h"
#include "norg/features/detail/SweepMotionPlannerImpl.h"
#include "norg/robot_platforms/detail/TarnwellMotionPlannerImpl.h"

#include <boost/shared_ptr.hpp>

namespace norg::robot_platforms::detail {

// The sweep motion planner over the device's command client. It carries a
// motion planner of its own over the same client for the platform; none of
// its operations uses it.
class TarnwellSweepMotionPlannerImpl : public features::detail::SweepMotionPlannerImpl {
public:
    TarnwellSweepMotionPlannerImpl(boost::shared_ptr<TarnwellAsyncClient> client,
        boost::shared_ptr<TarnwellMotionPlannerImpl> motionPlanner);
    ~TarnwellSweepMotionPlannerImpl() override;

    std::string getName() const override;
    std::string getDescription() const override;

    float getSweepArea() override;
    boost::shared_ptr<actions::detail::SweepMoveActionImpl> startSweep() override;
    boost::shared_ptr<actions::detail::SweepMoveActionImpl> startRegionSweep(
        const features::SweepMotionOptions& options) override;

private:
    boost::shared_ptr<TarnwellAsyncClient> _client;
    boost::shared_ptr<TarnwellMotionPlannerImpl> _motionPlanner;
};

} // namespace norg::robot_platforms::detail

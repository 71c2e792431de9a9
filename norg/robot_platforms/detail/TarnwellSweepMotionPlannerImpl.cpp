/*
 * Starts sweeps and reports the swept area. Both start methods hand a client method to startAction
 * and narrow the action it returns to the sweep type, so the caller can also pause, resume and ask
 * for the map.
 */
#include "norg/robot_platforms/detail/TarnwellSweepMotionPlannerImpl.h"

#include "norg/robot_platforms/detail/FeatureActionStart.h"

#include <boost/pointer_cast.hpp>

namespace norg::robot_platforms::detail {

using features::detail::FeatureClient;
using SweepActionPtr = boost::shared_ptr<actions::detail::SweepMoveActionImpl>;

TarnwellSweepMotionPlannerImpl::TarnwellSweepMotionPlannerImpl(boost::shared_ptr<TarnwellAsyncClient> client,
    boost::shared_ptr<TarnwellMotionPlannerImpl> motionPlanner)
    : _client(std::move(client)), _motionPlanner(std::move(motionPlanner))
{
}

// Members are destroyed in reverse order of declaration, which gives this order too; the explicit
// resets keep it if the fields are rearranged.
TarnwellSweepMotionPlannerImpl::~TarnwellSweepMotionPlannerImpl()
{
    // The planner goes before the client it shares.
    _motionPlanner.reset();
    _client.reset();
}

std::string TarnwellSweepMotionPlannerImpl::getName() const
{
    return "norg.features.sweep_motion_planner";
}

std::string TarnwellSweepMotionPlannerImpl::getDescription() const
{
    return "Sweep Motion Planner plan motion of vacuum robots";
}

float TarnwellSweepMotionPlannerImpl::getSweepArea()
{
    // Sends no action id, unlike the area question on a sweep action.
    return features::detail::callFeature<float>(_client, &FeatureClient::getSweepArea);
}

SweepActionPtr TarnwellSweepMotionPlannerImpl::startSweep()
{
    // The cast gives null if the action is not a sweep action, so test the result before use; the
    // start command has gone out by then.
    return boost::dynamic_pointer_cast<actions::detail::SweepMoveActionImpl>(
        startAction(_client, &FeatureClient::startSweep));
}

SweepActionPtr TarnwellSweepMotionPlannerImpl::startRegionSweep(const features::SweepMotionOptions& options)
{
    return boost::dynamic_pointer_cast<actions::detail::SweepMoveActionImpl>(
        startAction(_client, &FeatureClient::startRegionSweep, options));
}

} // namespace norg::robot_platforms::detail

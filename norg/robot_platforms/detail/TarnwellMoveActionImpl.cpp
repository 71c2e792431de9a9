/*
 * Follows one device motion by sending its id with each question and returning the reply in the
 * type asked for. Nothing is cached, so two calls are two requests and may show different moments.
 * Both forms of waiting end in one polling loop built on getStatus. The loop catches nothing, so
 * an exception from a status request also ends the wait.
 */
#include "norg/robot_platforms/detail/TarnwellMoveActionImpl.h"

#include "norg/features/detail/FeatureCall.h"

namespace norg::robot_platforms::detail {

using features::detail::callFeature;
using features::detail::callFeatureWithin;
using features::detail::FeatureClient;
using features::detail::FeatureWaits;

TarnwellMoveActionImpl::TarnwellMoveActionImpl(boost::shared_ptr<TarnwellAsyncClient> client, std::uint32_t actionId,
    std::string actionName, PollSleep sleep)
    : _client(std::move(client)), _actionId(actionId), _actionName(std::move(actionName)), _sleep(std::move(sleep))
{
}

// The questions with a caller-given wait all wait as long as a status poll (10 s).

core::ActionStatus TarnwellMoveActionImpl::getStatus()
{
    // The result type settles the form of the call: a status or a double goes through callFeature,
    // which is given no wait here.
    return callFeature<core::ActionStatus>(_client, &FeatureClient::actionStatus, _actionId);
}

std::string TarnwellMoveActionImpl::getStage()
{
    return callFeatureWithin<std::string>(FeatureWaits::statusMs, _client, &FeatureClient::actionStage, _actionId);
}

void TarnwellMoveActionImpl::cancel()
{
    callFeatureWithin<void>(FeatureWaits::statusMs, _client, &FeatureClient::cancelAction, _actionId);
}

std::string TarnwellMoveActionImpl::getReason()
{
    return callFeatureWithin<std::string>(FeatureWaits::statusMs, _client, &FeatureClient::getActionReason, _actionId);
}

features::motion_planner::Path TarnwellMoveActionImpl::getRemainingPath()
{
    return callFeatureWithin<features::motion_planner::Path>(
        FeatureWaits::statusMs, _client, &FeatureClient::getRemainingPath, _actionId);
}

features::motion_planner::Path TarnwellMoveActionImpl::getRemainingMilestones()
{
    return callFeatureWithin<features::motion_planner::Path>(
        FeatureWaits::statusMs, _client, &FeatureClient::getRemainingMilestones, _actionId);
}

message::base::MotionRequest TarnwellMoveActionImpl::getCurrentSpeed()
{
    return callFeatureWithin<message::base::MotionRequest>(
        FeatureWaits::statusMs, _client, &FeatureClient::getCurrentSpeed, _actionId);
}

double TarnwellMoveActionImpl::getRemainingTime()
{
    return callFeature<double>(_client, &FeatureClient::getRemainingTime, _actionId);
}

int TarnwellMoveActionImpl::getRuntime()
{
    return callFeatureWithin<int>(FeatureWaits::statusMs, _client, &FeatureClient::getRuntime, _actionId);
}

core::ActionStatus TarnwellMoveActionImpl::waitUntilDone()
{
    // A default stop token can never be triggered and there is no limit, so with the default sleep
    // only a final status or an exception ends this wait.
    return pollUntilDone(std::nullopt, std::stop_token());
}

core::ActionStatus TarnwellMoveActionImpl::waitUntilDone(std::chrono::milliseconds limit, std::stop_token stop)
{
    return pollUntilDone(limit, stop);
}

core::ActionStatus TarnwellMoveActionImpl::pollUntilDone(std::optional<std::chrono::milliseconds> limit,
    const std::stop_token& stop)
{
    using Clock = std::chrono::steady_clock;
    // Without a limit the maximum is a mere placeholder; the deadline is read only when a limit
    // was given.
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    core::ActionStatus status = getStatus(); // the first poll is immediate
    while (!core::detail::isFinalActionStatus(status)) {
        std::chrono::milliseconds pause = kActionPollInterval;
        if (limit) {
            // Rounded up so that the wait does not end early: 0.4 ms left counts as 1 ms, where
            // rounding down would give 0 and return at once. A limit of zero still gets the first
            // poll.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= std::chrono::milliseconds::zero())
                return status;
            // The last pause shrinks to the time left, and one more poll follows it, so the status
            // returned at the limit is fresh.
            pause = std::min(pause, left);
        }
        // When the sleep is cut short, the status read before it is returned; it is not final, so
        // callers must check what they get.
        if (!_sleep(pause, stop))
            return status;
        status = getStatus();
    }
    return status;
}

} // namespace norg::robot_platforms::detail

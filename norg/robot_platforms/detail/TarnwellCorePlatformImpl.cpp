/*
 * Builds one command client and the features that share it, and opens the connection on request.
 * _tcpClient and _client are one object: the first is used to connect, the second is the type the
 * features take. The sweep planner is given a motion planner of its own, apart from the one
 * getFeatures returns. connect makes a blocking call out of the client's callback by waiting on a
 * shared outcome.
 */
#include "norg/robot_platforms/detail/TarnwellCorePlatformImpl.h"

#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/core/exceptions/TarnwellErrorHandler.h"
#include "norg/robot_platforms/detail/TarnwellArtifactProviderImpl.h"
#include "norg/robot_platforms/detail/TarnwellImpactSensorImpl.h"
#include "norg/robot_platforms/detail/TarnwellLocationProviderImpl.h"
#include "norg/robot_platforms/detail/TarnwellMotionPlannerImpl.h"
#include "norg/robot_platforms/detail/TarnwellStatisticsProviderImpl.h"
#include "norg/robot_platforms/detail/TarnwellSweepMotionPlannerImpl.h"
#include "norg/robot_platforms/detail/TarnwellSystemResourceImpl.h"
#include "norg/transport/AsyncSynchronizer.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace norg::robot_platforms::detail {

// The connection seeds its request ids from an engine of its own, so
// platforms made in the same instant still count from different places.
TarnwellCorePlatformImpl::TarnwellCorePlatformImpl()
    : _tcpClient(boost::make_shared<TarnwellTcpClient>())
    , _client(_tcpClient)
    , _artifactProvider(boost::make_shared<TarnwellArtifactProviderImpl>(_client))
    , _locationProvider(boost::make_shared<TarnwellLocationProviderImpl>(_client))
    , _motionPlanner(boost::make_shared<TarnwellMotionPlannerImpl>(_client))
    , _sweepMotionPlanner(boost::make_shared<TarnwellSweepMotionPlannerImpl>(
          _client, boost::make_shared<TarnwellMotionPlannerImpl>(_client)))
    , _systemResource(boost::make_shared<TarnwellSystemResourceImpl>(_client)) // starts its clock thread
    , _impactSensor(boost::make_shared<TarnwellImpactSensorImpl>(_client))
    , _statisticsProvider(boost::make_shared<TarnwellStatisticsProviderImpl>(_client))
{
}

TarnwellCorePlatformImpl::~TarnwellCorePlatformImpl() = default;

void TarnwellCorePlatformImpl::connect(const std::string& host, int port, int waitMs)
{
    // The result can be dropped: without a cancel function the other form either returns true or
    // throws.
    connect(host, port, waitMs, {});
}

bool TarnwellCorePlatformImpl::connect(
    const std::string& host, int port, int waitMs, const std::function<bool()>& cancelled)
{
    using Sync = system::util::AsyncSynchronizer<void, TarnwellErrorHandler>;
    // Cleared first, so a wait that times out or is cancelled shows no error from an earlier
    // attempt.
    _connectError.clear();
    auto sync = boost::make_shared<Sync>();
    _tcpClient->connect(host, port, sync->getCallback());
    // A negative waitMs counts as 0: the loop then checks once and throws unless the outcome is
    // already in.
    const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(std::max(waitMs, 0));
    // Without a cancel question one wait covers the whole time.
    const auto slice = boost::chrono::milliseconds(cancelled ? kConnectSliceMs : std::max(waitMs, 0));
    boost::unique_lock<boost::mutex> guard(sync->lock);
    while (!sync->done) {
        // The lock is free while the caller's function runs, so a slow one does not hold up the
        // setting of done.
        guard.unlock();
        if (cancelled && cancelled())
            return false;
        guard.lock();
        const auto now = boost::chrono::steady_clock::now();
        // The outcome may have arrived while the lock was free; it then wins over an expired
        // deadline.
        if (sync->done)
            break;
        if (now >= deadline)
            throw ConnectionTimeOutException("connection timeout");
        // With waitMs 250 and a cancel function, the waits end after about 100, 200 and 250 ms,
        // the last one cut short by the deadline.
        sync->condition.wait_until(guard, std::min(deadline, now + slice), [&] { return sync->done; });
    }
    // Stored before handleError, which throws on a failure and would skip the assignment.
    _connectError = sync->error;
    TarnwellErrorHandler::handleError(sync->error);
    return true;
}

std::vector<boost::shared_ptr<core::detail::FeatureImpl>> TarnwellCorePlatformImpl::getFeatures() const
{
    // The pointers share ownership: a caller who keeps the artifact provider also keeps the client
    // it holds, even after the platform is released.
    return {_artifactProvider, _locationProvider, _motionPlanner, _sweepMotionPlanner, _systemResource, _impactSensor,
        _statisticsProvider};
}

} // namespace norg::robot_platforms::detail

#pragma once
// One device over its TCP/JSON command port: the command client and one
// object of every feature over it. Construction makes no network traffic;
// connect() opens the command connection. Releasing the platform releases the
// features (in reverse order) and then the client, which closes the
// connection and joins its I/O thread.
#include "norg/command/TarnwellTcpClient.h"
#include "norg/core/detail/RobotPlatformImpl.h"

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <string>
#include <vector>

namespace norg::robot_platforms::detail {

class TarnwellCorePlatformImpl : public core::detail::RobotPlatformImpl {
public:
    static constexpr int kCommandPort = 1445;
    static constexpr int kConnectWaitMs = 10000;

    TarnwellCorePlatformImpl();
    ~TarnwellCorePlatformImpl() override;

    // Connects the client and waits for the outcome. No outcome within waitMs:
    // ConnectionTimeOutException("connection timeout"); a refused or failed
    // connection: the SDK exception of its error.
    void connect(const std::string& host, int port = kCommandPort, int waitMs = kConnectWaitMs);
    // The same, and a stop of the caller's work ends the wait: `cancelled` is
    // asked every kConnectSliceMs; once it says true the call returns false
    // at once and the attempt ends when the platform is released.
    bool connect(const std::string& host, int port, int waitMs, const std::function<bool()>& cancelled);
    static constexpr int kConnectSliceMs = 100;
    // What the client reported when the last connect failed (resolving the
    // host, the TCP connect): tells a name not found from a refused or an
    // unreachable port. Clear after a success or a time-out of the wait.
    const boost::system::error_code& connectError() const { return _connectError; }

    // The features in the order artifact provider, location provider, motion
    // planner, sweep motion planner, system resource, impact sensor,
    // statistics provider.
    std::vector<boost::shared_ptr<core::detail::FeatureImpl>> getFeatures() const override;

    boost::shared_ptr<TarnwellAsyncClient> getClient() const { return _client; }
    const boost::shared_ptr<core::detail::FeatureImpl>& artifactProvider() const { return _artifactProvider; }
    const boost::shared_ptr<core::detail::FeatureImpl>& locationProvider() const { return _locationProvider; }

private:
    // Declared in construction order; members are released in reverse.
    boost::shared_ptr<TarnwellTcpClient> _tcpClient;
    boost::shared_ptr<TarnwellAsyncClient> _client;
    boost::shared_ptr<core::detail::FeatureImpl> _artifactProvider;
    boost::shared_ptr<core::detail::FeatureImpl> _locationProvider;
    boost::shared_ptr<core::detail::FeatureImpl> _motionPlanner;
    boost::shared_ptr<core::detail::FeatureImpl> _sweepMotionPlanner;
    boost::shared_ptr<core::detail::FeatureImpl> _systemResource;
    boost::shared_ptr<core::detail::FeatureImpl> _impactSensor;
    boost::shared_ptr<core::detail::FeatureImpl> _statisticsProvider;
    boost::system::error_code _connectError;
};

} // namespace norg::robot_platforms::detail

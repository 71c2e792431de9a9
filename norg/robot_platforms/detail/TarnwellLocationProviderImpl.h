#pragma once

#include "norg/command/TarnwellAsyncClient.h"
#include "norg/features/location_provider/LocationProviderImpl.h"

#include <boost/shared_ptr.hpp>

namespace norg::robot_platforms::detail {

// The location provider over the device's command client: each operation
// sends one command and blocks until its reply (at most the standard wait),
// except the operational map, which takes three (see getMap).
class TarnwellLocationProviderImpl : public features::detail::LocationProviderImpl {
public:
    explicit TarnwellLocationProviderImpl(boost::shared_ptr<TarnwellAsyncClient> client);

    std::string getName() const override;
    std::string getDescription() const override;

    flp::MapTypes getAvailableMapTypes() override;
    // For the operational map kind: the kind-0 map, the filter settings from
    // the robot configuration, then the virtual tracks, one after the other;
    // the map comes back filtered along the tracks. A kind-0 reply that is no
    // bitmap map comes back as received.
    flp::Map getMap(const flp::MapType& type, const core::RectangleF& area, const flp::MapKind& kind) override;
    bool getHomePose(core::Pose& out) override;
    bool getImuInRobotCoordinate(core::Imu& out) override;
    bool getRobotFloorStatus(flp::RobotFloorStatus& out) override;

    NORG_LOCATION_PROVIDER_FORWARDS(NORG_FEATURE_OVERRIDE)

private:
    boost::shared_ptr<TarnwellAsyncClient> _client;
};

} // namespace norg::robot_platforms::detail

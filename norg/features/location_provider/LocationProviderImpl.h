#pragma once

// The location provider: the device's maps, its pose and localization
// switches, its home docks, its floor status and a few location queries.

#include "norg/core/DeviceRecords.h"
#include "norg/core/ResultRecords.h"
#include "norg/core/detail/FeatureImpl.h"
#include "norg/features/detail/ForwardedOperations.h"
#include "norg/features/location_provider/Map.h"
#include "norg/features/location_provider/RobotFloorStatus.h"

#include <boost/optional.hpp>

#include <vector>

namespace norg::features::location_provider {

// The operational map: the kind-0 map cleaned along the virtual tracks. The
// device has no such map; the location provider derives it.
inline constexpr MapKind kOperationalMapKind = static_cast<MapKind>(60);

using MapKinds = std::vector<MapKind>;
using MapTypes = std::vector<MapType>;
using PoseEntries = std::vector<core::PoseEntry>;
using Lines = std::vector<core::Line>;
using KeyFramePoses = std::vector<core::KeyFramePose>;
using OptionalVisualTagPose = boost::optional<core::VisualTagPose>;

} // namespace norg::features::location_provider

namespace norg {
// Short name of the location provider's namespace in the rows below.
namespace flp = features::location_provider;
} // namespace norg

// The operations that are exactly one command.
// X(operation, (parameter types), result, client method)
#define NORG_LOCATION_PROVIDER_FORWARDS(X)                                                                      \
    X(getMapKinds, (), flp::MapKinds, getMapKinds)                                               \
    X(setMap, (flp::Map, flp::MapType, flp::MapKind, bool), bool,    \
        setMapData)                                                                                            \
    X(setMapAndPose,                                                                                           \
        (core::Pose, flp::Map, flp::MapType, flp::MapKind, bool), bool, \
        setMapAndPose)                                                                                         \
    X(getKnownArea, (flp::MapType, flp::MapKind), core::RectangleF, getKnownArea)  \
    X(clearMap, (flp::MapKind), bool, clearMap)                                                  \
    X(clearMapAndResetOrigin, (flp::MapKind), bool, clearMapAndResetOrigin)                      \
    X(getLocation, (), core::Location, getLocation)                                                            \
    X(getPose, (), core::Pose, getPose)                                                                        \
    X(getOdoPose, (), core::Pose, getOdoPose)                                                                  \
    X(setPose, (core::Pose), bool, setPose)                                                                    \
    X(getLocalization, (), bool, getLocalization)                                                              \
    X(setLocalization, (bool), bool, setLocalization)                                                          \
    X(getUpdate, (flp::MapKind), bool, getUpdate)                                                \
    X(setUpdate, (bool, flp::MapKind), bool, setUpdate)                                          \
    X(getLoopClosure, (), bool, getLoopClosure)                                                                \
    X(setLoopClosure, (bool), bool, setLoopClosure)                                                            \
    X(setLoopClosureArea, (core::RectangleF), bool, setLoopClosureArea)                                        \
    X(getLocalizationQuality, (), int, getLocalizationQuality)                                                 \
    X(getAuxLocation, (), flp::PointPDF, getAuxLocation)                                         \
    X(setHomePose, (core::Pose), bool, setHomePose)                                                            \
    X(getHomeDocks, (), flp::PoseEntries, getHomeDocks)                                                       \
    X(setHomeDocks, (flp::PoseEntries), bool, setHomeDocks)                                                   \
    X(registerHomeDock, (core::Metadata), core::PoseEntry, registerHomeDock)                                   \
    X(addHomeDock, (core::PoseEntry), core::PoseEntry, addHomeDock)                                            \
    X(editHomeDock, (core::PoseEntry), bool, editHomeDock)                                                     \
    X(eraseHomeDock, (std::string), bool, eraseHomeDock)                                                       \
    X(clearHomeDocks, (), bool, clearHomeDocks)                                                                \
    X(getAuxLocalizationStatus, (flp::AuxLocalizationSource),                                    \
        flp::AuxLocalizationStatus, getAuxLocalizationStatus)                                    \
    X(updateRobotFloorStatus, (flp::RobotFloorStatus), bool, updateRobotFloorStatus)             \
    X(getTagPose, (), flp::OptionalVisualTagPose, getTagPose)                                                 \
    X(searchAttainableTarget, (core::Location, core::Location, float), core::Location, searchAttainableTarget) \
    X(getCorridorBoundaries, (float, float), flp::Lines, getCorridorBoundaries)                               \
    X(resetLocalizationStatus, (), bool, resetLocalizationStatus)                                              \
    X(getKeyFramePoses, (int), flp::KeyFramePoses, getKeyFramePoses)

namespace norg::features::detail {

class LocationProviderImpl : public core::detail::FeatureImpl {
public:
    // The map types the device serves: only bitmaps. Sends nothing.
    virtual flp::MapTypes getAvailableMapTypes() = 0;
    // The device's map of that kind; for kOperationalMapKind the kind-0 map
    // filtered along the virtual tracks with the device's filter settings.
    virtual location_provider::Map getMap(const location_provider::MapType& type, const core::RectangleF& area,
        const location_provider::MapKind& kind) = 0;
    // Optional replies: true and `out` set when the device has a value,
    // false and `out` untouched when not.
    virtual bool getHomePose(core::Pose& out) = 0;
    virtual bool getImuInRobotCoordinate(core::Imu& out) = 0;
    virtual bool getRobotFloorStatus(location_provider::RobotFloorStatus& out) = 0;

    NORG_LOCATION_PROVIDER_FORWARDS(NORG_FEATURE_DECLARE)
};

} // namespace norg::features::detail

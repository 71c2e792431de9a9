#pragma once

// Encoders of the option and parameter records that requests carry in their
// "args". Only regionIdsToJson can fail (see there).

#include "norg/codec/JsonConventions.h"
#include "norg/codec/PrivateConfigJson.h"
#include "norg/core/CoreTypes.h"
#include "norg/core/DeviceRecords.h"
#include "norg/features/SweepMotionOptions.h"
#include "norg/features/motion_planner/RotateActionOptions.h"

#include <cstdint>
#include <vector>

namespace norg::system::serialization::json {

Json::Value rotateActionOptionsToJson(const features::motion_planner::RotateActionOptions& options);
Json::Value optionalLocationToJson(const boost::optional<core::Location>& location);
Json::Value intVectorToJson(const std::vector<std::int32_t>& values);
Json::Value uintVectorToJson(const std::vector<std::uint32_t>& values);
Json::Value sweepMotionOptionsToJson(const features::SweepMotionOptions& options);
// Region ids travel as 32-bit numbers: an id above 0xFFFFFFFF would name
// another region, so it throws std::invalid_argument("value").
Json::Value regionIdsToJson(const std::vector<std::uint64_t>& ids);
Json::Value pellcoreShutdownParamToJson(const core::PellcoreShutdownParam& param);
Json::Value poseObservationToJson(const core::PoseObservation& observation);
Json::Value keyFramePoseObservationToJson(const core::KeyFramePoseObservation& observation);
Json::Value optionalFrameRangeToJson(const boost::optional<core::FrameRange>& range);

// The 32-bit form of a 64-bit id; throws std::invalid_argument("value") when
// the id does not fit.
std::uint32_t regionIdToJsonNumber(std::uint64_t id);

} // namespace norg::system::serialization::json

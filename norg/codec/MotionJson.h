#pragma once

// Codecs of motion options and motion replies. The elevator door, stopping
// yaw and go-home flag encoders throw std::invalid_argument("value") for a
// value outside their two entries; decoders fail through the JSON library's
// conversions (see JsonConventions.h).

#include "norg/codec/JsonConventions.h"
#include "norg/core/DeviceObjects.h"
#include "norg/features/motion_planner/MotionOptions.h"
#include "norg/features/motion_planner/Path.h"

namespace norg::system::serialization::json {

// Names of the set bits that have one, in bit order; [] when none.
Json::Value moveOptionFlagsToJson(features::motion_planner::MoveOptionFlag flags);
Json::Value moveOptionsToJson(const features::motion_planner::MoveOptions& options);
Json::Value enterElevatorActionOptionsToJson(const features::motion_planner::EnterElevatorActionOptions& options);
Json::Value leaveElevatorActionOptionsToJson(const features::motion_planner::LeaveElevatorActionOptions& options);
// Null when nothing is set.
Json::Value recoverLocalizationOptionsToJson(const features::motion_planner::RecoverLocalizationOptions& options);
Json::Value goHomeOptionsToJson(const features::motion_planner::GoHomeOptions& options);
Json::Value backFromTagOptionsToJson(const features::motion_planner::BackFromTagOptions& options);
Json::Value moveToTagOptionsToJson(const features::motion_planner::MoveToTagOptions& options);
Json::Value modifyParamsMoveToActionOptionsToJson(
    const features::motion_planner::ModifyParamsMoveToActionOptions& options);
Json::Value shelfSizeToJson(const features::motion_planner::ShelfSize& size);
// Missing members read 0.0 (not the -1.0 of a default ShelfSize).
features::motion_planner::ShelfSize shelfSizeFromJson(const Json::Value& value);

// Both reply forms: {"action_id", "action_name"} (type 1, time stamp 0) or
// {"id", "action_name", "action_type", "timestamp"}. The time stamp is 64
// bits wide: numbers up to 2^64-1 and decimal strings.
robot_platforms::detail::objects::MoveActionInfo moveActionInfoFromJson(const Json::Value& value);
features::motion_planner::Path pathFromJson(const Json::Value& value);
features::motion_planner::RemotePathFinderResult remotePathFinderResultFromJson(const Json::Value& value);

} // namespace norg::system::serialization::json

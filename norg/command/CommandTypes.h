/*
 * Gives the command tables one set of short names for their argument and result types, and
 * declares the encoders that rows plug into Encoder. The aliases are more than shorthand: a type
 * such as a map of string to string has a comma that the preprocessor would take for the end of a
 * macro argument, so rows must use StringMap instead. The catalogue also records a result type as
 * the row spells it, so renaming an alias used there changes that text. The encoders and the
 * enumeration texts are defined once, in CommandEncoders.cpp.
 */
#pragma once

// The names the command tables use for argument and result types, and the
// small encoders that only command rows need.

#include "norg/codec/ArgumentJson.h"
#include "norg/codec/ListJson.h"
#include "norg/codec/ResultDecoder.h"
#include "norg/codec/SenderResultTypes.h"
#include "norg/command/CommandArgumentTypes.h"
#include "norg/command/CommandRow.h"

#include <boost/optional.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace norg::robot_platforms::detail::command {

namespace json = system::serialization::json;

using core::Direction;
using core::Location;
using core::Metadata;
using core::Pose;
using core::PoseEntry;
using core::RectangleF;
using core::Rotation;
using core::VisualTagPose;
using core::ActionStatus;
using core::NeighborRobotInfo;
using features::location_provider::AuxLocalizationSource;
using features::location_provider::AuxLocalizationStatus;
using features::location_provider::MapKind;
using features::location_provider::PointPDF;
using features::motion_planner::BackFromTagOptions;
using features::motion_planner::CheckOccupiedKinds;
using features::motion_planner::ElevatorDoor;
using features::motion_planner::EnterElevatorActionOptions;
using features::motion_planner::LeaveElevatorActionOptions;
using features::motion_planner::ModifyParamsMoveToActionOptions;
using features::motion_planner::MoveOptions;
using features::motion_planner::MoveToTagOptions;
using features::motion_planner::Path;
using features::motion_planner::PositionalRelationToElevator;
using features::motion_planner::PoseToElevatorCalcFlag;
using features::motion_planner::RecoverLocalizationOptions;
using features::motion_planner::RemotePathFinderResource;
using features::motion_planner::RemotePathFinderResult;
using features::motion_planner::RotateActionOptions;
using features::motion_planner::VelocityControlFlag;
using message::base::MotionRequest;
using objects::MoveActionInfo;
using objects::SystemResourceInfo;
using objects::TarnwellTmxVersionInfo;
using features::InternalEventMessage;
using features::system_resource::BaseHealthInfo;
using features::system_resource::CalibrationType;
using features::system_resource::DeviceInfo;
using features::system_resource::LaserScan;
using features::system_resource::NetworkMode;
using features::system_resource::NetworkStatus;
using features::system_resource::OperationAuditLog;
using features::system_resource::PowerStatus;
using features::system_resource::PrivateConfigType;
using features::system_resource::RestartMode;
using features::system_resource::TarnwellPrivateConfig;
using core::ImuTreshTestData;
using core::IMURawADCData;
using core::IMURawStandardUnitData;
using robot_platforms::objects::RequestUserDefinedObject;
using robot_platforms::objects::ResponseUserDefinedObject;
using OptionalImu = boost::optional<core::Imu>;
using StringMap = std::map<std::string, std::string>;

using Locations = std::vector<Location>;
using OptionalLocation = boost::optional<Location>;
using OptionalPose = boost::optional<Pose>;
using PoseEntries = std::vector<PoseEntry>;
using Strings = std::vector<std::string>;
using NeighborRobots = std::vector<NeighborRobotInfo>;

// Encoders of the command rows.
Json::Value directionToJson(const Direction& direction);
// The yaw alone: the device turns about the vertical axis only.
Json::Value rotationYawToJson(const Rotation& rotation);
// {"pose", "tagIds"}.
Json::Value visualTagPoseToJson(const VisualTagPose& tagPose);
// {"internal_event", "args"}.
Json::Value internalEventToJson(const InternalEventMessage& message);
// {"payload": the bytes packed as RLE, then base64}.
Json::Value userDefinedMessageToJson(const RequestUserDefinedObject& request);

namespace texts {
// These are the tables themselves, of type json::EnumText; a row names one as the argument of the
// EnumText value form in CommandArgs.h, which takes it by reference. The extern matters: a const
// at namespace scope is otherwise private to its source file, and the definitions would not link
// with the rows that use them. Door 0 is sent as "front_door" and 1 as "rear_door".
extern const json::EnumText kElevatorDoor;
extern const json::EnumText kPoseToElevatorCalcFlag;
extern const json::EnumText kVelocityControlFlag;
// The one table here whose encoding does not throw on an unlisted number, so a caller that passes
// a wrong AEB value gets no error from it.
extern const json::EnumText kAebControl;
} // namespace texts

} // namespace norg::robot_platforms::detail::command

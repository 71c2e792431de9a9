/*
 * Turns action options, shutdown parameters, pose observations and id lists into JSON values.
 * Structs go through writeFields with a constexpr table that ties each JSON key to a member and
 * its codec; vectors go through arrayToJson and optionals through optionalToJson, each with a
 * converter for one element. The functions share no mutable state and can be called in any order.
 */
#include "norg/codec/ArgumentJson.h"

#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/FieldTable.h"

#include <stdexcept>

namespace norg::system::serialization::json {

using namespace detail;

namespace {

using features::motion_planner::RotateActionOptions;
// The key strings are separate from the member pointers, so renaming a member leaves the JSON key
// as it is, and a new member is not written until it gets a row here.
constexpr Field<RotateActionOptions> kRotateFields[] = {
    field<Optional<Int>, &RotateActionOptions::timeout_in_ms>("timeout_in_ms"),
    field<Bool, &RotateActionOptions::if_rotate_circumcircle_collide>("if_rotate_circumcircle_collide"),
    field<Bool, &RotateActionOptions::wait_after_can_rotate>("wait_after_can_rotate"),
};

using features::SweepMotionOptions;
// region_ids is given a writer only, unlike the pose fields below, which name a reader as well.
constexpr Field<SweepMotionOptions> kSweepFields[] = {
    field<Nested<&uintVectorToJson>, &SweepMotionOptions::region_ids>("region_ids"),
    field<Optional<RealF32>, &SweepMotionOptions::spacing>("spacing"),
};

using core::PellcoreShutdownParam;
constexpr Field<PellcoreShutdownParam> kPellcoreFields[] = {
    field<UInt, &PellcoreShutdownParam::restartTimeIntervalMinute>("restartTimeIntervalMinute"),
    field<UInt, &PellcoreShutdownParam::shutdownTimeIntervalMinute>("shutdownTimeIntervalMinute"),
    field<Bool, &PellcoreShutdownParam::resetShutdownRestartTimeInterval>("resetShutdownRestartTimeInterval"),
};

using core::PoseObservation;
constexpr Field<PoseObservation> kPoseObservationFields[] = {
    field<Nested<&poseToJson, &poseFromJson>, &PoseObservation::pose>("pose"),
    field<U64Text, &PoseObservation::timestamp>("timestamp"),
};

using core::KeyFramePoseObservation;
constexpr Field<KeyFramePoseObservation> kKeyFrameObservationFields[] = {
    field<Nested<&poseToJson, &poseFromJson>, &KeyFramePoseObservation::pose>("pose"),
    field<U64Text, &KeyFramePoseObservation::id>("id"),
    field<U64Text, &KeyFramePoseObservation::timestamp>("timestamp"),
};

} // namespace

Json::Value rotateActionOptionsToJson(const RotateActionOptions& options)
{
    return writeFields<RotateActionOptions>(options, kRotateFields);
}

Json::Value optionalLocationToJson(const boost::optional<core::Location>& location)
{
    return optionalToJson(location, locationToJson);
}

Json::Value intVectorToJson(const std::vector<std::int32_t>& values)
{
    // The explicit Json::Int selects JsonCpp's signed integer constructor, so negative values keep
    // their sign.
    return arrayToJson(values, [](std::int32_t v) { return Json::Value(Json::Int(v)); });
}

Json::Value uintVectorToJson(const std::vector<std::uint32_t>& values)
{
    // Json::UInt keeps values above 2147483647 positive, which a signed conversion would not.
    // kSweepFields uses this function for region_ids.
    return arrayToJson(values, [](std::uint32_t v) { return Json::Value(Json::UInt(v)); });
}

Json::Value sweepMotionOptionsToJson(const SweepMotionOptions& options)
{
    return writeFields<SweepMotionOptions>(options, kSweepFields);
}

std::uint32_t regionIdToJsonNumber(std::uint64_t id)
{
    // Refuses ids that need more than 32 bits instead of cutting them off: 4294967295 passes,
    // while 4294967296 throws and would otherwise become 0.
    if (id > 0xFFFFFFFFu)
        throw std::invalid_argument("value");
    return std::uint32_t(id);
}

Json::Value regionIdsToJson(const std::vector<std::uint64_t>& ids)
{
    // One id out of range throws out of the whole call, so the caller gets no partial array.
    return arrayToJson(ids, [](std::uint64_t id) { return Json::Value(Json::UInt(regionIdToJsonNumber(id))); });
}

Json::Value pellcoreShutdownParamToJson(const PellcoreShutdownParam& param)
{
    return writeFields<PellcoreShutdownParam>(param, kPellcoreFields);
}

Json::Value poseObservationToJson(const PoseObservation& observation)
{
    return writeFields<PoseObservation>(observation, kPoseObservationFields);
}

Json::Value keyFramePoseObservationToJson(const KeyFramePoseObservation& observation)
{
    return writeFields<KeyFramePoseObservation>(observation, kKeyFrameObservationFields);
}

Json::Value optionalFrameRangeToJson(const boost::optional<core::FrameRange>& range)
{
    // frameRangeToJson handles a range that is present; the empty case is left to optionalToJson,
    // as in optionalLocationToJson.
    return optionalToJson(range, frameRangeToJson);
}

} // namespace norg::system::serialization::json

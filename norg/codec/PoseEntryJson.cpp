/*
 * Converts pose entries, tag poses, auxiliary location data and floor status between structs and
 * JSON, mostly by walking field tables. The same table usually serves both directions, with
 * EntryName as the exception, because it writes one key and may read another. Maps of entries are
 * wrapped in a "payload" object keyed by entry id, and each value goes through the single-entry
 * codec. Key frame poses travel as one encoded blob instead of an array.
 */
#include "norg/codec/PoseEntryJson.h"

#include "norg/codec/ArgumentJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/FieldTable.h"

namespace norg::system::serialization::json {

using namespace detail;
using core::PoseEntry;
using features::location_provider::RobotFloorStatus;

namespace {

std::vector<std::int32_t> intsFromJson(const Json::Value& value)
{
    // A missing, null or non-array value gives an empty list, but an element that asInt cannot
    // convert, such as text, throws.
    if (!value.isArray())
        return {};
    return listFromJson<std::int32_t>(value, [](const Json::Value& v) { return v.asInt(); });
}

// Written as "name"; read from "id" when the reply has one ("name" is then
// not read at all), else from "name".
struct EntryName {
    static void write(const std::string& v, const char* key, Json::Value& out) { out[key] = v; }
    static void read(const Json::Value& in, const char* key, std::string& v)
    {
        // Presence decides, not content: {"id": null, "name": "A"} reads as an empty name, since
        // asString turns null into "".
        v = (in.isMember("id") ? in["id"] : in[key]).asString();
    }
};

constexpr Field<PoseEntry> kPoseEntryFields[] = {
    field<EntryName, &PoseEntry::name>("name"),
    field<Nested<&stringsToJson, &tagsFromJson>, &PoseEntry::tags>("tags"),
    field<Nested<&poseToJson, &poseFromJson>, &PoseEntry::pose>("pose"),
    field<Int, &PoseEntry::flags>("flags"),
    field<Nested<&metadataToJson, &metadataFromJson>, &PoseEntry::metadata>("metadata"),
};

constexpr Field<core::VisualTagPose> kTagPoseFields[] = {
    field<Nested<&poseToJson, &poseFromJson>, &core::VisualTagPose::pose>("pose"),
    field<Nested<&intVectorToJson, &intsFromJson>, &core::VisualTagPose::tagIds>("tagIds"),
};

using service::AuxiliaryLocationInfo;
// The members are split over two tables because the JSON splits them: these sit in the outer
// object, those of kCurrentPoseFields in its "current_pose".
constexpr Field<AuxiliaryLocationInfo> kAuxiliaryFields[] = {
    field<RealF32, &AuxiliaryLocationInfo::quality>("quality"),
    field<Bool, &AuxiliaryLocationInfo::has_event>("has_event"),
    field<Int, &AuxiliaryLocationInfo::pose_type>("pose_type"),
};
constexpr Field<AuxiliaryLocationInfo> kCurrentPoseFields[] = {
    field<Nested<&poseToJson, &poseFromJson>, &AuxiliaryLocationInfo::pose>("pose"),
    field<U64Text, &AuxiliaryLocationInfo::timestamp>("timestamp"),
};

constexpr Field<RobotFloorStatus> kFloorFields[] = {
    field<String, &RobotFloorStatus::building>("building"),
    field<String, &RobotFloorStatus::floor>("floor"),
    field<Optional<String>, &RobotFloorStatus::elevatorIdRobotIn>("elevatorIdRobotIn"),
};

} // namespace

Json::Value poseEntryToJson(const PoseEntry& entry)
{
    return writeFields<PoseEntry>(entry, kPoseEntryFields);
}

PoseEntry poseEntryFromJson(const Json::Value& value)
{
    return readFields<PoseEntry>(value, kPoseEntryFields);
}

// The key comes from the outer "id"; the entry inside "pose_entry" gets its name separately
// through EntryName, so the two may differ.
std::pair<std::string, PoseEntry> poiFromJson(const Json::Value& value)
{
    return {value["id"].asString(), poseEntryFromJson(value["pose_entry"])};
}

Json::Value poseEntryMapToJson(const std::map<std::string, PoseEntry>& entries)
{
    // Starts as null and becomes an object with the first key, so an empty map gives {"payload":
    // null}. poseEntryMapFromJson reads that back as an empty map, because getMemberNames returns
    // no names for null.
    Json::Value payload;
    for (const auto& [key, entry] : entries)
        payload[key] = poseEntryToJson(entry);
    Json::Value out(Json::objectValue);
    out["payload"] = payload;
    return out;
}

std::map<std::string, PoseEntry> poseEntryMapFromJson(const Json::Value& value)
{
    const Json::Value& payload = value["payload"];
    std::map<std::string, PoseEntry> out;
    for (const std::string& key : payload.getMemberNames()) // throws for a non-object
        out[key] = poseEntryFromJson(payload[key]);
    return out;
}

Json::Value keyFramePosesToJson(const std::vector<core::KeyFramePose>& poses)
{
    Json::Value out(Json::objectValue);
    // The records are flattened to bytes before encoding, so a reader has to know the KeyFramePose
    // record layout.
    out["key_frame_poses"] = encodeRleBase64(recordsToBytes(poses));
    return out;
}

core::VisualTagPose visualTagPoseFromJson(const Json::Value& value)
{
    return readFields<core::VisualTagPose>(value, kTagPoseFields);
}

AuxiliaryLocationInfo auxiliaryLocationInfoFromJson(const Json::Value& value)
{
    AuxiliaryLocationInfo info = readFields<AuxiliaryLocationInfo>(value, kAuxiliaryFields);
    // Fills the same info a second time, adding pose and time stamp to what the first pass read.
    // It must come after readFields, which produces a new object.
    readFieldsInto<AuxiliaryLocationInfo>(value["current_pose"], kCurrentPoseFields, info);
    return info;
}

Json::Value robotFloorStatusToJson(const RobotFloorStatus& status)
{
    // elevatorIdRobotIn is left out when unset, while building and floor are written even if
    // empty.
    return writeFields<RobotFloorStatus>(status, kFloorFields);
}

RobotFloorStatus robotFloorStatusFromJson(const Json::Value& value)
{
    return readFields<RobotFloorStatus>(value, kFloorFields);
}

} // namespace norg::system::serialization::json

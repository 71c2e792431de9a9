/*
 * Converts artifact usages, lines, rectangle areas and sweep regions between their structs and
 * JSON. Lines have two wire forms, a field-table object and a text of packed 20-byte records: the
 * writers choose by whether metadata is present, the readers by the JSON kind they meet. Rectangle
 * areas build on the usage codec and on a metadata entry that holds the numeric type of a schedule
 * area. The functions keep no state between calls, and both directions share the same constant
 * tables, so a changed key or name affects reading and writing together.
 */
#include "norg/codec/ArtifactJson.h"

#include "norg/codec/ArgumentJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/FieldTable.h"
#include "norg/transport/TarnwellFrame.h"

#include <stdexcept>

namespace norg::system::serialization::json {

using namespace detail;
using features::artifact_provider::ArtifactUsage;
using features::artifact_provider::RectangleArea;

namespace {

constexpr EnumName kArtifactUsageNames[] = {
    {0, "virtual_wall"},
    {1, "virtual_track"},
    {2, "schedule_area"},
    {3, "maintenance_area"},
    {4, "forbidden_area"},
    {5, "sensor_disable_area"},
    {5, "ultrasonic_disable_area"}, // older devices' name, read only
    {6, "elevator_area"},
    {7, "dangerous_area"},
    {8, "poi"},
    {9, "coverage_area"},
    {10, "restricted_area"},
    {11, "landmark"},
    {12, "startup_area"},
};
// Both directions throw, so a usage without a row in the table can be neither written nor read.
// The nullptr and the 0 only fill the fallback slots.
constexpr EnumText kArtifactUsage{kArtifactUsageNames, UnknownPolicy::Throw, nullptr, UnknownPolicy::Throw, 0};

// The packed line: start x, start y, end x, end y (f32), id (u32).
struct PackedLine {
    float sx, sy, ex, ey;
    std::uint32_t id;
};
// Four floats and one 32-bit id make 4 * 4 + 4 = 20 bytes. The assert catches padding or an added
// member, but not two swapped floats, which would silently change the wire format.
static_assert(sizeof(PackedLine) == 20);

// The record has no room for metadata, so callers check for it first and use the object form when
// there is some.
PackedLine pack(const core::Line& l)
{
    return {l.start.x(), l.start.y(), l.end.x(), l.end.y(), l.id};
}

core::Line unpack(const PackedLine& p)
{
    core::Line l;
    l.start = Eigen::Vector2f(p.sx, p.sy);
    l.end = Eigen::Vector2f(p.ex, p.ey);
    l.id = p.id;
    return l;
}

using core::Line;
constexpr Field<Line> kLineFields[] = {
    field<Nested<&vector2fToJson, &vector2fFromJson>, &Line::start>("start"),
    field<Nested<&vector2fToJson, &vector2fFromJson>, &Line::end>("end"),
    field<UInt, &Line::id>("id"),
    field<Nested<&metadataToJson, &metadataFromJson>, &Line::metadata>("metadata"),
};

constexpr char kAreaTypeKey[] = "rectangle_area_type";

} // namespace

Json::Value artifactUsageToJson(ArtifactUsage usage)
{
    return enumToJson(kArtifactUsage, std::int32_t(usage));
}

ArtifactUsage artifactUsageFromJson(const Json::Value& value)
{
    return ArtifactUsage(enumFromJson(kArtifactUsage, value));
}

Json::Value lineToJson(const Line& line)
{
    if (!line.metadata.empty())
        return writeFields<Line>(line, kLineFields);
    return encodeRleBase64(recordsToBytes(std::vector<PackedLine>{pack(line)}));
}

Line lineFromJson(const Json::Value& value)
{
    if (value.isString()) {
        std::vector<PackedLine> packed;
        // The text must hold exactly one record: a 40-byte blob with two lines is refused rather
        // than cut down to its first.
        if (!bytesToRecords(decodeRleBase64(value), packed) || packed.size() != 1)
            throw std::invalid_argument("value");
        return unpack(packed[0]);
    }
    if (value.isObject())
        return readFields<Line>(value, kLineFields);
    throw std::invalid_argument("json value can not convert to Line");
}

// One line with metadata switches the whole list to an array, where lineToJson still decides for
// each line. Three lines of which one has metadata give an array of one object and two packed
// strings, and linesFromJson reads that mix back because lineFromJson looks at each element's
// kind.
Json::Value linesToJson(const std::vector<Line>& lines)
{
    bool anyMetadata = false;
    for (const Line& l : lines)
        anyMetadata = anyMetadata || !l.metadata.empty();
    if (anyMetadata)
        return arrayToJson(lines, lineToJson);
    std::vector<PackedLine> packed;
    packed.reserve(lines.size());
    for (const Line& l : lines)
        packed.push_back(pack(l));
    return encodeRleBase64(recordsToBytes(packed));
}

std::vector<Line> linesFromJson(const Json::Value& result)
{
    // A missing member reads as null here, passes both kind checks below and ends as an empty
    // list.
    const Json::Value& lines = result["lines"];
    if (lines.isString()) {
        std::vector<PackedLine> packed;
        if (!bytesToRecords(decodeRleBase64(lines), packed))
            throw std::invalid_argument("vector line size mismatch");
        std::vector<Line> out;
        out.reserve(packed.size());
        for (const PackedLine& p : packed)
            out.push_back(unpack(p));
        return out;
    }
    if (lines.isArray())
        return listFromJson<Line>(lines, lineFromJson);
    // A wall layer that is no list must not read as "no walls".
    if (lines.isNull() || (lines.isObject() && lines.empty()))
        return {};
    throw std::invalid_argument("value");
}

Json::Value rectangleAreaToJson(const RectangleArea& area)
{
    Json::Value out(Json::objectValue);
    out["id"] = Json::UInt(area.id);
    out["rect"] = orientedRectangleFToJson(area.shape);
    out["usage"] = artifactUsageToJson(area.usage);
    out["metadata"] = metadataToJson(area.metadata);
    std::uint32_t type = 0;
    // "type" is written beside "usage" for two usages only: 0 for a maintenance area, the number
    // kept in the metadata for a schedule area. A schedule area without a readable number gets no
    // "type".
    if (area.usage == ArtifactUsage::MaintenanceArea)
        out["type"] = Json::UInt(0);
    else if (area.usage == ArtifactUsage::ScheduleArea && getMetadataJsonUInt(area.metadata, kAreaTypeKey, type))
        out["type"] = Json::UInt(type);
    return out;
}

// "usage" takes precedence: when it is present, "type" is not looked at and the number has to come
// from the metadata. With "type" alone, 0 gives a maintenance area and 3 a schedule area whose
// metadata entry is "3", which rectangleAreaToJson writes out again as type 3.
RectangleArea rectangleAreaFromJson(const Json::Value& value)
{
    RectangleArea area;
    area.id = value["id"].asUInt();
    if (value.isMember("rect"))
        area.shape = orientedRectangleFFromJson(value["rect"]);
    else if (value.isMember("area"))
        area.shape = orientedRectangleFFromJson(value["area"]);
    if (value.isMember("usage")) {
        area.usage = artifactUsageFromJson(value["usage"]);
        area.metadata = metadataFromJson(value["metadata"]);
        // Sensor-disable areas without a sensor list disable the sonars.
        if (area.usage == ArtifactUsage::SensorDisableArea && !area.metadata.count("sensor_type"))
            area.metadata["sensor_type"] =
                robot_platforms::detail::compactJsonText(coreSensorTypesToJson({core::CoreSensorType::Sonar}));
    } else if (value.isMember("type")) {
        const std::uint32_t type = value["type"].asUInt();
        if (type == 0) {
            area.usage = ArtifactUsage::MaintenanceArea;
        } else {
            area.usage = ArtifactUsage::ScheduleArea;
            setMetadataJsonUInt(area.metadata, kAreaTypeKey, type);
        }
    }
    return area;
}

Json::Value regionToJson(const features::Region& region)
{
    Json::Value out(Json::objectValue);
    out["id"] = Json::UInt(regionIdToJsonNumber(region.id));
    out["label"] = region.label;
    out["points"] = arrayToJson(region.points, vector2fToJson);
    out["rad"] = double(region.rad);
    out["type"] = Json::Int(region.type);
    out["number"] = Json::UInt(std::uint32_t(region.number)); // the device's field is 32 bits wide
    return out;
}

features::Region regionFromJson(const Json::Value& value)
{
    features::Region region;
    region.id = value["id"].asUInt();
    region.label = value["label"].asString();
    const std::vector<Eigen::Vector2f> points = vector2fsFromJson(value["points"]);
    // copy_n below reads a fixed number of corners without checking, so a short list must be
    // stopped here. A non-array "points" decodes to an empty list and is refused too; corners
    // beyond the fixed number are dropped.
    if (points.size() < region.points.size())
        throw std::invalid_argument("value");
    std::copy_n(points.begin(), region.points.size(), region.points.begin());
    region.rad = float(value["rad"].asDouble());
    region.type = value["type"].asInt();
    region.number = value["number"].asInt();
    return region;
}

} // namespace norg::system::serialization::json

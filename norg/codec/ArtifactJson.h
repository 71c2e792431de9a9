#pragma once

// Codecs of map artifacts: usages, lines (object or 20-byte packed form),
// rectangle areas and sweep regions. Error channel: see JsonConventions.h.

#include "norg/codec/JsonConventions.h"
#include "norg/core/CoreTypes.h"
#include "norg/features/Region.h"
#include "norg/features/artifact_provider/RectangleArea.h"

#include <vector>

namespace norg::system::serialization::json {

// Unknown values and texts (and non-strings) throw std::invalid_argument("value").
Json::Value artifactUsageToJson(features::artifact_provider::ArtifactUsage usage);
features::artifact_provider::ArtifactUsage artifactUsageFromJson(const Json::Value& value);

// An object when the line has metadata, else the packed 20-byte blob.
Json::Value lineToJson(const core::Line& line);
core::Line lineFromJson(const Json::Value& value);
// One packed blob when no line has metadata, else an array of lineToJson.
Json::Value linesToJson(const std::vector<core::Line>& lines);
// Reads the member "lines" of a reply's result: missing, null, [] or {} give
// no lines; a number, bool or non-empty object throws
// std::invalid_argument("value").
std::vector<core::Line> linesFromJson(const Json::Value& result);

Json::Value rectangleAreaToJson(const features::artifact_provider::RectangleArea& area);
features::artifact_provider::RectangleArea rectangleAreaFromJson(const Json::Value& value);

// Ids travel as 32-bit numbers: an id above 0xFFFFFFFF throws
// std::invalid_argument("value") rather than naming another region.
Json::Value regionToJson(const features::Region& region);
// A region needs its four corners: fewer throw std::invalid_argument("value").
features::Region regionFromJson(const Json::Value& value);

} // namespace norg::system::serialization::json

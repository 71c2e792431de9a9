/*
 * Reads the operational map filter's settings from JSON text. The text is parsed, two nested
 * objects are looked up, and each number present replaces a default; a failed parse or lookup
 * returns the defaults at once. Radii go through narrowToFloat, so a huge number stays a finite
 * float.
 */
#include "norg/features/location_provider/OperationalMapFilterConfig.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace norg::features::location_provider {

namespace {

// A double as float; values beyond float's range become its largest finite
// value of that sign instead of an undefined conversion.
float narrowToFloat(double value)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    // NaN has no order for clamp to work with, so it is handled first. Of the rest, 1e300 becomes
    // about 3.4e38.
    if (std::isnan(value))
        return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(std::clamp(value, -kMax, kMax));
}

bool parseObject(const std::string& text, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // Valid JSON can also be an array or a bare number; the object test refuses these, since
    // looking up a member by name on them would throw.
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject();
}

} // namespace

OperationalMapFilterParameters operationalMapFilterParametersFromConfig(const std::string& robotConfig)
{
    OperationalMapFilterParameters parameters;
    Json::Value root;
    if (!parseObject(robotConfig, root))
        return parameters;
    const Json::Value& mapping = root["mapping"];
    if (!mapping.isObject())
        return parameters;
    const Json::Value& filter = mapping["operational_map_filter_parameters"];
    if (!filter.isObject())
        return parameters;
    if (filter.isMember("map_filter_window_size"))
        parameters.windowSize = filter["map_filter_window_size"].asInt();
    if (filter.isMember("map_filter_expand_radius"))
        parameters.expandRadius = narrowToFloat(filter["map_filter_expand_radius"].asDouble());
    if (filter.isMember("map_filter_force_purge_radius"))
        parameters.forcePurgeRadius = narrowToFloat(filter["map_filter_force_purge_radius"].asDouble());
    return parameters;
}

} // namespace norg::features::location_provider

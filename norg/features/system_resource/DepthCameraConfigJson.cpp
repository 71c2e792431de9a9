/*
 * Builds depth camera settings from the robot configuration's sensor list.
 * depthCameraConfigsFromJson picks the depth camera entries and has each converted over the
 * defaults, with the mounting pose read by poseFromConfigJson. Lengths and angles share one helper
 * that accepts plain numbers or texts with units.
 */
#include "norg/features/system_resource/DepthCameraConfigJson.h"

#include "norg/codec/CoreTypesJson.h"
#include "norg/features/system_resource/QuantityUnit.h"

namespace norg::features::system_resource {

namespace {

// A number, or a text with units; fallback when the text does not convert.
float quantityOrNumber(const Json::Value& value, float fallback) {
    // The fallback serves texts only: a JSON null goes through asFloat and gives 0.
    if (!value.isString()) return value.asFloat();
    float converted = fallback;
    convertQuantity(value.asString(), converted);
    return converted;
}

}  // namespace

bool isDepthCameraEntry(const Json::Value& sensor) {
    // The order matters: isMember throws on a value that is not an object. Requiring "id" here
    // lets the caller read it without another test.
    return sensor.isObject() && sensor.isMember("type") && sensor.isMember("id") &&
           system::serialization::json::coreSensorTypeFromJson(sensor["type"]) == core::CoreSensorType::DepthCamera;
}

core::Pose poseFromConfigJson(const Json::Value& object) {
    core::Pose pose;
    const std::pair<const char*, double*> members[] = {{"x", &pose.x},     {"y", &pose.y},     {"z", &pose.z},
                                                       {"roll", &pose.roll}, {"yaw", &pose.yaw}, {"pitch", &pose.pitch}};
    for (const auto& [key, field] : members)
        if (object.isMember(key)) *field = quantityOrNumber(object[key], 0.0f);
    return pose;
}

DepthCameraConfig depthCameraConfigFromJson(const Json::Value& sensor) {
    DepthCameraConfig config;
    if (sensor.isMember("enable_use_filter")) config.enable_use_filter = sensor["enable_use_filter"].asBool();
    if (sensor.isMember("enable_use_morphology_filter"))
        config.enable_use_morphology_filter = sensor["enable_use_morphology_filter"].asBool();
    // Looking up a missing key in a const value gives null, which is no object, so the default
    // pose stays without a separate isMember test.
    if (sensor["installation_pose"].isObject()) config.installation_pose = poseFromConfigJson(sensor["installation_pose"]);
    // The current default is the fallback, so a text that does not convert leaves the limit at -1,
    // not set.
    if (sensor.isMember("min_filter_height"))
        config.min_filter_height = quantityOrNumber(sensor["min_filter_height"], config.min_filter_height);
    if (sensor.isMember("max_filter_height"))
        config.max_filter_height = quantityOrNumber(sensor["max_filter_height"], config.max_filter_height);
    if (sensor.isMember("inversion")) config.inversion = sensor["inversion"].asBool();
    return config;
}

std::map<int, DepthCameraConfig> depthCameraConfigsFromJson(const Json::Value& sensors) {
    std::map<int, DepthCameraConfig> configs;
    if (!sensors.isArray()) return configs;
    for (const auto& sensor : sensors) {
        if (!isDepthCameraEntry(sensor)) continue;
        const int id = sensor["id"].asInt();
        // The test comes before the conversion, so a repeated id is not converted at all and
        // wrongly typed settings in it cannot throw.
        if (!configs.count(id)) configs.emplace(id, depthCameraConfigFromJson(sensor));
    }
    return configs;
}

}  // namespace norg::features::system_resource

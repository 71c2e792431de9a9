#pragma once

// The private configuration record both ways: "setprivateconfig" sends it,
// "getprivateconfig" returns it. Error channel: see JsonConventions.h.

#include "norg/codec/JsonConventions.h"
#include "norg/features/system_resource/TarnwellPrivateConfig.h"

namespace norg::system::serialization::json {

Json::Value privateConfigToJson(const features::system_resource::TarnwellPrivateConfig& config);
features::system_resource::TarnwellPrivateConfig privateConfigFromJson(const Json::Value& value);

} // namespace norg::system::serialization::json

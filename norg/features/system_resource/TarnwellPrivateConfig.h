#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

namespace norg::features::system_resource {

// Which private configuration; only the number travels.
enum class PrivateConfigType : std::int32_t {};

struct TarnwellPrivateConfig {
    PrivateConfigType type{};
    std::string id;
    Json::Value config; // any JSON value, passed through unchanged
};

} // namespace norg::features::system_resource

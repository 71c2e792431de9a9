/*
 * Reads and writes the private configuration record through one field table, so the keys that are
 * sent and the keys that are accepted can't drift apart.
 */
#include "norg/codec/PrivateConfigJson.h"

#include "norg/codec/FieldTable.h"

namespace norg::system::serialization::json {

using namespace detail;
using features::system_resource::TarnwellPrivateConfig;

namespace {

// A row added here changes both directions. config passes through as JSON, so its inner layout
// isn't interpreted.
constexpr Field<TarnwellPrivateConfig> kPrivateConfigFields[] = {
    field<Int, &TarnwellPrivateConfig::type>("type"),
    field<String, &TarnwellPrivateConfig::id>("id"),
    field<AsIs, &TarnwellPrivateConfig::config>("config"),
};

} // namespace

Json::Value privateConfigToJson(const TarnwellPrivateConfig& config)
{
    return writeFields<TarnwellPrivateConfig>(config, kPrivateConfigFields);
}

TarnwellPrivateConfig privateConfigFromJson(const Json::Value& value)
{
    return readFields<TarnwellPrivateConfig>(value, kPrivateConfigFields);
}

} // namespace norg::system::serialization::json

#pragma once

#include "norg/features/location_provider/OperationalMapFilter.h"

#include <string>

namespace norg::features::location_provider {

// The filter settings of the device's robot configuration text: the members
// "map_filter_window_size", "map_filter_expand_radius" and
// "map_filter_force_purge_radius" of mapping.operational_map_filter_parameters,
// each where present, over the defaults. Text that is no JSON, or lacks
// either object, gives the defaults. The mode is always the default. A present
// member of the wrong kind (a string for a number) throws Json::Exception.
OperationalMapFilterParameters operationalMapFilterParametersFromConfig(const std::string& robotConfig);

} // namespace norg::features::location_provider

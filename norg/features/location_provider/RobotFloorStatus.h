/*
 * Plain record of a building, a floor and, when set, an elevator id.
 */
#pragma once

#include <boost/optional.hpp>

#include <string>

namespace norg::features::location_provider {

struct RobotFloorStatus {
    std::string building;
    std::string floor;
    boost::optional<std::string> elevatorIdRobotIn;
};

} // namespace norg::features::location_provider

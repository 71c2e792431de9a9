#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <string>

namespace norg::features {

// A sweep region: four corners and its sweep parameters.
struct Region {
    std::uint64_t id = 0;
    std::string label;
    std::array<Eigen::Vector2f, 4> points{Eigen::Vector2f::Zero(), Eigen::Vector2f::Zero(), Eigen::Vector2f::Zero(),
        Eigen::Vector2f::Zero()};
    float rad = 0;
    std::int32_t type = 0;
    std::int64_t number = 0;
};

} // namespace norg::features

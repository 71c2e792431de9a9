#pragma once

#include <boost/optional.hpp>

#include <cstdint>
#include <vector>

namespace norg::features {

struct SweepMotionOptions {
    std::vector<std::uint32_t> region_ids;
    boost::optional<float> spacing;
    bool operator==(const SweepMotionOptions&) const = default;
};

} // namespace norg::features

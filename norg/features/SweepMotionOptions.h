/*
 * Plain data: region ids and a spacing that may be unset.
 */
#pragma once

#include <boost/optional.hpp>

#include <cstdint>
#include <vector>

namespace norg::features {

struct SweepMotionOptions {
    std::vector<std::uint32_t> region_ids;
    boost::optional<float> spacing;
};

} // namespace norg::features

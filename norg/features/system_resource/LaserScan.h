#pragma once

#include "norg/core/CoreTypes.h"
#include "norg/system/ObjectHandle.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

namespace norg::features::system_resource {

// One laser return, 12 bytes as the device packs it (little-endian floats).
struct LaserPoint {
    float distance = 0; // metres
    float angle = 0;    // radians
    float quality = 0;
};
static_assert(sizeof(LaserPoint) == 12);

namespace detail {
struct LaserScanImpl {
    std::uint64_t startTimestamp = 0;
    std::uint64_t endTimestamp = 0;
    std::vector<LaserPoint> points;
    boost::optional<core::Pose> pose;
};
} // namespace detail

// A handle over one shared scan; empty when the device's scan could not be
// read.
class LaserScan : public system::ObjectHandle<LaserScan, detail::LaserScanImpl> {
public:
    using ObjectHandle::ObjectHandle;
    const detail::LaserScanImpl& scan() const { return impl(); }
};

} // namespace norg::features::system_resource

#pragma once

#include "norg/core/detail/FeatureImpl.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <vector>

namespace norg::core::detail {

// Base of platform implementations; always owned by boost::shared_ptr. The
// platform creates and keeps its features.
class RobotPlatformImpl : public boost::enable_shared_from_this<RobotPlatformImpl>, private boost::noncopyable {
public:
    virtual ~RobotPlatformImpl() = default;

    // The platform's features, in the platform's own order.
    virtual std::vector<boost::shared_ptr<FeatureImpl>> getFeatures() const = 0;
};

} // namespace norg::core::detail

/*
 * Lets callers list a platform's features as public Feature handles.
 */
#pragma once

#include "norg/core/Feature.h"
#include "norg/core/detail/RobotPlatformImpl.h"
#include "norg/system/ObjectHandle.h"

#include <vector>

namespace norg::core {

// Public handle of a robot platform.
class RobotPlatform : public norg::system::ObjectHandle<RobotPlatform, detail::RobotPlatformImpl> {
public:
    using ObjectHandle::ObjectHandle;

    std::vector<Feature> getFeatures() const
    {
        // Kept in a local so that begin() and end() come from one container.
        const auto impls = impl().getFeatures();
        return std::vector<Feature>(impls.begin(), impls.end());
    }
};

} // namespace norg::core

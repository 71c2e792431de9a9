#pragma once

#include "norg/core/Feature.h"
#include "norg/features/location_provider/LocationProviderImpl.h"

#include <stdexcept>

namespace norg::features {

// Handle of the location provider: the map operations that the platform and
// the composite map upload need. Built over the platform's feature handle;
// a handle over any other feature throws std::logic_error on use.
class LocationProvider : public core::Feature {
public:
    LocationProvider() = default;
    LocationProvider(boost::shared_ptr<core::detail::FeatureImpl> impl) : Feature(std::move(impl)) {}
    LocationProvider(const core::Feature& feature) : Feature(feature.getImpl()) {}

    flp::MapKinds getMapKinds() const { return provider()->getMapKinds(); }
    flp::Map getMap(const flp::MapType& type, const core::RectangleF& area, const flp::MapKind& kind) const
    {
        return provider()->getMap(type, area, kind);
    }
    bool setMap(const flp::Map& map, const flp::MapType& type, const flp::MapKind& kind, bool partially) const
    {
        return provider()->setMap(map, type, kind, partially);
    }
    core::RectangleF getKnownArea(const flp::MapType& type, const flp::MapKind& kind) const
    {
        return provider()->getKnownArea(type, kind);
    }
    bool setPose(const core::Pose& pose) const { return provider()->setPose(pose); }
    bool setHomePose(const core::Pose& pose) const { return provider()->setHomePose(pose); }
    bool setHomeDocks(const flp::PoseEntries& docks) const { return provider()->setHomeDocks(docks); }

private:
    // Held for the call, so that the implementation outlives it.
    boost::shared_ptr<detail::LocationProviderImpl> provider() const
    {
        auto provider = implAs<detail::LocationProviderImpl>();
        if (!provider)
            throw std::logic_error(isEmpty() ? "empty handle" : "not a location provider: " + getName());
        return provider;
    }
};

} // namespace norg::features

#pragma once

#include "norg/core/Feature.h"
#include "norg/features/artifact_provider/ArtifactProviderImpl.h"

#include <stdexcept>

namespace norg::features {

// Handle of the artifact provider: the artifact operations that the platform
// and the composite map upload need. Built over the platform's feature
// handle; a handle over any other feature throws std::logic_error on use.
class ArtifactProvider : public core::Feature {
public:
    ArtifactProvider() = default;
    ArtifactProvider(boost::shared_ptr<core::detail::FeatureImpl> impl) : Feature(std::move(impl)) {}
    ArtifactProvider(const core::Feature& feature) : Feature(feature.getImpl()) {}

    bool addLines(const fap::ArtifactUsage& usage, const fap::Lines& lines) const
    {
        return provider()->addLines(usage, lines);
    }
    bool clearLines(const fap::ArtifactUsage& usage) const { return provider()->clearLines(usage); }
    bool setPois(const fap::PoiMap& pois) const { return provider()->setPois(pois); }
    bool setLaserLandmarks(const fap::PoseEntries& landmarks) const
    {
        return provider()->setLaserLandmarks(landmarks);
    }

private:
    // Held for the call, so that the implementation outlives it.
    boost::shared_ptr<detail::ArtifactProviderImpl> provider() const
    {
        auto provider = implAs<detail::ArtifactProviderImpl>();
        if (!provider)
            throw std::logic_error(isEmpty() ? "empty handle" : "not an artifact provider: " + getName());
        return provider;
    }
};

} // namespace norg::features

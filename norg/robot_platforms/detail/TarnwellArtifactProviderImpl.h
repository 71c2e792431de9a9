#pragma once

#include "norg/command/TarnwellAsyncClient.h"
#include "norg/features/artifact_provider/ArtifactProviderImpl.h"

#include <boost/shared_ptr.hpp>

namespace norg::robot_platforms::detail {

// The artifact provider over the device's command client: each operation
// sends one command and blocks until its reply (at most the standard wait).
class TarnwellArtifactProviderImpl : public features::detail::ArtifactProviderImpl {
public:
    explicit TarnwellArtifactProviderImpl(boost::shared_ptr<TarnwellAsyncClient> client);

    std::string getName() const override;
    std::string getDescription() const override;

    NORG_ARTIFACT_PROVIDER_FORWARDS(NORG_FEATURE_OVERRIDE)

private:
    boost::shared_ptr<TarnwellAsyncClient> _client;
};

} // namespace norg::robot_platforms::detail

/*
 * Names the artifact feature and supplies its operations as forwards to the shared command client.
 */
#include "norg/robot_platforms/detail/TarnwellArtifactProviderImpl.h"

namespace norg::robot_platforms::detail {

TarnwellArtifactProviderImpl::TarnwellArtifactProviderImpl(boost::shared_ptr<TarnwellAsyncClient> client)
    : _client(std::move(client))
{
}

std::string TarnwellArtifactProviderImpl::getName() const
{
    return "norg.features.artifact_provider";
}

std::string TarnwellArtifactProviderImpl::getDescription() const
{
    return "Artifact provider provides robot pose and environment maps";
}

// The header expands the same operation list into declarations, so an operation added to the list
// gets its declaration and its body together.
#define NORG_ARTIFACT_FORWARD(...) NORG_FEATURE_FORWARD_BODY(TarnwellArtifactProviderImpl, __VA_ARGS__)
NORG_ARTIFACT_PROVIDER_FORWARDS(NORG_ARTIFACT_FORWARD)
#undef NORG_ARTIFACT_FORWARD

} // namespace norg::robot_platforms::detail

/*
 * Checks the public handles, which wrap a shared provider implementation, along with the
 * descriptors of the two implementations. A handle is built from a plain core::Feature, and
 * whether that feature has the right type shows when a provider operation is called. A matching
 * handle passes the call on to the fake server; a mismatched or empty one throws before a request
 * is made.
 */
#include "norg/features/artifact_provider/ArtifactProvider.h"
#include "norg/features/location_provider/LocationProvider.h"
#include "tests/norg/features/providers/ProviderFixture.h"

namespace {

using namespace provider_test;
using norg::features::ArtifactProvider;
using norg::features::LocationProvider;

TEST_F(ProviderTest, DescriptorsNameEachProvider)
{
    EXPECT_EQ(location->getName(), "norg.features.location_provider");
    EXPECT_EQ(location->getDescription(), "Location provider provides robot pose and environment maps");
    EXPECT_EQ(artifacts->getName(), "norg.features.artifact_provider");
    EXPECT_EQ(artifacts->getDescription(), "Artifact provider provides robot pose and environment maps");
    // The casts give both pointers the common base type, which the braced list needs to deduce one
    // element type. The fixture keeps ownership.
    for (core::detail::FeatureImpl* feature : {static_cast<core::detail::FeatureImpl*>(location.get()),
             static_cast<core::detail::FeatureImpl*>(artifacts.get())}) {
        EXPECT_TRUE(feature->getProperties().empty());
        EXPECT_TRUE(feature->isAvailable());
        EXPECT_TRUE(feature->shutdown());
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

// The handles forward with the caller's arguments; copies share the
// implementation, and one copy going away leaves the other working.
TEST_F(ProviderTest, HandlesForwardToTheirProvider)
{
    // Only this command needs a reply of its own; the fixture answers the other calls with true.
    replyJson("getmapkinds", "[0,72]");
    const core::Feature platformHandle(location);
    auto copy = std::make_unique<LocationProvider>(platformHandle);
    const LocationProvider provider = *copy;
    EXPECT_EQ(provider.getImpl(), copy->getImpl());
    // Destroys the handle that provider was copied from, so the calls below run through the
    // surviving copy.
    copy.reset();
    EXPECT_EQ(provider.getMapKinds(), (flp::MapKinds{flp::MapKind::ExploreMap, flp::MapKind::VslamMap}));
    EXPECT_TRUE(provider.setPose(core::Pose{1.5, 0, 0, 0.25, 0, 0}));
    EXPECT_TRUE(provider.setHomeDocks({}));

    const ArtifactProvider lines{core::Feature(artifacts)};
    // The usage takes part in choosing the command: clearing a VirtualWall sends clearwalls, while
    // adding a VirtualTrack sends addlines.
    EXPECT_TRUE(lines.clearLines(fap::ArtifactUsage::VirtualWall));
    EXPECT_TRUE(lines.addLines(fap::ArtifactUsage::VirtualTrack, {}));
    EXPECT_TRUE(lines.setPois({}));
    EXPECT_TRUE(lines.setLaserLandmarks({}));

    std::vector<std::string> commands;
    for (const auto& request : server.requests())
        commands.push_back(request.command);
    EXPECT_EQ(commands, (std::vector<std::string>{"getmapkinds", "setpose", "sethomedocks", "clearwalls", "addlines",
                            "setpois", "setlaserlandmarks"}));
    // Index 1 is the setpose request, as the list above has just confirmed.
    EXPECT_EQ(server.requests()[1].args["x"].asDouble(), 1.5);
}

// A handle over another feature, or over none, refuses every call instead of
// reaching through a wrong type; nothing is sent.
TEST_F(ProviderTest, HandleOverAnotherFeatureThrowsLogicError)
{
    // Building the mismatched handle does not throw; the error comes with the first provider call.
    const LocationProvider wrongLocation{core::Feature(artifacts)};
    const ArtifactProvider wrongArtifacts{core::Feature(location)};
    EXPECT_THROW(wrongLocation.getMapKinds(), std::logic_error);
    EXPECT_THROW(wrongLocation.setPose({}), std::logic_error);
    EXPECT_THROW(wrongArtifacts.clearLines(fap::ArtifactUsage::VirtualWall), std::logic_error);
    EXPECT_THROW(LocationProvider().setHomePose({}), std::logic_error);
    EXPECT_THROW(ArtifactProvider().setPois({}), std::logic_error);
    // The plain feature operations still work on the wrongly typed handle.
    EXPECT_EQ(wrongLocation.getName(), "norg.features.artifact_provider");
    EXPECT_EQ(server.requestCount(), 0u);
}

} // namespace

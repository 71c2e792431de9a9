/*
 * Checks how four features describe themselves through the common Feature wrapper: their name,
 * description, empty property list and availability. The features are built on a null client, so
 * an answer that needed the device could not be given.
 */
#include "norg/robot_platforms/detail/TarnwellImpactSensorImpl.h"
#include "norg/robot_platforms/detail/TarnwellMotionPlannerImpl.h"
#include "norg/robot_platforms/detail/TarnwellStatisticsProviderImpl.h"
#include "norg/robot_platforms/detail/TarnwellSweepMotionPlannerImpl.h"
#include "norg/core/Feature.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <set>

namespace {

namespace nrd = norg::robot_platforms::detail;

TEST(FeatureDescriptors, EachFeatureNamesAndDescribesItself)
{
    // The features never touch the client to describe themselves.
    const boost::shared_ptr<nrd::TarnwellAsyncClient> none;
    // Kept in a variable because the sweep planner is built on top of a motion planner and takes
    // this one.
    const auto planner = boost::make_shared<nrd::TarnwellMotionPlannerImpl>(none);
    // Callers can look features up by these texts, so they are spelled out in full. The impact
    // sensor's name starts with a different prefix from the other three.
    const std::pair<norg::core::Feature, std::pair<const char*, const char*>> features[] = {
        {norg::core::Feature(planner), {"norg.features.motion_planner", "Motion planner plan motion of robots"}},
        {norg::core::Feature(boost::make_shared<nrd::TarnwellSweepMotionPlannerImpl>(none, planner)),
            {"norg.features.sweep_motion_planner", "Sweep Motion Planner plan motion of vacuum robots"}},
        {norg::core::Feature(boost::make_shared<nrd::TarnwellStatisticsProviderImpl>(none)),
            {"norg.features.statistics_provider", "Statistics provider provides robot statistics data"}},
        {norg::core::Feature(boost::make_shared<nrd::TarnwellImpactSensorImpl>(none)),
            {"qz.tarnwell.features.impact_sensor", "Impact sensor manager"}},
    };
    std::set<std::string> names;
    for (const auto& [feature, texts] : features) {
        SCOPED_TRACE(texts.first);
        EXPECT_EQ(feature.getName(), texts.first);
        EXPECT_EQ(feature.getDescription(), texts.second);
        EXPECT_TRUE(feature.getProperties().empty());
        EXPECT_TRUE(feature.isAvailable());
        // Shutting down reports success even though there is no client behind the feature.
        EXPECT_TRUE(feature.shutdown());
        names.insert(feature.getName());
    }
    // A set keeps equal names once, so the sizes match only if no two features share a name.
    EXPECT_EQ(names.size(), std::size(features));
}

} // namespace

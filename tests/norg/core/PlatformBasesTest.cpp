/*
 * Exercises the handle and implementation pairs behind features and platforms, using small in-file
 * implementations. A platform handle asks its implementation for features and returns them wrapped
 * in Feature handles, which forward their calls. Handles copied from one another point at one
 * object, so the shutdown counter shows which calls reached it. Empty handles and handles over
 * another type must throw std::logic_error.
 */
#include "norg/core/Feature.h"
#include "norg/core/RobotPlatform.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace norg::core;

namespace {

class CountingFeature : public detail::FeatureImpl {
public:
    std::string getName() const override { return "test.counting"; }
    std::string getDescription() const override { return "counts shutdowns"; }
    bool shutdown() override
    {
        ++shutdowns;
        return true;
    }
    int shutdowns = 0;
};

class PlainFeature : public detail::FeatureImpl {
public:
    std::string getName() const override { return "test.plain"; }
    std::string getDescription() const override { return "plain"; }
};

class TwoFeaturePlatform : public detail::RobotPlatformImpl {
public:
    TwoFeaturePlatform() : _features{boost::make_shared<CountingFeature>(), boost::make_shared<PlainFeature>()} {}
    // The list is held as a member, so repeated calls hand out the same feature objects and their
    // state is kept between calls.
    std::vector<boost::shared_ptr<detail::FeatureImpl>> getFeatures() const override { return _features; }

private:
    std::vector<boost::shared_ptr<detail::FeatureImpl>> _features;
};

} // namespace

TEST(PlatformBases, FeaturesReportThroughSharedHandles)
{
    const RobotPlatform platform(boost::make_shared<TwoFeaturePlatform>());
    const std::vector<Feature> features = platform.getFeatures();
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0].getName(), "test.counting");
    EXPECT_EQ(features[1].getDescription(), "plain");
    // Shuts each feature down once, which is the first of the two calls counted below.
    for (const Feature& f : features) {
        EXPECT_TRUE(f.getProperties().empty());
        EXPECT_TRUE(f.isAvailable());
        EXPECT_TRUE(f.shutdown());
    }

    // Copies share one implementation.
    const Feature copy = features[0];
    EXPECT_EQ(copy.getImpl(), features[0].getImpl());
    EXPECT_TRUE(copy.shutdown());
    const auto counting = copy.implAs<CountingFeature>();
    ASSERT_TRUE(counting);
    // One shutdown came from the loop and one through the copy; a copy with its own implementation
    // would leave a different count.
    EXPECT_EQ(counting->shutdowns, 2);
    // Asking implAs for another type yields an empty pointer, whereas requireImpl throws in the
    // same situation.
    EXPECT_FALSE(features[1].implAs<CountingFeature>());
    EXPECT_EQ(counting->shared_from_this(), copy.getImpl());
}

TEST(PlatformBases, EmptyHandlesFailInsteadOfCrashing)
{
    const Feature empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty);
    EXPECT_THROW(empty.getName(), std::logic_error);
    EXPECT_THROW(RobotPlatform().getFeatures(), std::logic_error);
}

// A handle whose methods need one interface refuses an implementation of
// another feature instead of calling through a pointer of the wrong kind.
TEST(PlatformBases, HandleOverAnotherFeatureThrowsLogicError)
{
    const Feature plain(boost::make_shared<PlainFeature>());
    EXPECT_THROW(plain.requireImpl<CountingFeature>(), std::logic_error);
    EXPECT_THROW(Feature().requireImpl<CountingFeature>(), std::logic_error);

    const Feature counting(boost::make_shared<CountingFeature>());
    const auto held = counting.requireImpl<CountingFeature>();
    ASSERT_TRUE(held);
    // The typed pointer must refer to the same object as the untyped one, not to a duplicate.
    EXPECT_EQ(held, counting.getImpl());
}

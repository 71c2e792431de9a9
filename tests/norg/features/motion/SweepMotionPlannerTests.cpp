/*
 * Checks how sweep commands become requests and how their replies become an action, a number or an
 * exception. A test first sets what the fake server answers, then calls the planner, and then
 * inspects the request that the call sent. The order matters, because the reply has to be in place
 * before the call waits for it. Timeouts come last, under shortened waits.
 */
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/robot_platforms/detail/TarnwellSweepMotionPlannerImpl.h"
#include "tests/norg/features/motion/FeatureServerFixture.h"

namespace {

using namespace feature_test;

class SweepMotionPlannerTest : public FeatureServerTest {
protected:
    // The initialiser runs while the fixture is being constructed, so client has to be set before
    // then, not in SetUp. Both planners get the same client.
    boost::shared_ptr<TarnwellSweepMotionPlannerImpl> planner = boost::make_shared<TarnwellSweepMotionPlannerImpl>(
        client, boost::make_shared<TarnwellMotionPlannerImpl>(client));
};

TEST_F(SweepMotionPlannerTest, SweepAreaIsOneRequestWithoutArguments)
{
    answerAll("12.5");
    EXPECT_EQ(planner->getSweepArea(), 12.5f);
    const auto request = onlyNewRequest();
    EXPECT_EQ(request.command, "getsweeparea");
    EXPECT_TRUE(request.args.isNull());
}

// Only a reply that describes a sweep action gives one.
TEST_F(SweepMotionPlannerTest, StartSweepReturnsAnActionOnlyForSweepReplies)
{
    struct Case {
        const char* reply;
        bool sweep;
    };
    // A name outranks the type: SweepAction passes even with type 1, and SweepRegionAction fails
    // even with type 10, which passes when no name is given. The last row gives the id as
    // action_id.
    const Case cases[] = {
        {R"({"id":3,"action_name":"SweepAction","action_type":1})", true},
        {R"({"id":3,"action_type":5})", true},
        {R"({"id":3,"action_type":6})", true},
        {R"({"id":3,"action_type":9})", true},
        {R"({"id":3,"action_type":10})", true},
        {R"({"id":3,"action_name":"SweepRegionAction","action_type":10})", false},
        {R"({"id":3,"action_type":1})", false},
        {R"({"id":3,"action_type":12})", false},
        {R"({"id":3,"action_type":0})", false},
        {R"({"action_id":3,"action_name":"SweepAction"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        answerAll(c.reply);
        const auto action = planner->startSweep();
        EXPECT_EQ(static_cast<bool>(action), c.sweep);
        if (action) {
            EXPECT_EQ(action->getActionId(), 3u);
        }
        const auto request = onlyNewRequest();
        EXPECT_EQ(request.command, "startsweep");
        EXPECT_TRUE(request.args.isNull());
    }
}

TEST_F(SweepMotionPlannerTest, RegionSweepSendsItsOptionsAndFailsWithoutAnAction)
{
    norg::features::SweepMotionOptions options;
    options.region_ids = {4, 5};
    options.spacing = 0.5f;
    answerAll(R"({"id":6,"action_type":10})");
    const auto action = planner->startRegionSweep(options);
    ASSERT_TRUE(action);
    // The reply holds no name, just type 10, so the name has to be filled in on the client side.
    EXPECT_EQ(action->getActionName(), "SweepRegionAction");
    const auto request = onlyNewRequest();
    EXPECT_EQ(request.command, "startregionsweep");
    EXPECT_TRUE(request.args["options"].isObject());

    answerAll(FakeCommandServer::Reply::deviceError("out_of_resource"));
    EXPECT_THROW(planner->startRegionSweep(options), np::OutOfResourceException);

    const ScopedFeatureWaits shortWaits(200, 300);
    answerAll(FakeCommandServer::Reply::ignore());
    EXPECT_THROW(planner->startSweep(), np::RequestTimeOutException);
    EXPECT_THROW(planner->getSweepArea(), np::RequestTimeOutException);
}

} // namespace

/*
 * Exercises the impact sensor queries, which return a bool and put their data in an out parameter.
 * Each test installs one answer for all commands, makes a call, then inspects the out value and
 * often the request that was sent. Together they fix three outcomes: success replaces the old
 * contents, a rejected id returns false, and other failures throw.
 */
#include "norg/core/exceptions/DeviceExceptions.h"
#include "norg/robot_platforms/detail/TarnwellImpactSensorImpl.h"
#include "tests/norg/features/motion/FeatureServerFixture.h"

namespace {

using namespace feature_test;
using norg::features::impact_sensor::ImpactSensorInfo;
using norg::features::impact_sensor::ImpactSensorValue;

class ImpactSensorTest : public FeatureServerTest {
protected:
    TarnwellImpactSensorImpl sensors{client};
    // What the out parameters hold before a call: must survive a rejected id.
    const ImpactSensorValue kBefore{77, 7.5f};
};

TEST_F(ImpactSensorTest, ListsReplaceWhatTheOutParameterHeld)
{
    // Starts with three entries so that replacing and appending differ: the reply holds one
    // sensor, and appending would leave four.
    std::vector<ImpactSensorInfo> infos(3);
    answerAll(R"([{"id":4,"type":0,"refreshFreq":10}])");
    EXPECT_TRUE(sensors.getSensors(infos));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].id, 4);
    EXPECT_EQ(onlyNewRequest().command, "getsensors");

    // An empty list is a successful answer, so the call returns true and clears the entry left
    // from before.
    answerAll("[]");
    EXPECT_TRUE(sensors.getSensors(infos));
    EXPECT_TRUE(infos.empty());
    onlyNewRequest();

    // Key 9 is not in the reply and must disappear; merging would leave three entries instead of
    // two.
    std::map<std::int32_t, ImpactSensorValue> byId{{9, kBefore}};
    answerAll(R"({"1":{"time":5,"value":0.5},"2":{"time":6,"value":0}})");
    EXPECT_TRUE(sensors.getSensorValues(byId));
    EXPECT_EQ(byId, (std::map<std::int32_t, ImpactSensorValue>{{1, {5, 0.5f}}, {2, {6, 0.0f}}}));
    EXPECT_EQ(onlyNewRequest().command, "getsensorvalues");
}

TEST_F(ImpactSensorTest, ValuesByIdSendTheIds)
{
    std::vector<ImpactSensorValue> values{kBefore};
    // The list entries carry no ids, so a value belongs to a requested id by position: the first
    // to 1, the second to 2.
    answerAll(R"([{"time":1,"value":1},{"time":2,"value":0}])");
    EXPECT_TRUE(sensors.getSensorValuesById({1, 2}, values));
    EXPECT_EQ(values, (std::vector<ImpactSensorValue>{{1, 1.0f}, {2, 0.0f}}));
    auto request = onlyNewRequest();
    EXPECT_EQ(request.command, "getsensorvaluesbyid");
    EXPECT_TRUE(jsonContains(parseJson(R"({"sensors":[1,2]})"), request.args));

    ImpactSensorValue value = kBefore;
    answerAll(R"({"time":3,"value":0.25})");
    EXPECT_TRUE(sensors.getSensorValue(3, value));
    EXPECT_EQ(value, (ImpactSensorValue{3, 0.25f}));
    request = onlyNewRequest();
    EXPECT_EQ(request.command, "getsensorvalue");
    EXPECT_TRUE(jsonContains(parseJson(R"({"sensorId":3})"), request.args));
}

// The device's invalid-arguments answer means "no such sensor": false, and
// the caller's value stays; every other failure is thrown.
TEST_F(ImpactSensorTest, RejectedIdsGiveFalseAndOtherFailuresThrow)
{
    std::vector<ImpactSensorValue> values{kBefore};
    ImpactSensorValue value = kBefore;
    answerAll(FakeCommandServer::Reply::deviceError("invalid_arguments"));
    EXPECT_FALSE(sensors.getSensorValuesById({99}, values));
    EXPECT_FALSE(sensors.getSensorValue(99, value));
    EXPECT_EQ(values, std::vector<ImpactSensorValue>{kBefore});
    EXPECT_EQ(value, kBefore);
    std::vector<ImpactSensorInfo> infos;
    // The same answer throws here, because getSensors takes no id that the device could be
    // rejecting.
    EXPECT_THROW(sensors.getSensors(infos), np::InvalidArgumentsException);

    answerAll(FakeCommandServer::Reply::deviceError("operation_fail"));
    EXPECT_THROW(sensors.getSensorValue(1, value), np::OperationFailException);
    EXPECT_THROW(sensors.getSensorValuesById({1}, values), np::OperationFailException);
    EXPECT_EQ(value, kBefore);

    // The ignored requests below run until their wait ends, so shorter waits keep the test quick.
    // They apply until the end of this scope.
    const ScopedFeatureWaits shortWaits(200, 300);
    answerAll(FakeCommandServer::Reply::ignore());
    EXPECT_THROW(sensors.getSensorValue(1, value), np::RequestTimeOutException);
    std::map<std::int32_t, ImpactSensorValue> byId;
    EXPECT_THROW(sensors.getSensorValues(byId), np::RequestTimeOutException);
    // Still the initial value after a rejection, a device failure and a time-out.
    EXPECT_EQ(value, kBefore);
}

} // namespace

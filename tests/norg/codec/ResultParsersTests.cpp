/*
 * Feeds short JSON texts to the result parsers and checks either the values that come out or the
 * label thrownBy gives for the exception. The first test covers how absent members, unknown words
 * and convertible types are read, the second covers when an optional record counts as present, and
 * the third is a table of inputs that must throw. Each text is turned into a Json::Value by parse
 * before a parser sees it, and the tests share no state. The tables run in loops whose trace or
 * message names the failing row.
 */
#include "CodecTestSupport.h"

#include "norg/codec/DeviceStatusJson.h"
#include "norg/codec/ResultParsers.h"

#include <functional>

using namespace norg::system::serialization::json;
using namespace norg::core;
using codec_test::parse;
using codec_test::thrownBy;
namespace fmp = norg::features::motion_planner;

TEST(ResultParsers, ListsAndRecords)
{
    const auto weighted = weightedPosesFromJson(parse(R"([{"pose":{"x":1},"weight":0.5}])"));
    ASSERT_EQ(weighted.size(), 1u);
    EXPECT_EQ(weighted[0].weight, 0.5f);
    // Only x is in the text, so the other five pose members must come out as 0.
    EXPECT_EQ(weighted[0].pose, (Pose{1, 0, 0, 0, 0, 0}));
    // A null value counts as an empty list and does not throw, while an object in its place does,
    // as the malformed table checks.
    EXPECT_TRUE(weightedPosesFromJson(Json::Value()).empty());

    const auto shelves = shelfSizesFromJson(parse(R"([{"shelf_columnar_diameter":1,"shelf_columnar_length":2}])"));
    ASSERT_EQ(shelves.size(), 1u);
    EXPECT_EQ(shelves[0].shelf_columnar_width, 0.0); // not the -1.0 of a default ShelfSize

    struct Permanency {
        const char* json;
        int value;
    };
    // Matching is exact and case-sensitive: "always" gives -1 just as a number, null or an array
    // does. An unknown kind is therefore a value the caller must handle, not an exception.
    const Permanency permanencies[] = {{R"("Once")", 0}, {R"("Always")", 1}, {R"("always")", -1}, {"7", -1},
        {"null", -1}, {"[]", -1}};
    for (const Permanency& p : permanencies) {
        // The leading std::string makes the + signs join text, since two const char pointers
        // cannot be added.
        const Json::Value list = parse(std::string(R"([{"id":1,"maskPermanencyType":)") + p.json + "}]");
        EXPECT_EQ(sensorBriefInfosFromJson(list).at(0).maskPermanencyType, p.value) << p.json;
    }

    struct Relation {
        const char* json;
        int value;
    };
    // Unknown or empty text falls back to 0 here, not to -1 as with the permanency words. Only
    // text gets this fallback: a number throws, see "relation number" below.
    const Relation relations[] = {{R"("in_elevator")", 1}, {R"("close_to_elevator_sill")", 2},
        {R"("out_of_elevator")", 3}, {R"("IN_ELEVATOR")", 0}, {R"("")", 0}};
    for (const Relation& r : relations)
        EXPECT_EQ(int(positionalRelationToElevatorFromJson(parse(r.json))), r.value) << r.json;

    // Without a linearSpeed object both linear speeds are 0. The fraction 0.25 is exact in binary,
    // so comparing floats with EXPECT_EQ holds.
    const auto motion = motionRequestFromJson(parse(R"({"angularSpeed":0.25})"));
    EXPECT_EQ(motion.linearSpeedX, 0);
    EXPECT_EQ(motion.linearSpeedY, 0);
    EXPECT_EQ(motion.angularSpeed, 0.25f);
    EXPECT_EQ(motionRequestFromJson(parse(R"({"linearSpeed":{"x":1,"y":-1}})")).linearSpeedY, -1.0f);

    EXPECT_EQ(auxLocalizationStatusFromJson(parse(R"({"secondsSinceLastReport":42})")).secondsSinceLastReport, 42);
    // A JSON true is accepted where an integer is expected and becomes 1.
    EXPECT_EQ(auxLocalizationStatusFromJson(parse(R"({"secondsSinceLastReport":true})")).secondsSinceLastReport, 1);

    EXPECT_TRUE(networkStatusFromJson(parse("{}")).status.empty());
    // The number 1 is stored as the text "1", because the status values are compared as strings.
    // With no networkstatus member the map is simply empty.
    EXPECT_EQ(networkStatusFromJson(parse(R"({"networkstatus":{"ip":1}})")).status.at("ip"), "1");

    // An empty payload is valid as long as the member is there; leaving it out throws, see "user
    // object no payload" below.
    const auto user = responseUserDefinedObjectFromJson(parse(R"({"payload":"","result":2})"));
    EXPECT_TRUE(user.payload.empty());
    EXPECT_EQ(user.result, 2);

    EXPECT_EQ(impactSensorValueFromJson(parse(R"({"time":3,"value":true})")).value, 1.0f);
    const auto tmx = tmxVersionInfoFromJson(parse("{}"));
    EXPECT_EQ(tmx.timestamp, 0u);
    EXPECT_EQ(tmx.tmx_version, "");
    // 4294967296 is 2^32, one more than 32 bits can hold, so a timestamp cut to 32 bits would come
    // out as 0.
    EXPECT_EQ(tmxVersionInfoFromJson(parse(R"({"timestamp":4294967296})")).timestamp, 4294967296ull);

    const auto events = auxiliaryEventInfosFromJson(parse(R"([{"type":1},{"type":2,"data":[1]}])"));
    ASSERT_EQ(events.size(), 2u);
    // An event without data keeps a null value, so a caller can tell it from one that carries an
    // array.
    EXPECT_TRUE(events[0].data.isNull());
    EXPECT_EQ(events[1].data.size(), 1u);
}

// The "optional" member decides presence. False, or a 0 that converts to false, gives an empty
// result even when other members are filled in; true or no such member gives a record, with absent
// numbers read as 0. A null value is empty as well.
TEST(ResultParsers, OptionalRule)
{
    struct Case {
        const char* json;
        bool present;
        // Compared only when the record is present; the 0 in the other rows is a filler.
        double x;
    };
    const Case cases[] = {
        {R"({"optional":false})", false, 0},
        {R"({"optional":false,"x":5})", false, 0},
        {"null", false, 0}, // a device without the value
        {R"({"optional":true})", true, 0},
        {R"({"x":2,"optional":true})", true, 2},
        {R"({"x":3})", true, 3},
        {R"({"optional":0})", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto pose = optionalPoseFromJson(parse(c.json));
        // ASSERT ends the test at the first wrong presence, so the rows after it are not run.
        ASSERT_EQ(bool(pose), c.present);
        if (pose) {
            EXPECT_EQ(pose->x, c.x);
        }
        // The same texts go through the other optional parsers, but only presence is compared,
        // since x has a meaning just for the pose.
        EXPECT_EQ(bool(optionalImuFromJson(parse(c.json))), c.present);
        EXPECT_EQ(bool(optionalVisualTagPoseFromJson(parse(c.json))), c.present);
        EXPECT_EQ(bool(optionalRobotFloorStatusFromJson(parse(c.json))), c.present);
    }
    // The text "no" cannot be converted to a bool, so it throws and is not taken as false. An
    // array throws too, although null is accepted.
    EXPECT_EQ(thrownBy([] { optionalPoseFromJson(parse(R"({"optional":"no"})")); }), "json");
    EXPECT_EQ(thrownBy([] { optionalPoseFromJson(parse("[1]")); }), "json");
    // There is no "optional" member here, so the record must be present.
    const auto floor = optionalRobotFloorStatusFromJson(parse(R"({"building":"B","elevatorIdRobotIn":"E"})"));
    ASSERT_TRUE(floor);
    EXPECT_TRUE(floor->elevatorIdRobotIn == std::string("E"));
}

// One bad element must make the whole call throw, so a caller gets no partly filled list.
TEST(ResultParsers, MalformedInputFailsWholly)
{
    using Parse = std::function<void(const Json::Value&)>;
    // The parsers return different types, so each is wrapped in a lambda that drops its result;
    // that lets a single function type hold them all.
    struct Case {
        const char* name;
        Parse parse;
        const char* json;
        // The label expected from thrownBy. It differs by the kind of failure, so changing which
        // exception a parser throws breaks a row even if the input is still refused.
        const char* thrown;
    };
    // In "weighted element" the fault sits in the second element, which catches a parser that
    // would return the first and stop. The last two rows bound the timestamp: -1 is below the
    // unsigned range and 18446744073709551616 is 2^64, one above the largest 64-bit value, and the
    // two fail with different labels.
    const Case cases[] = {
        {"weighted object", [](const Json::Value& v) { weightedPosesFromJson(v); }, R"({"a":1})", "json"},
        {"weighted element", [](const Json::Value& v) { weightedPosesFromJson(v); }, R"([{},{"weight":"x"}])", "json"},
        {"shelf element", [](const Json::Value& v) { shelfSizesFromJson(v); }, R"([{"shelf_columnar_width":[]}])", "json"},
        {"mask element", [](const Json::Value& v) { disabledSensorMaskDataListFromJson(v); }, R"([{"isAlways":"x"}])", "json"},
        {"paths element", [](const Json::Value& v) { pathsFromJson(v); }, R"([{"path_points":[[1]]}])",
            "invalid_argument:value"},
        {"regions element", [](const Json::Value& v) { regionsFromJson(v); }, R"([{"points":[]}])", "invalid_argument:value"},
        {"sensors element", [](const Json::Value& v) { impactSensorInfosFromJson(v); }, R"([{"id":"1"}])", "json"},
        {"areas element", [](const Json::Value& v) { rectangleAreasFromJson(v); }, R"([{"usage":1}])", "invalid_argument:value"},
        {"audit element", [](const Json::Value& v) { operationAuditLogsFromJson(v); }, R"([{"timestamp":"x"}])",
            "bad_lexical_cast"},
        {"poses object", [](const Json::Value& v) { posesFromJson(v); }, R"({"a":{}})", "json"},
        {"strings element", [](const Json::Value& v) { stringsFromJson(v); }, R"([{}])", "json"},
        {"entries element", [](const Json::Value& v) { poseEntriesFromJson(v); }, R"([{"tags":[[1]]}])", "json"},
        {"brief element", [](const Json::Value& v) { sensorBriefInfosFromJson(v); }, R"([{"isEnabled":"x"}])", "json"},
        {"events element", [](const Json::Value& v) { auxiliaryEventInfosFromJson(v); }, R"([{"type":[]}])", "json"},
        {"sensor value time", [](const Json::Value& v) { impactSensorValueFromJson(v); }, R"({"time":-1})", "json"},
        {"user object no payload", [](const Json::Value& v) { responseUserDefinedObjectFromJson(v); }, R"({"result":2})",
            "invalid_argument:value"},
        {"network status number", [](const Json::Value& v) { networkStatusFromJson(v); }, R"({"networkstatus":3})", "json"},
        {"relation number", [](const Json::Value& v) { positionalRelationToElevatorFromJson(v); }, "1",
            "invalid_argument:value"},
        {"motion linear number", [](const Json::Value& v) { motionRequestFromJson(v); }, R"({"linearSpeed":3})", "json"},
        {"aux status text", [](const Json::Value& v) { auxLocalizationStatusFromJson(v); }, R"({"source":"a"})", "json"},
        {"jack stage negative", [](const Json::Value& v) { jackStausFromJson(v); }, R"({"stage":-1})", "json"},
        {"resource array", [](const Json::Value& v) { systemResourceInfoFromJson(v); }, "[]", "json"},
        {"tmx stamp negative", [](const Json::Value& v) { tmxVersionInfoFromJson(v); }, R"({"timestamp":-1})", "json"},
        {"tmx stamp 2^64", [](const Json::Value& v) { tmxVersionInfoFromJson(v); }, R"({"timestamp":18446744073709551616})",
            "invalid_argument:value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed outside the lambda, so an exception from reading the text itself cannot pass for
        // one thrown by the parser under test.
        const Json::Value v = parse(c.json);
        EXPECT_EQ(thrownBy([&] { c.parse(v); }), c.thrown);
    }
}

/*
 * Checks the JSON encoders and decoders of the core types against tables of literal JSON. Encoder
 * rows go through expectGolden, which compares compact text. Decoder rows are parsed first and
 * then compared member by member, or by the kind of exception that thrownBy names. Several tests
 * also feed an encoder's output back to its decoder, to show what survives a round trip. The cases
 * share no state, so rows can be added or reordered freely.
 */
#include "CodecTestSupport.h"

#include "norg/codec/ArgumentJson.h"
#include "norg/codec/CoreTypesJson.h"

#include <cmath>
#include <functional>

using namespace norg::system::serialization::json;
using namespace norg::core;
using codec_test::compact;
using codec_test::parse;
using codec_test::thrownBy;

namespace {

// The encoder call is stored, not its result, so that it runs inside expectGolden, where a throw
// is reported under the case's name.
struct Golden {
    const char* name;
    std::function<Json::Value()> encode;
    const char* json; // compared after parsing, so reals compare by value
};

// Expected and actual values both pass through compact, so spacing and member order in the
// literals do not matter: JsonCpp keeps object members sorted by key. A throwing encoder ends this
// helper at the ASSERT, and the rows after it are not run.
void expectGolden(const std::vector<Golden>& cases)
{
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value actual;
        ASSERT_NO_THROW(actual = c.encode());
        EXPECT_EQ(compact(actual), compact(parse(c.json)));
    }
}

} // namespace

// One table covers the encoders, with empty, unset and extreme inputs next to the ordinary ones.
// The 64-bit integers are expected as JSON strings and the 32-bit ones as numbers, so a change
// from one to the other fails here.
TEST(CoreTypesJson, EncodersWriteTheDeviceForms)
{
    using norg::features::SweepMotionOptions;
    using norg::features::motion_planner::RotateActionOptions;
    using norg::features::system_resource::PrivateConfigType;
    using norg::features::system_resource::TarnwellPrivateConfig;
    // The initialisers run x, y, z, yaw, pitch, roll. The six values differ, so two swapped
    // members would show in the text.
    const Pose pose{1, 2, 3, 0.5, 0.25, -1};
    LightControlData light;
    light.channel = 1;
    light.controlPart = 0;
    light.mode = 3;
    light.color = {255, 0, 7};
    light.brightMs = 65535;
    light.offMs = 10;
    // Channel 2, control part 9 and mode 4 have no text of their own and must come out as
    // "Unknown" instead of failing. The members left unset show that the colours and times default
    // to zero.
    LightControlData unknownLight;
    unknownLight.channel = 2;
    unknownLight.controlPart = 9;
    unknownLight.mode = 4;
    RotateActionOptions rotate;
    rotate.if_rotate_circumcircle_collide = true;
    // Differs from rotate only in the time-out, so the two rows together show that an unset
    // time-out is left out of the object, while a set one is written even when negative.
    RotateActionOptions rotateTimed = rotate;
    rotateTimed.timeout_in_ms = -5;
    SweepMotionOptions sweep;
    SweepMotionOptions sweepSet;
    // 4294967295 is the largest 32-bit value and must appear as a positive number, not as -1.
    sweepSet.region_ids = {1, 4294967295u};
    sweepSet.spacing = 0.5f;
    Json::Value config(Json::arrayValue);
    config.append("a");
    TarnwellPrivateConfig priv{PrivateConfigType(3), "cfg", config};

    // The rounded pairs fix how halves go at two decimals: 0.125 becomes 0.13 and -0.005 becomes
    // 0.0, so halves go up, not away from zero, which would give -0.01. The z of 9 is dropped in
    // that form. Empty lists are written as [], but empty metadata as null.
    expectGolden({
        {"uint64 zero", [] { return uint64ToJson(0); }, R"("0")"},
        {"uint64 max", [] { return uint64ToJson(UINT64_MAX); }, R"("18446744073709551615")"},
        {"int64 negative", [] { return int64ToJson(-5); }, R"("-5")"},
        {"int64 min", [] { return int64ToJson(INT64_MIN); }, R"("-9223372036854775808")"},
        {"pose", [&] { return poseToJson(pose); }, R"({"x":1.0,"y":2.0,"z":3.0,"yaw":0.5,"pitch":0.25,"roll":-1.0})"},
        {"optional pose empty", [] { return optionalPoseToJson(boost::none); }, R"({"optional":false})"},
        {"optional pose set", [&] { return optionalPoseToJson(pose); },
            R"({"x":1.0,"y":2.0,"z":3.0,"yaw":0.5,"pitch":0.25,"roll":-1.0,"optional":true})"},
        {"location writes z 0", [] { return locationToJson({1, 2, 0}); }, R"({"x":1.0,"y":2.0,"z":0.0})"},
        {"locations rounded pairs", [] { return locationsToJson({{1.234, 5.678, 9}, {-0.005, 0.125, 0}}); },
            R"([[1.23,5.68],[0.0,0.13]])"},
        {"locations empty", [] { return locationsToJson({}); }, "[]"},
        {"optional location empty", [] { return optionalLocationToJson(boost::none); }, R"({"optional":false})"},
        {"optional location set", [] { return optionalLocationToJson(Location{1, 2, 0}); },
            R"({"x":1.0,"y":2.0,"z":0.0,"optional":true})"},
        {"rectangle", [] { return rectangleFToJson(RectangleF(1, 2, 3, 4.5f)); },
            R"({"x":1.0,"y":2.0,"width":3.0,"height":4.5})"},
        {"rectangles empty", [] { return rectangleFsToJson({}); }, "[]"},
        {"rectangles", [] { return rectangleFsToJson({RectangleF(0, 0, 1, 1)}); },
            R"([{"x":0.0,"y":0.0,"width":1.0,"height":1.0}])"},
        {"oriented rectangle has no box", [] { return orientedRectangleFToJson(OrientedRectangleF(0, 0, 2, 0, 1)); },
            R"({"sx":0.0,"sy":0.0,"ex":2.0,"ey":0.0,"halfwidth":1.0})"},
        {"vector2f", [] { return vector2fToJson(Eigen::Vector2f(0.5f, -2)); }, R"({"x":0.5,"y":-2.0})"},
        {"sensor type", [] { return coreSensorTypeToJson(CoreSensorType::TofCliff); }, R"("tof_cliff")"},
        {"sensor type unknown", [] { return coreSensorTypeToJson(CoreSensorType(7)); }, R"("unknown")"},
        {"sensor types", [] { return coreSensorTypesToJson({CoreSensorType::Bumper, CoreSensorType(-1)}); },
            R"(["bumper","unknown"])"},
        {"sensor types empty", [] { return coreSensorTypesToJson({}); }, "[]"},
        {"light control", [&] { return lightControlDataToJson(light); },
            R"({"channel":"Two","controlPart":"Left","mode":"HorseLamp","color":{"red":255,"green":0,"blue":7},
                "brightnessEndColor":{"red":0,"green":0,"blue":0},"brightMs":65535,"offMs":10})"},
        {"light control unknown texts", [&] { return lightControlDataToJson(unknownLight); },
            R"({"channel":"Unknown","controlPart":"Unknown","mode":"Unknown","color":{"red":0,"green":0,"blue":0},
                "brightnessEndColor":{"red":0,"green":0,"blue":0},"brightMs":0,"offMs":0})"},
        {"metadata empty is null", [] { return metadataToJson({}); }, "null"},
        {"metadata", [] { return metadataToJson({{"a", "5"}, {"b", ""}}); }, R"({"a":"5","b":""})"},
        {"strings empty", [] { return stringsToJson({}); }, "[]"},
        {"strings", [] { return stringsToJson({"x", ""}); }, R"(["x",""])"},
        {"frame range", [] { return frameRangeToJson({-1, INT64_MAX}); },
            R"({"first":"-1","last":"9223372036854775807"})"},
        {"rotate without time-out", [&] { return rotateActionOptionsToJson(rotate); },
            R"({"if_rotate_circumcircle_collide":true,"wait_after_can_rotate":false})"},
        {"rotate with time-out", [&] { return rotateActionOptionsToJson(rotateTimed); },
            R"({"timeout_in_ms":-5,"if_rotate_circumcircle_collide":true,"wait_after_can_rotate":false})"},
        {"private config", [&] { return privateConfigToJson(priv); }, R"({"type":3,"id":"cfg","config":["a"]})"},
        {"int vector", [] { return intVectorToJson({-1, 0, 7}); }, "[-1,0,7]"},
        {"int vector empty", [] { return intVectorToJson({}); }, "[]"},
        {"sweep empty", [&] { return sweepMotionOptionsToJson(sweep); }, R"({"region_ids":[]})"},
        {"sweep set", [&] { return sweepMotionOptionsToJson(sweepSet); },
            R"({"region_ids":[1,4294967295],"spacing":0.5})"},
        {"region ids", [] { return regionIdsToJson({0, 5, 0xFFFFFFFFu}); }, "[0,5,4294967295]"},
        {"region ids empty", [] { return regionIdsToJson({}); }, "[]"},
        {"pellcore", [] { return pellcoreShutdownParamToJson({4294967295u, 2, true}); },
            R"({"restartTimeIntervalMinute":4294967295,"shutdownTimeIntervalMinute":2,
                "resetShutdownRestartTimeInterval":true})"},
        {"pose observation 2^63", [] { return poseObservationToJson({1ull << 63, Pose{}}); },
            R"({"pose":{"x":0.0,"y":0.0,"z":0.0,"yaw":0.0,"pitch":0.0,"roll":0.0},"timestamp":"9223372036854775808"})"},
        {"key frame observation", [] { return keyFramePoseObservationToJson({UINT64_MAX, 0, Pose{1}}); },
            R"({"pose":{"x":1.0,"y":0.0,"z":0.0,"yaw":0.0,"pitch":0.0,"roll":0.0},"id":"18446744073709551615","timestamp":"0"})"},
        {"optional frame range empty", [] { return optionalFrameRangeToJson(boost::none); }, R"({"optional":false})"},
        {"optional frame range set", [] { return optionalFrameRangeToJson(FrameRange{-2, 3}); },
            R"({"first":"-2","last":"3","optional":true})"},
    });
}

// The limit is pinned from both sides: the encoder table accepts 4294967295, and the values here
// lie above it. The first list puts the bad id behind a good one, so checking the first element
// alone would not be enough.
TEST(CoreTypesJson, RegionIdAbove32BitsIsRefusedNotTruncated)
{
    // Its low 32 bits would name another region.
    EXPECT_EQ(thrownBy([] { regionIdsToJson({1, (1ull << 32) + 5}); }), "invalid_argument:value");
    // 4294967296 is the first value that no longer fits; cut to 32 bits it would turn into region
    // 0.
    EXPECT_EQ(thrownBy([] { regionIdsToJson({0x100000000ull}); }), "invalid_argument:value");
}

// Numbers travel as strings here, so a JSON number, boolean or array is a type error ("json"),
// while a string with the wrong content is a "bad_lexical_cast". Null counts as 0 and does not
// throw.
TEST(CoreTypesJson, Uint64FromJsonTable)
{
    struct Case {
        const char* json;
        std::uint64_t value;
        const char* thrown;
    };
    // A minus sign wraps modulo 2^64, so "-1" is accepted and gives 18446744073709551615. One more
    // than that maximum, 18446744073709551616, is refused and does not wrap to 0. Blanks, hex
    // prefixes and digit grouping are refused too.
    const Case cases[] = {
        {R"("0")", 0, ""},
        {R"("+7")", 7, ""},
        {R"("-1")", UINT64_MAX, ""},
        {R"("18446744073709551615")", UINT64_MAX, ""},
        {R"("9223372036854775808")", 1ull << 63, ""},
        {"null", 0, ""},
        {R"("")", 0, "bad_lexical_cast"},
        {R"("-")", 0, "bad_lexical_cast"},
        {R"("+-1")", 0, "bad_lexical_cast"},
        {R"("1 2")", 0, "bad_lexical_cast"},
        {R"(" 1")", 0, "bad_lexical_cast"},
        {R"("0x10")", 0, "bad_lexical_cast"},
        {R"("1,000")", 0, "bad_lexical_cast"},
        {R"("18446744073709551616")", 0, "bad_lexical_cast"},
        {R"("99999999999999999999")", 0, "bad_lexical_cast"},
        {"5", 0, "json"},
        {"true", 0, "json"},
        {"[]", 0, "json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::uint64_t got = 0;
        EXPECT_EQ(thrownBy([&] { got = uint64FromJson(parse(c.json)); }), c.thrown);
        // An empty thrown text marks a row that must succeed; only then does the value column mean
        // anything.
        if (!*c.thrown) {
            EXPECT_EQ(got, c.value);
        }
    }
    // Text up to the first NUL.
    EXPECT_EQ(uint64FromJson(Json::Value(std::string("12\0" "34", 5))), 12u);
}

// A list of locations can hold objects or number pairs. Members missing from an object become 0, a
// third number in a pair is ignored ([3,4,5] gives z 0), and a value that is not an array gives an
// empty list without throwing.
TEST(CoreTypesJson, LocationsFromBothForms)
{
    struct Case {
        const char* name;
        const char* json;
        std::vector<Location> expected;
    };
    const Case cases[] = {
        {"objects keep z", R"([{"x":1,"y":2,"z":3},{"x":-1}])", {{1, 2, 3}, {-1, 0, 0}}},
        {"pairs get z 0", "[[1.5,2],[3,4,5]]", {{1.5, 2, 0}, {3, 4, 0}}},
        {"null", "null", {}},
        {"object", R"({"x":1})", {}},
        {"empty", "[]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Location> got = locationsFromJson(parse(c.json));
        // Has to be an ASSERT: the loop below indexes both vectors by the size of one.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.expected[i].x);
            EXPECT_EQ(got[i].y, c.expected[i].y);
            EXPECT_EQ(got[i].z, c.expected[i].z);
        }
    }
    // Round trip through the two-decimal pair form.
    const std::vector<Location> back = locationsFromJson(locationsToJson({{1.234, 5.678, 9}}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_DOUBLE_EQ(back[0].x, 1.23);
    EXPECT_DOUBLE_EQ(back[0].y, 5.68);
    EXPECT_EQ(back[0].z, 0);
}

// A rectangle is read either from x, y, width, height or from its min and max corners, where the
// size is a difference: min_x 1 and max_x 4 give width 3, min_y 2 and max_y 6 give height 4.
TEST(CoreTypesJson, RectanglesByBothKeySets)
{
    struct Case {
        const char* json;
        float x, y, w, h;
    };
    // With both key sets present, x decides and min_x 9 is ignored. A null x counts as absent, so
    // the third row falls back to the corners and gets width 1 - (-1) = 2.
    const Case cases[] = {
        {R"({"min_x":1,"min_y":2,"max_x":4,"max_y":6})", 1, 2, 3, 4},
        {R"({"x":0,"y":1,"width":2,"height":3,"min_x":9})", 0, 1, 2, 3},
        {R"({"x":null,"min_x":-1,"max_x":1})", -1, 0, 2, 0},
        {"{}", 0, 0, 0, 0},
        {"null", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const RectangleF r = rectangleFFromJson(parse(c.json));
        EXPECT_EQ(r, RectangleF(c.x, c.y, c.w, c.h));
    }
    // Each element picks its key set on its own, so one list may mix both.
    EXPECT_EQ(rectangleFsFromJson(parse(R"([{"min_x":1,"max_x":2},{"x":5}])")),
        (std::vector<RectangleF>{RectangleF(1, 0, 1, 0), RectangleF(5, 0, 0, 0)}));
    // A lone object is not treated as a list of one.
    EXPECT_TRUE(rectangleFsFromJson(parse(R"({"x":1})")).empty());
    const RectangleF r(1.5f, -2, 3, 4);
    EXPECT_EQ(rectangleFFromJson(rectangleFToJson(r)), r);
}

// An oriented rectangle is a segment with a half width. For the segment (0,0) to (2,0) with half
// width 1, the box spans x 0 to 2 and y -1 to 1, which is x 0, y -1, width 2, height 2.
TEST(CoreTypesJson, OrientedRectanglesByBothKeySetsRecomputeTheBox)
{
    struct Case {
        const char* json;
        float x, y, w, h;
    };
    // The nested start and end keys win over the flat ones, so sx 7 has no effect in the second
    // row. A segment of zero length has no direction; its half width is laid along y, so (3,3)
    // with 2 gives y 1 to 5 and width 0.
    const Case cases[] = {
        {R"({"sx":0,"sy":0,"ex":2,"ey":0,"halfwidth":1})", 0, -1, 2, 2},
        {R"({"start":{"x":0,"y":0},"end":{"x":2,"y":0},"half_width":1,"sx":7})", 0, -1, 2, 2},
        {R"({"start":{"x":0,"y":0},"ex":2,"halfwidth":1})", 0, -1, 2, 2}, // "end" missing: flat keys
        {R"({"sx":3,"sy":3,"ex":3,"ey":3,"halfwidth":2})", 3, 1, 0, 4},  // zero length: vertical bar
        {"{}", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const OrientedRectangleF r = orientedRectangleFFromJson(parse(c.json));
        EXPECT_NEAR(r.boundingBox.x, c.x, 1e-6);
        EXPECT_NEAR(r.boundingBox.y, c.y, 1e-6);
        EXPECT_NEAR(r.boundingBox.width, c.w, 1e-6);
        EXPECT_NEAR(r.boundingBox.height, c.h, 1e-6);
    }
    // The written form carries no box, so the decoder has only the end points and the half width
    // to work from. The slanted segment involves both axes.
    const OrientedRectangleF o(1, 2, 3, 4, 0.5f);
    EXPECT_EQ(orientedRectangleFFromJson(orientedRectangleFToJson(o)), o);
}

// The angles come from the quaternion unless the message has its own euler_angle member. The
// result is stored as roll, pitch, yaw, in radians.
TEST(CoreTypesJson, ImuAnglesFromQuaternionOrEulerMember)
{
    const double halfPi = 1.5707963267948966;
    struct Case {
        const char* name;
        const char* json;
        float roll, pitch, yaw;
    };
    // The quaternion {z 2, w 2} has to be scaled to unit length first: then 2wz is 1 and 1 - 2z²
    // is 0, a yaw of 90 degrees. Unscaled, the same terms are 8 and -7, about 131 degrees. An
    // all-zero quaternion cannot be scaled and must give zeros, since a NaN would fail
    // EXPECT_NEAR. In the last row the quaternion alone would give yaw 90 degrees, yet -1 is
    // expected.
    const Case cases[] = {
        {"w only", R"({"quaternion":{"w":1}})", 0, 0, 0},
        {"all zero", R"({"quaternion":{"x":0,"y":0,"z":0,"w":0}})", 0, 0, 0},
        {"no quaternion", "{}", 0, 0, 0},
        {"yaw 90 unnormalised", R"({"quaternion":{"z":2,"w":2}})", 0, 0, float(halfPi)},
        {"pitch saturates up", R"({"quaternion":{"y":1,"w":1}})", 0, float(halfPi), 0},
        {"pitch saturates down", R"({"quaternion":{"y":-1,"w":1}})", 0, float(-halfPi), 0},
        {"euler member wins", R"({"quaternion":{"z":1,"w":1},"euler_angle":{"x":0.5,"y":0.25,"z":-1}})", 0.5f, 0.25f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Imu imu = imuFromJson(parse(c.json));
        EXPECT_NEAR(imu.eulerAngle[0], c.roll, 1e-6);
        EXPECT_NEAR(imu.eulerAngle[1], c.pitch, 1e-6);
        EXPECT_NEAR(imu.eulerAngle[2], c.yaw, 1e-6);
    }
    // The quaternion is kept as x, y, z, w just as sent, not scaled to unit length, with 0 for the
    // members left out. The time stamp is the largest 32-bit value.
    const Imu full = imuFromJson(parse(R"({"timestamp":4294967295,"availibilityBitMap":3,
        "quaternion":{"x":0.5,"w":0.25},"acc":{"x":1,"y":2,"z":3},"raw_compass":{"z":-4}})"));
    EXPECT_EQ(full.timestamp, 4294967295u);
    EXPECT_EQ(full.availibilityBitMap, 3u);
    EXPECT_EQ(full.quaternion, (std::array<double, 4>{0.5, 0, 0, 0.25}));
    EXPECT_EQ(full.acc, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(full.rawCompass, (std::array<float, 3>{0, 0, -4}));

    const IMURawADCData adc = imuRawADCDataFromJson(parse(R"({"acc_x":-1,"comp_z":7,"timestamp":9})"));
    EXPECT_EQ(adc.acc_x, -1);
    EXPECT_EQ(adc.comp_z, 7);
    EXPECT_EQ(adc.timestamp, 9u);
    const IMURawStandardUnitData su = imuRawStandardUnitDataFromJson(parse(R"({"gyro_y":0.5,"timestamp":1})"));
    EXPECT_EQ(su.gyro_y, 0.5f);
    EXPECT_EQ(su.timestamp, 1u);
    // This record spells its key time_stamp, unlike the timestamp of the records above.
    const ImuTreshTestData th = imuTreshTestDataFromJson(parse(R"({"thresh":4,"sum_yaw":-0.5,"time_stamp":6})"));
    EXPECT_EQ(th.thresh, 4u);
    EXPECT_EQ(th.sum_yaw, -0.5f);
    EXPECT_EQ(th.time_stamp, 6u);
}

// Sensor types read leniently: an unknown name, or a value that is not a string, gives -1 and no
// exception. The number 2 is therefore not taken as a sensor code.
TEST(CoreTypesJson, SensorTypeTextsAndMetadata)
{
    struct SensorCase {
        const char* json;
        int value;
    };
    const SensorCase sensors[] = {
        {R"("bumper")", 0}, {R"("tof_cliff")", 6}, {R"("unknown")", -1}, {R"("Sonar")", -1},
        {"2", -1}, {"null", -1}, {"[]", -1},
    };
    for (const SensorCase& c : sensors)
        EXPECT_EQ(int(coreSensorTypeFromJson(parse(c.json))), c.value) << c.json;

    // The encoder writes empty metadata as null, so null has to read back as empty.
    EXPECT_TRUE(metadataFromJson(Json::nullValue).empty());
    // Scalars turn into their text and null into an empty string; nested values are refused, as
    // the malformed-input table shows.
    EXPECT_EQ(metadataFromJson(parse(R"({"a":5,"b":true,"c":"x","d":null})")),
        (Metadata{{"a", "5"}, {"b", "true"}, {"c", "x"}, {"d", ""}}));
    const Metadata m{{"k", "v"}, {"", "empty key"}};
    EXPECT_EQ(metadataFromJson(metadataToJson(m)), m);

    struct UIntCase {
        const char* text;
        bool ok;
        std::uint32_t value;
    };
    // The stored text is itself parsed as JSON, so blanks around 3 are fine, but a quoted "2" is a
    // string and fails. 4294967296 is one past the 32-bit range. The long run of open brackets
    // must also end in false, not in an exception.
    const UIntCase uints[] = {
        {"2", true, 2}, {"4294967295", true, 4294967295u}, {" 3 ", true, 3}, {"-1", false, 0},
        {"x", false, 0}, {"\"2\"", false, 0}, {"", false, 0}, {"4294967296", false, 0}, {"[1]", false, 0},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
            false, 0},
    };
    for (const UIntCase& c : uints) {
        SCOPED_TRACE(c.text);
        // 77 is no row's value, so finding it afterwards shows that a failed read leaves the
        // output untouched. Callers can preset a default on that basis.
        std::uint32_t out = 77;
        EXPECT_EQ(getMetadataJsonUInt({{"k", c.text}}, "k", out), c.ok);
        EXPECT_EQ(out, c.ok ? c.value : 77u);
    }
    std::uint32_t out = 77;
    EXPECT_FALSE(getMetadataJsonUInt({{"other", "1"}}, "k", out));
    EXPECT_EQ(out, 77u);

    Metadata md{{"k", "old"}};
    // Setting replaces the old entry under k and adds n. The stored form is plain decimal text,
    // which getMetadataJsonUInt reads back.
    setMetadataJsonUInt(md, "k", 4294967295u);
    setMetadataJsonUInt(md, "n", 0);
    EXPECT_EQ(md, (Metadata{{"k", "4294967295"}, {"n", "0"}}));
}

// Callers can tell two kinds of failure apart: "json" when a value has the wrong JSON type or
// range, and "invalid_argument:value" when a location pair is too short or no pair at all, or when
// a blob is not a string.
TEST(CoreTypesJson, MalformedInputThrowsTheDocumentedKind)
{
    struct Case {
        const char* name;
        std::function<void(const Json::Value&)> decode;
        const char* json;
        const char* thrown;
    };
    // A list of locations cannot change form midway: an object after a pair and a pair after an
    // object both throw. 2147483648 is one above the largest int, so it must be refused and not
    // wrap to a negative reading.
    const Case cases[] = {
        {"pose from array", [](const Json::Value& v) { poseFromJson(v); }, "[1]", "json"},
        {"pose text member", [](const Json::Value& v) { poseFromJson(v); }, R"({"x":"1"})", "json"},
        {"location pair too short", [](const Json::Value& v) { locationsFromJson(v); }, "[[1,2],[3]]", "invalid_argument:value"},
        {"location pair scalar", [](const Json::Value& v) { locationsFromJson(v); }, "[[1,2],7]", "invalid_argument:value"},
        {"location pair then object", [](const Json::Value& v) { locationsFromJson(v); }, R"([[1,2],{"x":1}])", "json"},
        {"location objects then pair", [](const Json::Value& v) { locationsFromJson(v); }, R"([{"x":1},[1,2]])", "json"},
        {"location pair text", [](const Json::Value& v) { locationsFromJson(v); }, R"([["a","b"]])", "json"},
        {"rectangle from number", [](const Json::Value& v) { rectangleFFromJson(v); }, "5", "json"},
        {"rectangle text", [](const Json::Value& v) { rectangleFFromJson(v); }, R"({"min_x":"a"})", "json"},
        {"rectangles element", [](const Json::Value& v) { rectangleFsFromJson(v); }, "[{},3]", "json"},
        {"oriented from text", [](const Json::Value& v) { orientedRectangleFFromJson(v); }, R"("s")", "json"},
        {"oriented start array", [](const Json::Value& v) { orientedRectangleFFromJson(v); },
            R"({"start":[1],"end":{}})", "json"},
        {"vectors element", [](const Json::Value& v) { vector2fsFromJson(v); }, "[[1]]", "json"},
        {"imu negative stamp", [](const Json::Value& v) { imuFromJson(v); }, R"({"timestamp":-1})", "json"},
        {"imu quaternion array", [](const Json::Value& v) { imuFromJson(v); }, R"({"quaternion":[1]})", "json"},
        {"imu acc number", [](const Json::Value& v) { imuFromJson(v); }, R"({"acc":1})", "json"},
        {"adc over int", [](const Json::Value& v) { imuRawADCDataFromJson(v); }, R"({"acc_x":2147483648})", "json"},
        {"standard unit text", [](const Json::Value& v) { imuRawStandardUnitDataFromJson(v); }, R"({"acc_x":"1"})", "json"},
        {"thresh negative", [](const Json::Value& v) { imuTreshTestDataFromJson(v); }, R"({"thresh":-2})", "json"},
        {"metadata from array", [](const Json::Value& v) { metadataFromJson(v); }, "[1]", "json"},
        {"metadata from number", [](const Json::Value& v) { metadataFromJson(v); }, "3", "json"},
        {"metadata nested member", [](const Json::Value& v) { metadataFromJson(v); }, R"({"a":{}})", "json"},
        {"string map array member", [](const Json::Value& v) { stringMapFromJson(v); }, R"({"a":[]})", "json"},
        {"blob number", [](const Json::Value& v) { decodeRleBase64(v); }, "5", "invalid_argument:value"},
        {"blob null", [](const Json::Value& v) { decodeRleBase64(v); }, "null", "invalid_argument:value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed outside thrownBy, so a typing error in the table shows up as a parse failure and
        // is not mistaken for the decoder's exception.
        const Json::Value v = parse(c.json);
        EXPECT_EQ(thrownBy([&] { c.decode(v); }), c.thrown);
    }
}

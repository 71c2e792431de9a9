/*
 * Pins down the codecs for the smaller records: motion options, lines, areas, regions, pose
 * entries, scans, status replies and cameras. The tests take four views of them: exact JSON from
 * the encoders, encode-then-decode comparisons, tables of decoder input with the values expected,
 * and a table of bad input with the exception expected. The helpers at the top build records with
 * extreme ids and time stamps, so that a loss of sign or of high bits shows in several tests. The
 * tests share no state and can run in any order.
 */
#include "CodecTestSupport.h"

#include "norg/codec/ArgumentJson.h"
#include "norg/codec/ArtifactJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/DepthCameraJson.h"
#include "norg/codec/DeviceStatusJson.h"
#include "norg/codec/ListJson.h"
#include "norg/codec/MotionJson.h"
#include "norg/codec/PoseEntryJson.h"
#include "norg/codec/ResultParsers.h"
#include "norg/core/util/Base64.h"

#include <boost/make_shared.hpp>

#include <cmath>
#include <functional>

using namespace norg::system::serialization::json;
using namespace norg::core;
using namespace norg::features::motion_planner;
using norg::features::Region;
using norg::features::artifact_provider::ArtifactUsage;
using norg::features::artifact_provider::RectangleArea;
using codec_test::compact;
using codec_test::parse;
using codec_test::expectGolden;
using codec_test::thrownBy;
namespace sr = norg::features::system_resource;
namespace dc = norg::message::depth_camera;

namespace {

// Without metadata a line travels packed, as 20 bytes holding four floats and a 32-bit id; with
// metadata it travels as a JSON object. The last argument therefore decides which form a test
// covers.
Line line(float sx, float sy, float ex, float ey, std::uint32_t id, Metadata md = {})
{
    Line l;
    l.start = Eigen::Vector2f(sx, sy);
    l.end = Eigen::Vector2f(ex, ey);
    l.id = id;
    l.metadata = std::move(md);
    return l;
}

// The id is the largest 32-bit value, which would show as -1 if it passed through a signed
// integer. The shape is a segment from (0, 0) to (2, 0) with half-width 1, so its bounding box is
// 2 wide and 2 high.
RectangleArea area(ArtifactUsage usage, Metadata md = {})
{
    RectangleArea a;
    a.id = 4294967295u;
    a.shape = OrientedRectangleF(0, 0, 2, 0, 1);
    a.usage = usage;
    a.metadata = std::move(md);
    return a;
}

std::vector<std::uint8_t> blobBytes(const Json::Value& v)
{
    return decodeRleBase64(v);
}

std::string base64Of(std::vector<std::uint8_t> bytes)
{
    return norg::system::util::base64Encode(bytes.data(), bytes.size());
}

// Both stamps need more than 32 bits: 1 << 40 is 1099511627776 and the end is the largest 64-bit
// value. A double could not hold the second one exactly, so these values also guard the use of
// text for stamps in the JSON.
sr::LaserScan scan(std::vector<sr::LaserPoint> points, boost::optional<Pose> pose)
{
    auto impl = boost::make_shared<sr::detail::LaserScanImpl>();
    impl->startTimestamp = 1ull << 40;
    impl->endTimestamp = UINT64_MAX;
    impl->points = std::move(points);
    impl->pose = pose;
    return sr::LaserScan(impl);
}

} // namespace

TEST(RecordCodecs, MotionOptionEncoders)
{
    MoveOptions none;
    MoveOptions full;
    full.mode = 2;
    // Sets the nine lowest bits, but the expected list has eight names, since bit 0x100 has none
    // and is dropped without an error.
    full.flags = MoveOptionFlag(0x1FF);
    full.speed_ratio = 0.5;
    full.fail_retry_count = 3;
    full.yaw = -1.0;
    full.acceptable_precision = 0.25;
    EnterElevatorActionOptions enter;
    enter.elevator_door_flag = ElevatorDoor::Rear;
    // A yaw of 0 is written as the text face_to_front_door, not as a number, and badYaw below
    // shows that -1 is refused.
    enter.elevator_stopping_yaw = 0;
    enter.use_conservative_mode = false;
    enter.flags = MoveOptionFlag(0x100 | 0x800 | 0x1000);
    LeaveElevatorActionOptions leave;
    leave.elevator_door_flag = ElevatorDoor::Rear;
    leave.arrive_door_timeout_in_ms = 7;
    RecoverLocalizationOptions recoverNone;
    RecoverLocalizationOptions recoverType;
    // 5 is outside the named movement types and is written as Unknown, while a door or go-home
    // flag without a name makes the encoder throw.
    recoverType.recover_movement_type = 5;
    RecoverLocalizationOptions recoverFull;
    recoverFull.max_recover_time = 9;
    recoverFull.recover_movement_type = 2;
    // The nested scan has the same form as the output of laserScanToJson: no points give an empty
    // blob text, and no pose leaves out x, y and yaw.
    recoverFull.observation = scan({}, boost::none);
    GoHomeOptions home;
    home.flag = 1;
    home.stop_distance_if_no_dock = 0.5f;
    // backward_docking is not set here but appears as false in the JSON, whereas
    // moveToTagOptionsToJson leaves its own backward_docking out by default.
    BackFromTagOptions back;
    back.backup_mode = 1;
    back.tag_type = -2;
    ModifyParamsMoveToActionOptions modify;
    modify.robot_size = 0.75;
    modify.align_distance = 0.5f;

    // The rows are exact about which members are left out. Default move options shrink to flags
    // and mode, and they stay nested as move_options in the leave-elevator, go-home and modify
    // rows; enter-elevator has its flags at the top level instead. The fractions are powers of two
    // or sums of them, so their decimal text is short and exact.
    expectGolden({
        {"flags 0", [] { return moveOptionFlagsToJson(MoveOptionFlag(0)); }, "[]"},
        {"flags 0x1FF", [] { return moveOptionFlagsToJson(MoveOptionFlag(0x1FF)); },
            R"(["appending","milestone","no_smooth","key_points","precise","with_yaw","return_unreachable_directly","key_points_with_oa"])"},
        {"flags high bits", [] { return moveOptionFlagsToJson(MoveOptionFlag(0xE00 | 0x100 | 0x7000)); },
            R"(["fail_retry_count","find_path_ignoring_dynamic_obstacles","with_directed_virtual_track"])"},
        {"move options empty", [&] { return moveOptionsToJson(none); }, R"({"flags":[],"mode":0})"},
        {"move options full", [&] { return moveOptionsToJson(full); },
            R"({"flags":["appending","milestone","no_smooth","key_points","precise","with_yaw","return_unreachable_directly","key_points_with_oa"],
                "mode":2,"speed_ratio":0.5,"fail_retry_count":3,"yaw":-1.0,"acceptable_precision":0.25})"},
        {"enter elevator", [&] { return enterElevatorActionOptionsToJson(enter); },
            R"({"use_conservative_mode":false,"elevator_door_flag":"rear_door","elevator_stopping_yaw":"face_to_front_door",
                "flags":["with_directed_virtual_track"]})"},
        {"leave elevator", [&] { return leaveElevatorActionOptionsToJson(leave); },
            R"({"arrive_door_timeout_in_ms":7,"elevator_door_flag":"rear_door","if_need_reach_milestone":false,
                "move_options":{"flags":[],"mode":0}})"},
        {"recover nothing set", [&] { return recoverLocalizationOptionsToJson(recoverNone); }, "null"},
        {"recover unknown type", [&] { return recoverLocalizationOptionsToJson(recoverType); },
            R"({"recover_movement_type":"Unknown"})"},
        {"recover full", [&] { return recoverLocalizationOptionsToJson(recoverFull); },
            R"({"max_recover_time":9,"recover_movement_type":"RotateOnly",
                "observation":{"laser_points":"","start_timestamp":"1099511627776","end_timestamp":"18446744073709551615"}})"},
        {"go home no dock", [&] { return goHomeOptionsToJson(home); },
            R"({"flag":"no_dock","move_options":{"flags":[],"mode":0},"stop_distance_if_no_dock":0.5})"},
        {"back from tag", [&] { return backFromTagOptionsToJson(back); },
            R"({"backup_mode":1,"tag_type":-2,"backward_docking":false})"},
        {"modify params", [&] { return modifyParamsMoveToActionOptionsToJson(modify); },
            R"({"move_options":{"flags":[],"mode":0},"robot_size":0.75,"align_distance":0.5})"},
    });

    // The casts make enum values that have no name. Encoding has to stop there, because the JSON
    // carries names and there would be nothing correct to send.
    EnterElevatorActionOptions badDoor;
    badDoor.elevator_door_flag = ElevatorDoor(2);
    EnterElevatorActionOptions badYaw;
    badYaw.elevator_stopping_yaw = -1;
    LeaveElevatorActionOptions badLeave;
    badLeave.elevator_door_flag = ElevatorDoor(5);
    GoHomeOptions badHome;
    badHome.flag = 2;
    EXPECT_EQ(thrownBy([&] { enterElevatorActionOptionsToJson(badDoor); }), "invalid_argument:value");
    EXPECT_EQ(thrownBy([&] { enterElevatorActionOptionsToJson(badYaw); }), "invalid_argument:value");
    EXPECT_EQ(thrownBy([&] { leaveElevatorActionOptionsToJson(badLeave); }), "invalid_argument:value");
    EXPECT_EQ(thrownBy([&] { goHomeOptionsToJson(badHome); }), "invalid_argument:value");
}

TEST(RecordCodecs, MoveToTagDecisionOrder)
{
    // The part that starts the expected object in each row. A row then lists just what its setter
    // changes in the defaults.
    const char* move = R"("move_options":{"flags":[],"mode":0})";
    struct Case {
        const char* name;
        std::function<void(MoveToTagOptions&)> set;
        std::string json;
    };
    // By default only move_options and tag_type are written. Other members appear once they differ
    // from their unset state, such as a list that is not empty, a pose that is set or a
    // turn_radian unequal to 0. A turn_radian of -0 compares equal to 0 and is therefore left out.
    const std::vector<Case> cases = {
        {"defaults", [](MoveToTagOptions&) {}, std::string("{") + move + R"(,"tag_type":0})"},
        {"tag ids", [](MoveToTagOptions& o) { o.tag_ids = {3, -4}; },
            std::string("{") + move + R"(,"tag_type":0,"tag_ids":[3,-4]})"},
        {"relative pose", [](MoveToTagOptions& o) { o.target_relative_pose = Pose{1}; },
            std::string("{") + move +
                R"(,"tag_type":0,"target_relative_pose":{"x":1.0,"y":0.0,"z":0.0,"yaw":0.0,"pitch":0.0,"roll":0.0}})"},
        {"backward docking true", [](MoveToTagOptions& o) { o.backward_docking = true; },
            std::string("{") + move + R"(,"tag_type":0,"backward_docking":true})"},
        {"turn radian -0 not written", [](MoveToTagOptions& o) { o.turn_radian = -0.0f; },
            std::string("{") + move + R"(,"tag_type":0})"},
        {"turn radian", [](MoveToTagOptions& o) { o.turn_radian = 0.5f; },
            std::string("{") + move + R"(,"tag_type":0,"turn_radian":0.5})"},
        {"reflect tags", [](MoveToTagOptions& o) { o.reflect_tag_num = 2; },
            std::string("{") + move + R"(,"tag_type":0,"reflect_tag_num":2})"},
        {"shelf list wins", [](MoveToTagOptions& o) {
             // A shelf list that is not empty takes precedence, so the three single sizes of 9
             // must not appear next to it.
             o.shelves_size = {ShelfSize{1, 2, 3}};
             o.shelves_columnar_diameter = 9;
             o.shelves_length = 9;
             o.shelves_width = 9;
         },
            std::string("{") + move +
                R"(,"tag_type":0,"shelves_size":[{"shelf_columnar_diameter":1.0,"shelf_columnar_length":2.0,"shelf_columnar_width":3.0}]})"},
        {"three shelf sizes", [](MoveToTagOptions& o) {
             o.shelves_columnar_diameter = 1;
             o.shelves_length = 2;
             o.shelves_width = 0.5f;
         },
            std::string("{") + move +
                R"(,"tag_type":0,"shelves_columnar_diameter":1.0,"shelves_length":2.0,"shelves_width":0.5})"},
        {"two of three shelf sizes", [](MoveToTagOptions& o) {
             // The width is still at its default, so the group counts as incomplete and the two
             // given sizes are dropped with it. The row before shows the three written together.
             o.shelves_columnar_diameter = 1;
             o.shelves_length = 2;
         },
            std::string("{") + move + R"(,"tag_type":0})"},
        {"dock members", [](MoveToTagOptions& o) {
             o.dock_allowance = 0.25f;
             o.dock_retry_count = 4;
             o.tag_type = 7;
         },
            std::string("{") + move + R"(,"tag_type":7,"dock_allowance":0.25,"dock_retry_count":4})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoveToTagOptions o;
        c.set(o);
        // The expected text goes through parse and compact too, so spacing and member order in the
        // table do not matter.
        EXPECT_EQ(compact(moveToTagOptionsToJson(o)), compact(parse(c.json)));
    }
    MoveToTagOptions nan;
    // NaN is unequal to 0, so it is not taken for an unset angle. Just the presence of the member
    // is checked, because JSON has no number for NaN.
    nan.turn_radian = std::nanf("");
    EXPECT_TRUE(moveToTagOptionsToJson(nan).isMember("turn_radian"));
}

TEST(RecordCodecs, ArtifactAndListEncoders)
{
    const Line plain1 = line(1, 2, 3, 4, 5);
    const Line plain2 = line(-1, 0.5f, 0, 0, 4294967295u);
    // The metadata forces the object form. Next to plain1 in one list it turns the result from a
    // single blob into an array that mixes packed strings and objects.
    const Line tagged = line(0, 0, 1, 1, 9, {{"k", "v"}});
    Region region;
    // The id field is wider than 32 bits. This is the largest id that fits the device's range, and
    // big below goes beyond it.
    region.id = 4294967295u;
    region.label = "hall";
    region.points = {Eigen::Vector2f(0, 0), Eigen::Vector2f(1, 0), Eigen::Vector2f(1, 1), Eigen::Vector2f(0, 1)};
    region.rad = 0.5f;
    region.type = -1;
    region.number = 3;
    PoseEntry entry;
    entry.name = "dock";
    entry.flags = 255;
    NeighborRobotInfo robot{"r1", Pose{}, 0.5f, 1.0f, UINT64_MAX, true};

    // For areas, the type member depends on the usage: a maintenance area gets 0, a schedule area
    // gets the number found in its rectangle_area_type metadata, and a forbidden area gets none.
    // Metadata text that is no number, such as abc, is kept as metadata but yields no type. Some
    // rows also show loss: a location path keeps two of the three values of a point, and a scan
    // pose keeps x, y and yaw, so its z of 9 is gone.
    expectGolden({
        {"usage", [] { return artifactUsageToJson(ArtifactUsage::SensorDisableArea); }, R"("sensor_disable_area")"},
        {"usage last", [] { return artifactUsageToJson(ArtifactUsage::StartupArea); }, R"("startup_area")"},
        {"lines empty", [] { return linesToJson({}); }, R"("")"},
        {"lines object and packed", [&] { return linesToJson({plain1, tagged}); },
            (R"([")" + lineToJson(plain1).asString() +
                R"(",{"start":{"x":0.0,"y":0.0},"end":{"x":1.0,"y":1.0},"id":9,"metadata":{"k":"v"}}])")
                .c_str()},
        {"maintenance area type 0", [] { return rectangleAreaToJson(area(ArtifactUsage::MaintenanceArea)); },
            R"({"id":4294967295,"rect":{"sx":0.0,"sy":0.0,"ex":2.0,"ey":0.0,"halfwidth":1.0},"usage":"maintenance_area",
                "metadata":null,"type":0})"},
        {"schedule area type from metadata",
            [] { return rectangleAreaToJson(area(ArtifactUsage::ScheduleArea, {{"rectangle_area_type", "3"}})); },
            R"({"id":4294967295,"rect":{"sx":0.0,"sy":0.0,"ex":2.0,"ey":0.0,"halfwidth":1.0},"usage":"schedule_area",
                "metadata":{"rectangle_area_type":"3"},"type":3})"},
        {"schedule area bad type text",
            [] { return rectangleAreaToJson(area(ArtifactUsage::ScheduleArea, {{"rectangle_area_type", "abc"}})); },
            R"({"id":4294967295,"rect":{"sx":0.0,"sy":0.0,"ex":2.0,"ey":0.0,"halfwidth":1.0},"usage":"schedule_area",
                "metadata":{"rectangle_area_type":"abc"}})"},
        {"schedule area no type", [] { return rectangleAreaToJson(area(ArtifactUsage::ScheduleArea)); },
            R"({"id":4294967295,"rect":{"sx":0.0,"sy":0.0,"ex":2.0,"ey":0.0,"halfwidth":1.0},"usage":"schedule_area",
                "metadata":null})"},
        {"forbidden area no type", [] { return rectangleAreaToJson(area(ArtifactUsage::ForbiddenArea)); },
            R"({"id":4294967295,"rect":{"sx":0.0,"sy":0.0,"ex":2.0,"ey":0.0,"halfwidth":1.0},"usage":"forbidden_area",
                "metadata":null})"},
        {"region", [&] { return regionToJson(region); },
            R"({"id":4294967295,"label":"hall","points":[{"x":0.0,"y":0.0},{"x":1.0,"y":0.0},{"x":1.0,"y":1.0},{"x":0.0,"y":1.0}],
                "rad":0.5,"type":-1,"number":3})"},
        {"pose pairs", [] { return posePairsToJson({{Pose{1}, Pose{}}}); },
            R"([{"first":{"x":1.0,"y":0.0,"z":0.0,"yaw":0.0,"pitch":0.0,"roll":0.0},
                 "second":{"x":0.0,"y":0.0,"z":0.0,"yaw":0.0,"pitch":0.0,"roll":0.0}}])"},
        {"shelf sizes", [] { return shelfSizesToJson({ShelfSize{}}); },
            R"([{"shelf_columnar_diameter":-1.0,"shelf_columnar_length":-1.0,"shelf_columnar_width":-1.0}])"},
        {"sensor masks", [] { return sensorMaskCtrlDataListToJson({{-3, false, true}}); },
            R"([{"id":-3,"isAlways":false,"isEnabled":true}])"},
        {"location paths", [] { return locationPathsToJson({{{1, 2, 3}}, {}}); }, "[[[1.0,2.0]],[]]"},
        {"uint vector stays unsigned", [] { return uintVectorToJson({4294967295u}); }, "[4294967295]"},
        {"pose entries", [&] { return poseEntriesToJson({entry}); },
            R"([{"name":"dock","tags":[],"pose":{"x":0.0,"y":0.0,"z":0.0,"yaw":0.0,"pitch":0.0,"roll":0.0},"flags":255,"metadata":null}])"},
        {"pose entry map empty", [] { return poseEntryMapToJson({}); }, R"({"payload":null})"},
        {"neighbor robots", [&] { return neighborRobotsToJson({robot}); },
            R"([{"device_id":"r1","pose":{"x":0.0,"y":0.0,"z":0.0,"yaw":0.0,"pitch":0.0,"roll":0.0},"robot_size":0.5,
                 "linear_speed":1.0,"timestamp":"18446744073709551615","scheduler_ignore":true}])"},
        {"floor status two members", [] { return robotFloorStatusToJson({"B1", "3", boost::none}); },
            R"({"building":"B1","floor":"3"})"},
        {"floor status with elevator", [] { return robotFloorStatusToJson({"B1", "3", std::string("E2")}); },
            R"({"building":"B1","floor":"3","elevatorIdRobotIn":"E2"})"},
        {"extrinsics empty", [] { return depthCameraExtrinsicsToJson({}); }, R"({"payload":null})"},
        {"scan without pose", [] { return laserScanToJson(scan({}, boost::none)); },
            R"({"laser_points":"","start_timestamp":"1099511627776","end_timestamp":"18446744073709551615"})"},
        {"scan with pose", [] { return laserScanToJson(scan({}, Pose{1, 2, 9, 0.5})); },
            R"({"x":1.0,"y":2.0,"yaw":0.5,"laser_points":"","start_timestamp":"1099511627776","end_timestamp":"18446744073709551615"})"},
        {"flattened scan empty", [] { return flattenDepthCameraScanToJson({}); }, R"("")"},
        {"key frame poses empty", [] { return keyFramePosesToJson({}); }, R"({"key_frame_poses":""})"},
    });

    // Every empty list gives [].
    for (const Json::Value& empty : {posePairsToJson({}), shelfSizesToJson({}), sensorMaskCtrlDataListToJson({}),
             locationPathsToJson({}), regionsToJson({}), uintVectorToJson({}), rectangleAreasToJson({}),
             neighborRobotsToJson({}), poseEntriesToJson({})})
        EXPECT_EQ(compact(empty), "[]");

    // Two lines without metadata: one blob of 40 packed bytes.
    const Json::Value two = linesToJson({plain1, plain2});
    ASSERT_TRUE(two.isString());
    EXPECT_EQ(blobBytes(two).size(), 40u);
    EXPECT_EQ(blobBytes(lineToJson(plain1)).size(), 20u);

    // One flattened item (1.0, 0.0): its 8 bytes end in a run of four zeros.
    const std::vector<std::uint8_t> block = {'R', 'L', 'E', 0x81, 0x7F, 8, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0x81, 0x04, 0x00};
    // 1.0f is stored as 00 00 80 3F, lowest byte first. Its two zero bytes stay as they are, while
    // the four zeros of 0.0f shrink to three bytes.
    EXPECT_EQ(flattenDepthCameraScanToJson({{1.0f, 0.0f}}).asString(), base64Of(block));
    EXPECT_EQ(blobBytes(flattenDepthCameraScanV2ToJson({{1, 2, 3, 4}})).size(), 16u);

    // Ids that do not fit the device's 32 bits are refused, not truncated.
    Region big = region;
    // 2^32 + 1 would become id 1 if its high bits were cut, and that could name a different
    // region.
    big.id = (1ull << 32) + 1;
    EXPECT_EQ(thrownBy([&] { regionToJson(big); }), "invalid_argument:value");
    // One bad region fails the whole list, even though the region before it is valid.
    EXPECT_EQ(thrownBy([&] { regionsToJson({region, big}); }), "invalid_argument:value");
    // Valid usages run from 0 to 12, as the loop in RoundTrips shows, so 13 and -1 lie just
    // outside on either side.
    EXPECT_EQ(thrownBy([] { artifactUsageToJson(ArtifactUsage(13)); }), "invalid_argument:value");
    EXPECT_EQ(thrownBy([] { rectangleAreaToJson(area(ArtifactUsage(-1))); }), "invalid_argument:value");
}

TEST(RecordCodecs, RoundTrips)
{
    // Lines in both forms.
    const std::vector<std::vector<Line>> lineLists = {
        {},
        {line(1, 2, 3, 4, 5)},
        {line(1, 2, 3, 4, 5), line(-1, -2, 0.5f, 0, 4294967295u)},
        {line(1, 2, 3, 4, 5), line(0, 0, 1, 1, 9, {{"k", "v"}})},
    };
    for (const auto& lines : lineLists) {
        // The decoder expects the whole reply object with a lines member, while the encoder
        // returns just the value, so it is wrapped here.
        Json::Value result(Json::objectValue);
        result["lines"] = linesToJson(lines);
        const std::vector<Line> back = linesFromJson(result);
        ASSERT_EQ(back.size(), lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(back[i].start, lines[i].start);
            EXPECT_EQ(back[i].end, lines[i].end);
            EXPECT_EQ(back[i].id, lines[i].id);
            EXPECT_EQ(back[i].metadata, lines[i].metadata);
        }
    }
    // Areas of every usage (sensor-disable gets its default sensor list).
    for (int u = 0; u <= 12; ++u) {
        SCOPED_TRACE(u);
        // The given cliff list has to survive: the decoder adds its sonar default just where
        // sensor_type is missing.
        Metadata md{{"sensor_type", "[\"cliff\"]"}};
        if (u == 2)
            md["rectangle_area_type"] = "4";
        // For usage 2 the type travels twice, as the type member and inside the metadata, and must
        // come back as one rectangle_area_type of 4. The other usages are built without that key.
        const RectangleArea a = area(ArtifactUsage(u), md);
        const RectangleArea back = rectangleAreaFromJson(rectangleAreaToJson(a));
        EXPECT_EQ(back, a);
        // The box is worked out from the decoded shape: half-width 1 on both sides of the segment
        // gives a height of 2.
        EXPECT_FLOAT_EQ(back.shape.boundingBox.height, 2);
    }
    Region region;
    region.id = 77;
    region.label = "r";
    // One corner is changed and the others keep their defaults, so a decoder that mixed up the
    // order of the corners would fail.
    region.points[2] = Eigen::Vector2f(3, -4);
    region.rad = 0.25f;
    region.type = -7;
    region.number = 2147483647;
    const Region r = regionFromJson(regionToJson(region));
    EXPECT_EQ(r.id, region.id);
    EXPECT_EQ(r.label, region.label);
    EXPECT_EQ(r.points, region.points);
    EXPECT_EQ(r.rad, region.rad);
    EXPECT_EQ(r.type, region.type);
    EXPECT_EQ(r.number, region.number);

    PoseEntry e;
    e.name = "a";
    e.tags = {"t1", "t2"};
    // The six values are x, y, z, yaw, pitch and roll in that order, so the roll checked below is
    // 6.
    e.pose = Pose{1, 2, 3, 4, 5, 6};
    e.flags = 200;
    e.metadata = {{"m", "1"}};
    const PoseEntry eb = poseEntryFromJson(poseEntryToJson(e));
    EXPECT_EQ(eb.name, e.name);
    EXPECT_EQ(eb.tags, e.tags);
    EXPECT_EQ(eb.pose.roll, 6);
    EXPECT_EQ(eb.flags, 200);
    EXPECT_EQ(eb.metadata, e.metadata);
    // Empty metadata is encoded as null and must decode to an empty map again.
    PoseEntry bare;
    EXPECT_TRUE(poseEntryFromJson(poseEntryToJson(bare)).metadata.empty());
    // The payload is keyed by the map key, which is separate from the name inside the entry: here
    // the key is x and the name is a.
    const auto map = poseEntryMapFromJson(poseEntryMapToJson({{"x", e}, {"y", bare}}));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("x").tags, e.tags);
    EXPECT_TRUE(poseEntryMapFromJson(poseEntryMapToJson({})).empty());

    // An elevator id that is set but empty must stay different from one that is absent. The last
    // check of this group covers the absent case.
    const norg::features::location_provider::RobotFloorStatus floor{"B", "2", std::string("")};
    const auto fb = robotFloorStatusFromJson(robotFloorStatusToJson(floor));
    EXPECT_EQ(fb.building, "B");
    EXPECT_EQ(fb.floor, "2");
    ASSERT_TRUE(fb.elevatorIdRobotIn);
    EXPECT_EQ(*fb.elevatorIdRobotIn, "");
    EXPECT_FALSE(robotFloorStatusFromJson(parse(R"({"building":"B1","floor":"3"})")).elevatorIdRobotIn);

    Eigen::Matrix4d m;
    // Fills the matrix row by row with sixteen different values, for example 3.0 at row 1, column
    // 2, where i is 6. This round trip would pass even if both directions swapped rows and
    // columns; the next check settles the order.
    for (int i = 0; i < 16; ++i)
        m(i / 4, i % 4) = i * 0.5;
    EXPECT_EQ(extrinsicsFromJson(extrinsicsToJson(m)), m);
    // The fourth number of the flat list must land in row 0, column 3. Read column by column it
    // would land in row 3, column 0.
    const Json::Value translation = parse("[1,0,0,0.5, 0,1,0,0, 0,0,1,0, 0,0,0,1]");
    EXPECT_EQ(extrinsicsFromJson(translation)(0, 3), 0.5);
    EXPECT_EQ(compact(extrinsicsToJson(extrinsicsFromJson(translation))),
        compact(parse("[1.0,0.0,0.0,0.5,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0]")));

    // The z of a scan pose does not travel, so a value there could not be compared after decoding.
    const sr::LaserScan s = scan({{1, 2, 3}, {0.5f, -0.5f, 0}}, Pose{1, 2, 0, 0.5});
    const sr::LaserScan sb = laserScanFromJson(laserScanToJson(s));
    ASSERT_FALSE(sb.isEmpty());
    EXPECT_EQ(sb.scan().startTimestamp, 1ull << 40);
    EXPECT_EQ(sb.scan().endTimestamp, UINT64_MAX);
    ASSERT_EQ(sb.scan().points.size(), 2u);
    EXPECT_EQ(sb.scan().points[1].angle, -0.5f);
    ASSERT_TRUE(sb.scan().pose);
    EXPECT_EQ(sb.scan().pose->yaw, 0.5);

    std::vector<KeyFramePose> poses(2);
    poses[1].id = 9;
    poses[1].roll = -1;
    std::vector<KeyFramePose> back;
    // The poses travel as raw records in a compressed blob, so the test unpacks it by hand. The
    // checks on back make sense only if this call succeeds.
    ASSERT_TRUE(bytesToRecords(decodeRleBase64(keyFramePosesToJson(poses)["key_frame_poses"]), back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].id, 9u);
    EXPECT_EQ(back[1].roll, -1);
}

TEST(RecordCodecs, DecoderTables)
{
    // Areas: "type" form, sensor default, "rect" before "area".
    struct AreaCase {
        const char* json;
        int usage;
        Metadata metadata;
        float boxWidth;
    };
    // With usage text given, type is ignored: poi with type 0 stays usage 8. Without it, type 4
    // gives usage 2 and keeps the number in rectangle_area_type, type 0 gives usage 3, and so does
    // a missing type. ultrasonic_disable_area is a second name for usage 5. The sonar default is
    // added for a missing sensor_type, but an empty list that was given is kept. Where rect and
    // area are both present, the box width of 4 shows that rect was read.
    const AreaCase areas[] = {
        {R"({"id":7,"area":{"sx":0,"sy":0,"ex":2,"ey":0,"halfwidth":1},"type":4})", 2, {{"rectangle_area_type", "4"}}, 2},
        {R"({"id":7,"area":{"sx":0,"sy":0,"ex":2,"ey":0,"halfwidth":1},"type":0,"metadata":{"a":"b"}})", 3, {}, 2},
        {R"({"usage":"sensor_disable_area"})", 5, {{"sensor_type", "[\"sonar\"]"}}, 0},
        {R"({"usage":"ultrasonic_disable_area","metadata":{"x":"1"}})", 5, {{"sensor_type", "[\"sonar\"]"}, {"x", "1"}}, 0},
        {R"({"usage":"sensor_disable_area","metadata":{"sensor_type":"[]"}})", 5, {{"sensor_type", "[]"}}, 0},
        {R"({"usage":"poi","type":0})", 8, {}, 0},
        {R"({"rect":{"sx":0,"sy":0,"ex":4,"ey":0},"area":{"sx":0,"sy":0,"ex":2,"ey":0}})", 3, {}, 4},
        {"{}", 3, {}, 0},
    };
    for (const AreaCase& c : areas) {
        SCOPED_TRACE(c.json);
        const RectangleArea a = rectangleAreaFromJson(parse(c.json));
        EXPECT_EQ(int(a.usage), c.usage);
        EXPECT_EQ(a.metadata, c.metadata);
        EXPECT_FLOAT_EQ(a.shape.boundingBox.width, c.boxWidth);
    }

    // Lines: absent, null, empty forms give none.
    for (const char* json : {"{}", R"({"lines":null})", R"({"lines":""})", R"({"lines":[]})", R"({"lines":{}})"})
        EXPECT_TRUE(linesFromJson(parse(json)).empty()) << json;

    // Power states.
    struct PowerCase {
        const char* json;
        int docking, sleep, stage;
    };
    // The match is by exact spelling: shutingdown gives stage 4, shuttingdown gives 0. A number in
    // dockingStatus or a null powerStage also gives 0 and does not throw, so one state that is not
    // understood does not cost the rest of the reply.
    const PowerCase powers[] = {
        {R"({"powerStage":"shutingdown","dockingStatus":"on_dock","sleepMode":"asleep"})", 1, 3, 4},
        {R"({"powerStage":"shuttingdown","dockingStatus":1,"sleepMode":"Awake"})", 0, 0, 0},
        {R"({"powerStage":"error","dockingStatus":"not_on_dock","sleepMode":"waking_up"})", 2, 2, 5},
        {R"({"powerStage":null})", 0, 0, 0},
    };
    for (const PowerCase& c : powers) {
        SCOPED_TRACE(c.json);
        const sr::PowerStatus p = powerStatusFromJson(parse(c.json));
        EXPECT_EQ(p.dockingStatus, c.docking);
        EXPECT_EQ(p.sleepMode, c.sleep);
        EXPECT_EQ(p.powerStage, c.stage);
    }

    // Health optionals and error defaults.
    const sr::BaseHealthInfo h = baseHealthInfoFromJson(parse(R"({"hasError":true,"hasLidarDisconnected":false,
        "baseError":[{"id":1,"errorCode":4294967295,"message":"m"},{"component":3,"componentErrorType":2}]})"));
    EXPECT_TRUE(h.hasError);
    EXPECT_FALSE(h.hasSystemEmergencyStop);
    // An optional flag keeps "reported as false" apart from "not reported", whereas the plain
    // hasSystemEmergencyStop is simply false when absent.
    ASSERT_TRUE(h.hasLidarDisconnected);
    EXPECT_FALSE(*h.hasLidarDisconnected);
    ASSERT_EQ(h.baseError.size(), 2u);
    EXPECT_EQ(h.baseError[0].errorCode, 4294967295u);
    EXPECT_EQ(h.baseError[0].component, 0); // always read
    // -1 stands for an absent member here, while an absent component reads as 0.
    EXPECT_EQ(h.baseError[0].componentErrorType, -1);
    EXPECT_EQ(h.baseError[0].componentErrorDeviceId, -1);
    EXPECT_EQ(h.baseError[1].componentErrorType, 2);
    EXPECT_TRUE(baseHealthInfoFromJson(parse("{}")).baseError.empty());

    // Sensor kind fallbacks.
    struct SensorCase {
        const char* json;
        int type;
    };
    // coreSensorType has precedence: cliff beats type 0, and lidar gives -1 although a kind is
    // present. Kinds 3 and 4 both map to 6, and type uses its own numbering, where 3 maps to 2. A
    // number with no mapping, such as kind 9, gives -1 and not an exception.
    const SensorCase sensors[] = {
        {R"({"kind":4})", 6}, {R"({"kind":3})", 6}, {R"({"kind":1})", 1}, {R"({"kind":9})", -1},
        {R"({"type":3})", 2}, {R"({"type":0})", 0}, {R"({"coreSensorType":"lidar","kind":0})", -1},
        {R"({"coreSensorType":"cliff","type":0})", 1},
    };
    for (const SensorCase& c : sensors)
        EXPECT_EQ(int(impactSensorInfoFromJson(parse(c.json)).coreSensorType), c.type) << c.json;

    // Sensor value names.
    const auto values = impactSensorValueMapFromJson(parse(R"({"3":{"time":1,"value":0.5},"x":{"time":2}," 5":{"time":3},
        "-2":{"time":4},"+6":{"time":5},"":{"time":6},"7 ":{"time":7},"2147483648":{"time":8},"-2147483649":{"time":9},
        "99999999999999999999":{"time":10},"4294967299":{"time":11}})"));
    // The names are read as ints: a leading space or sign is accepted and an empty name reads as
    // 0, while x, a trailing space and values outside the int range drop the entry. The name
    // 4294967299 is 2^32 + 3; cut to 32 bits it would become 3 and clash with the entry of time 1.
    // The copy into an ordered map lets a single comparison cover keys and times.
    std::map<int, unsigned> times;
    for (const auto& [id, v] : values)
        times[id] = v.time;
    EXPECT_EQ(times, (std::map<int, unsigned>{{-2, 4}, {0, 6}, {3, 1}, {5, 3}, {6, 5}}));
    EXPECT_TRUE(impactSensorValueMapFromJson(parse("[1]")).empty());

    // Scan time stamps and blobs.
    struct ScanCase {
        const char* json;
        bool empty;
        std::uint64_t start, end;
    };
    // 25 bytes of the value 1. The row that uses this blob expects an empty scan, not an
    // exception.
    const std::string points25 = encodeRleBase64(std::vector<std::uint8_t>(25, 1)).asString();
    const std::string scan25 = R"({"laser_points":")" + points25 + R"("})";
    // The start and end pair counts only when both are there. With the start alone, timestamp is
    // used for both ends, giving 7 and 7. With none of the three, both are 0 and the scan is still
    // not empty.
    const ScanCase scans[] = {
        {R"({"timestamp":7})", false, 7, 7},
        {R"({"start_timestamp":"1","end_timestamp":"18446744073709551615","timestamp":7})", false, 1, UINT64_MAX},
        {R"({"start_timestamp":"1","timestamp":7})", false, 7, 7},
        {"{}", false, 0, 0},
        {scan25.c_str(), true, 0, 0},
    };
    for (const ScanCase& c : scans) {
        SCOPED_TRACE(c.json);
        const sr::LaserScan s = laserScanFromJson(parse(c.json));
        ASSERT_EQ(s.isEmpty(), c.empty);
        if (c.empty)
            continue;
        EXPECT_EQ(s.scan().startTimestamp, c.start);
        EXPECT_EQ(s.scan().endTimestamp, c.end);
        EXPECT_TRUE(s.scan().points.empty());
        // A decoded scan carries a pose even if the JSON had no x, y or yaw, so a scan encoded
        // without a pose does not come back the same.
        ASSERT_TRUE(s.scan().pose);
    }

    // Motion replies, 64-bit time stamps.
    struct ActionCase {
        const char* json;
        std::uint64_t timestamp;
        std::uint32_t id;
        int type;
    };
    // The reply has two forms. With action_id and action_name the stamp reads as 0 though one of 5
    // is present, and the name gives the type. With id the stamp is read, as a number or as
    // decimal text, up to the full 64 bits; the fraction in 7.9 is cut off.
    const ActionCase actions[] = {
        {R"({"action_id":12,"action_name":"MoveAction","timestamp":5})", 0, 12, 1},
        {R"({"id":12,"timestamp":99,"action_type":4})", 99, 12, 4},
        {R"({"id":1,"timestamp":4294967296})", 4294967296ull, 1, 0},
        {R"({"id":1,"timestamp":18446744073709551615})", UINT64_MAX, 1, 0},
        {R"({"id":1,"timestamp":"18446744073709551615"})", UINT64_MAX, 1, 0},
        {R"({"id":1,"timestamp":7.9})", 7, 1, 0},
    };
    for (const ActionCase& c : actions) {
        SCOPED_TRACE(c.json);
        const auto info = moveActionInfoFromJson(parse(c.json));
        EXPECT_EQ(info.timestamp, c.timestamp);
        EXPECT_EQ(info.action_id, c.id);
        EXPECT_EQ(info.action_type, c.type);
    }
    // 5000000000 is above 4294967295, so a 32-bit read could not give this value.
    EXPECT_EQ(operationAuditLogFromJson(parse(R"({"timestamp":5000000000,"level":2,"peer_ip":"127.0.0.1"})")).timestamp,
        5000000000ull);

    struct PathCase {
        const char* json;
        int type;
        std::size_t points;
    };
    // The result name is matched letter by letter: the form ending in Cancled gives 3, while
    // Cancelled is unknown and gives 0, as does a number. A path point may be a pair or an object,
    // and an object may lack a coordinate.
    const PathCase paths[] = {
        {R"({"result_type":"RemotePathFinderResultTypeCancled","path_points":[[1,2],[3,4]]})", 3, 2},
        {R"({"result_type":"RemotePathFinderResultTypeCancelled"})", 0, 0},
        {R"({"result_type":"RemotePathFinderResultTypeSuccess","path_points":[{"x":1}]})", 1, 1},
        {R"({"result_type":2})", 0, 0},
        {"{}", 0, 0},
    };
    for (const PathCase& c : paths) {
        SCOPED_TRACE(c.json);
        const RemotePathFinderResult r = remotePathFinderResultFromJson(parse(c.json));
        EXPECT_EQ(int(r.result_type), c.type);
        // A reply without points still has a path object. isEmpty tells about that object and not
        // about the number of points.
        EXPECT_FALSE(r.path.isEmpty());
        EXPECT_EQ(r.path.points().size(), c.points);
    }
    const Json::Value twoPoints = parse(R"({"path_points":[[1,2]]})");
    EXPECT_NE(pathFromJson(twoPoints).getImpl(), pathFromJson(twoPoints).getImpl()); // each decode its own

    // Pose entries: "id" wins, and "name" is then not read at all (a name
    // that is no text must not fail the entry), in every decoder of entries.
    EXPECT_EQ(poseEntryFromJson(parse(R"({"id":"a","name":"b"})")).name, "a");
    const Json::Value oddName = parse(R"({"id":"a","name":[1],"tags":["t"]})");
    EXPECT_EQ(poseEntryFromJson(oddName).name, "a");
    EXPECT_EQ(poseEntryFromJson(oddName).tags, std::vector<std::string>{"t"});
    Json::Value entries(Json::arrayValue);
    entries.append(oddName);
    EXPECT_EQ(poseEntriesFromJson(entries).at(0).name, "a");
    Json::Value payload;
    payload["payload"]["k"] = oddName;
    EXPECT_EQ(poseEntryMapFromJson(payload).at("k").name, "a");
    // Without an id the name is read, so its wrong type now fails the entry.
    EXPECT_THROW(poseEntryFromJson(parse(R"({"name":[1]})")), std::exception);
    // 255 is both the low byte of 511 and the largest byte value, so this shows that the value is
    // accepted, not how it is reduced.
    EXPECT_EQ(poseEntryFromJson(parse(R"({"flags":511})")).flags, 255);
    EXPECT_EQ(poseEntryFromJson(parse("{}")).name, "");
    EXPECT_EQ(poseEntryMapFromJson(parse(R"({"payload":{"a":{"name":"b"}}})")).at("a").name, "b");
    const auto poi = poiFromJson(parse(R"({"id":"p1","pose_entry":{"name":"n","pose":{"x":2}}})"));
    EXPECT_EQ(poi.first, "p1");
    EXPECT_EQ(poi.second.pose.x, 2);
    // The stamp sits inside current_pose, beside the inner pose, and has to be text; the
    // malformed-input table expects an exception for 12 as a number.
    const auto aux = auxiliaryLocationInfoFromJson(
        parse(R"({"current_pose":{"pose":{"x":1},"timestamp":"12"},"quality":0.5,"has_event":true,"pose_type":3})"));
    EXPECT_EQ(aux.timestamp, 12u);
    EXPECT_EQ(aux.pose.x, 1);
    EXPECT_EQ(aux.quality, 0.5f);
    EXPECT_EQ(auxiliaryLocationInfoFromJson(parse("{}")).timestamp, 0u);
    const VisualTagPose tag = visualTagPoseFromJson(parse(R"({"tagIds":[1,-2],"pose":{"yaw":1}})"));
    EXPECT_EQ(tag.tagIds, (std::vector<std::int32_t>{1, -2}));

    // Depth cameras.
    const auto cams = depthCameraInfoMapFromJson(parse(R"({"payload":{"cam_b":{"depthScale":0.5,"intrinsics":{"fx":2}},
        "cam_a":{"model":"m","extrinsics":{"a":1}}}})"));
    ASSERT_EQ(cams.size(), 2u);
    EXPECT_EQ(cams.at("cam_b").depthScale, 0.5f);
    EXPECT_EQ(cams.at("cam_b").fx, 2.0f);
    EXPECT_EQ(cams.at("cam_a").depthScale, 0.0f); // the key reads as null
    EXPECT_EQ(cams.at("cam_a").reserved, 0.15f);
    // The extrinsics given are an object and not a list of 16 numbers. That reads as the identity
    // matrix, while a list of the wrong length throws.
    EXPECT_EQ(cams.at("cam_a").extrinsics, Eigen::Matrix4d::Identity());
    EXPECT_TRUE(depthCameraInfoMapFromJson(parse("{}")).empty());
    // An empty depthData text is valid and gives no bytes. Leaving the member out is an error, as
    // the malformed-input table shows.
    const auto feature = depthCamImageFeatureFromJson(parse(R"({"cameraDesp":"d","depthData":""})"));
    EXPECT_EQ(feature.cameraDesp, "d");
    EXPECT_TRUE(feature.depthData.empty());

    const auto calib = lidarExtrinsicCalibrationDataFromJson(
        parse(R"({"tlklkp":[{"positionDifference":{"x":1,"y":2},"angularDifference":0.5}]})"));
    ASSERT_EQ(calib.tlklkp.size(), 1u);
    EXPECT_EQ(calib.tlklkp[0].positionDifferenceY, 2.0f);
    EXPECT_EQ(calib.tlklkp[0].angularDifference, 0.5f);
    EXPECT_TRUE(calib.tbkbkp.empty());
    const auto priv = privateConfigFromJson(parse(R"({"type":3,"id":"x","config":[1]})"));
    EXPECT_EQ(int(priv.type), 3);
    EXPECT_EQ(compact(priv.config), "[1]");
}

TEST(RecordCodecs, MalformedInputThrowsTheDocumentedKind)
{
    // Two whole lines of 20 bytes: a valid size for a list, but too much where a single line is
    // decoded.
    const std::string line40 = encodeRleBase64(std::vector<std::uint8_t>(40, 1)).asString();
    // One line and a half, so it cannot be split into records of 20 bytes.
    const std::string lines30 = encodeRleBase64(std::vector<std::uint8_t>(30, 1)).asString();
    using Decode = std::function<void(const Json::Value&)>;
    struct Case {
        const char* name;
        Decode decode;
        std::string json;
        const char* thrown;
    };
    const Decode lines = [](const Json::Value& v) { linesFromJson(v); };
    const Decode lineDec = [](const Json::Value& v) { lineFromJson(v); };
    const Decode areaDec = [](const Json::Value& v) { rectangleAreaFromJson(v); };
    // A member of the wrong JSON type, such as an area id given as text, can end in the json kind.
    // Names and sizes that the codec refuses end in invalid_argument, and stamp text that is no
    // number, such as 1x, ends in bad_lexical_cast. Some rows sit at a limit: 15 and 17 extrinsics
    // around the required 16, three region points where the valid rows have four, and a scan
    // timestamp of 2^32, one above the 32-bit range.
    const std::vector<Case> cases = {
        {"usage unknown", [](const Json::Value& v) { artifactUsageFromJson(v); }, R"("wall")", "invalid_argument:value"},
        {"usage number", [](const Json::Value& v) { artifactUsageFromJson(v); }, "0", "invalid_argument:value"},
        {"line of 40 bytes", lineDec, "\"" + line40 + "\"", "invalid_argument:value"},
        {"line number", lineDec, "3", "invalid_argument:json value can not convert to Line"},
        {"line null", lineDec, "null", "invalid_argument:json value can not convert to Line"},
        {"line metadata array", lineDec, R"({"metadata":[1]})", "json"},
        {"lines of 30 bytes", lines, R"({"lines":")" + lines30 + "\"}", "invalid_argument:vector line size mismatch"},
        {"lines number", lines, R"({"lines":5})", "invalid_argument:value"},
        {"lines bool", lines, R"({"lines":true})", "invalid_argument:value"},
        {"lines object", lines, R"({"lines":{"a":1}})", "invalid_argument:value"},
        {"lines element", lines, R"({"lines":[5]})", "invalid_argument:json value can not convert to Line"},
        {"lines result array", lines, "[1]", "json"},
        {"lines bad blob", lines, R"({"lines":"!!"})", "invalid_argument:value"},
        {"area usage unknown", areaDec, R"({"usage":"x"})", "invalid_argument:value"},
        {"area type negative", areaDec, R"({"type":-1})", "json"},
        {"area id text", areaDec, R"({"id":"1"})", "json"},
        {"area metadata number", areaDec, R"({"usage":"poi","metadata":5})", "json"},
        {"region three points", [](const Json::Value& v) { regionFromJson(v); },
            R"({"points":[{},{},{}]})", "invalid_argument:value"},
        {"region number over int", [](const Json::Value& v) { regionFromJson(v); },
            R"({"points":[{},{},{},{}],"number":4294967295})", "json"},
        {"entry flags text", [](const Json::Value& v) { poseEntryFromJson(v); }, R"({"flags":"1"})", "json"},
        {"entry map payload array", [](const Json::Value& v) { poseEntryMapFromJson(v); }, R"({"payload":[1]})", "json"},
        {"poi entry array", [](const Json::Value& v) { poiFromJson(v); }, R"({"pose_entry":[]})", "json"},
        {"aux time number", [](const Json::Value& v) { auxiliaryLocationInfoFromJson(v); },
            R"({"current_pose":{"timestamp":12}})", "json"},
        {"aux time text", [](const Json::Value& v) { auxiliaryLocationInfoFromJson(v); },
            R"({"current_pose":{"timestamp":"x"}})", "bad_lexical_cast"},
        {"tag pose ids text", [](const Json::Value& v) { visualTagPoseFromJson(v); }, R"({"tagIds":["a"]})", "json"},
        {"floor building array", [](const Json::Value& v) { robotFloorStatusFromJson(v); }, R"({"building":[]})", "json"},
        {"action id text", [](const Json::Value& v) { moveActionInfoFromJson(v); }, R"({"action_id":"1"})", "json"},
        {"action stamp negative", [](const Json::Value& v) { moveActionInfoFromJson(v); }, R"({"timestamp":-1})", "json"},
        {"action stamp bad text", [](const Json::Value& v) { moveActionInfoFromJson(v); }, R"({"timestamp":"1x"})",
            "bad_lexical_cast"},
        {"path result array", [](const Json::Value& v) { remotePathFinderResultFromJson(v); }, R"({"result_type":[]})", "json"},
        {"path short pair", [](const Json::Value& v) { remotePathFinderResultFromJson(v); }, R"({"path_points":[[1]]})",
            "invalid_argument:value"},
        {"power battery text", [](const Json::Value& v) { powerStatusFromJson(v); }, R"({"batteryPercentage":"9"})", "json"},
        {"device id array", [](const Json::Value& v) { deviceInfoFromJson(v); }, R"({"deviceID":[]})", "json"},
        {"health errors object", [](const Json::Value& v) { baseHealthInfoFromJson(v); }, R"({"baseError":{"a":1}})",
            "invalid_argument:value"},
        {"health errors number", [](const Json::Value& v) { baseHealthInfoFromJson(v); }, R"({"baseError":3})",
            "invalid_argument:value"},
        {"base error code negative", [](const Json::Value& v) { baseErrorFromJson(v); }, R"({"errorCode":-1})", "json"},
        {"update info array", [](const Json::Value& v) { updateInfoFromJson(v); }, "[]", "json"},
        {"update progress steps negative", [](const Json::Value& v) { updateProgressFromJson(v); },
            R"({"total_steps":-1})", "json"},
        {"audit level text", [](const Json::Value& v) { operationAuditLogFromJson(v); }, R"({"level":"x"})", "json"},
        {"private config type text", [](const Json::Value& v) { privateConfigFromJson(v); }, R"({"type":"a"})", "json"},
        {"calibration element array", [](const Json::Value& v) { lidarExtrinsicCalibrationDataFromJson(v); },
            R"({"tlklkp":[[1]]})", "json"},
        {"calibration object", [](const Json::Value& v) { lidarExtrinsicCalibrationDataFromJson(v); },
            R"({"tbkbkp":{"a":1}})", "json"},
        {"sensor kind text", [](const Json::Value& v) { impactSensorInfoFromJson(v); }, R"({"kind":"a"})", "json"},
        {"sensor value time negative", [](const Json::Value& v) { impactSensorValueMapFromJson(v); },
            R"({"1":{"time":-1}})", "json"},
        {"scan blob number", [](const Json::Value& v) { laserScanFromJson(v); }, R"({"laser_points":5})",
            "invalid_argument:value"},
        {"scan stamp over 32 bits", [](const Json::Value& v) { laserScanFromJson(v); }, R"({"timestamp":4294967296})",
            "json"},
        {"scan stamps as numbers", [](const Json::Value& v) { laserScanFromJson(v); },
            R"({"start_timestamp":1,"end_timestamp":2})", "json"},
        {"camera payload array", [](const Json::Value& v) { depthCameraInfoMapFromJson(v); }, R"({"payload":[1]})", "json"},
        {"camera extrinsics 15", [](const Json::Value& v) { depthCameraInfoFromJson(v); },
            R"({"extrinsics":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})", "invalid_argument:value"},
        {"camera extrinsics 17", [](const Json::Value& v) { extrinsicsFromJson(v); },
            "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]", "invalid_argument:value"},
        {"camera extrinsics text", [](const Json::Value& v) { extrinsicsFromJson(v); },
            R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,"x"])", "json"},
        {"camera width text", [](const Json::Value& v) { depthCameraInfoFromJson(v); }, R"({"depthFrameWidth":"1"})", "json"},
        {"depth feature without data", [](const Json::Value& v) { depthCamImageFeatureFromJson(v); },
            R"({"cameraDesp":"d"})", "invalid_argument:value"},
        {"rgb feature bad data", [](const Json::Value& v) { rgbCameraImageFeatureFromJson(v); },
            R"({"rgbData":"UkxF"})", "invalid_argument:value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed outside thrownBy, so a typing error in the table cannot pass for an exception of
        // the decoder.
        const Json::Value v = parse(c.json);
        EXPECT_EQ(thrownBy([&] { c.decode(v); }), c.thrown);
    }
}

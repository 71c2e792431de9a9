/*
 * Sends replies through TarnwellResponseHandlers::_handleResponse and checks what reaches the
 * callback: how often it runs, with which error and with which value. A single helper, run, makes
 * the call for the tests that decode a value and returns an Outcome. For the sweep over
 * SenderResultTypes, each type has a Sample with a good JSON text, a mistyped one and the expected
 * value, and checkAll runs checkType on each type in turn. The later tests use hand-written tables
 * for rules that one sample per type can't show, such as number ranges, blob lengths and list
 * shapes. They also cover void results and callbacks that throw or are empty.
 */
#include "CodecTestSupport.h"

#include "norg/codec/SenderResultTypes.h"
#include "norg/codec/TarnwellResponseHandlers.h"

#include <boost/asio/error.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace norg::robot_platforms::detail;
using namespace norg::core;
using codec_test::parse;
using boost::system::error_code;
namespace fsr = norg::features::system_resource;
namespace fmp = norg::features::motion_planner;
namespace flp = norg::features::location_provider;
namespace fis = norg::features::impact_sensor;
namespace mdc = norg::message::depth_camera;
namespace json = norg::system::serialization::json;

namespace {

// Error codes compare by category as well as by number, so a refused result must carry exactly
// this error; another failure doesn't satisfy the checks.
const error_code kParseError = norg::robot_platforms::tarnwell::makeTarnwellError(9);

// Handles compare by what they hold; everything else by ==.
template <class R>
bool sameAs(const R& a, const R& b)
{
    // On an exact match, overload resolution prefers the plain overloads below to this template.
    // They have to be declared before checkType: a call from inside a template finds later
    // functions only through the namespaces of its arguments, and these helpers don't live there.
    // An overload placed further down would be passed over without a warning, and this == would be
    // used.
    return a == b;
}
bool sameAs(const fmp::Path& a, const fmp::Path& b)
{
    // Emptiness is compared apart from the points, so two paths with equal point lists still
    // differ if just one of them reports itself empty.
    return a.isEmpty() == b.isEmpty() && a.points() == b.points();
}
bool sameAs(const fsr::LaserScan& a, const fsr::LaserScan& b)
{
    // The scans are read only when both handles hold one. If either is empty, the two are equal
    // only when both are.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty();
    const auto& x = a.scan();
    const auto& y = b.scan();
    // Points are compared by count, not by content.
    return x.startTimestamp == y.startTimestamp && x.endTimestamp == y.endTimestamp && x.pose == y.pose &&
        x.points.size() == y.points.size();
}
bool sameAs(const fmp::RemotePathFinderResult& a, const fmp::RemotePathFinderResult& b)
{
    // The path member goes through the Path overload above rather than through ==.
    return a.result_type == b.result_type && sameAs(a.path, b.path);
}
bool sameAs(const flp::Map& a, const flp::Map& b)
{
    // getImpl() is followed only after both maps are known to hold something, so this test has to
    // stay ahead of the comparison below.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty();
    return a.getImpl()->getMapType() == b.getImpl()->getMapType() &&
        a.getImpl()->getMapDimension() == b.getImpl()->getMapDimension() &&
        a.getImpl()->getMapData() == b.getImpl()->getMapData();
}
bool sameAs(const flp::PointPDF& a, const flp::PointPDF& b)
{
    return a.id == b.id && a.location == b.location && a.circularErrorProbability == b.circularErrorProbability &&
        a.tags == b.tags;
}
// This overload is needed because the template would use the vector's ==, which compares elements
// with their own == and never reaches the Path overload.
bool sameAs(const std::vector<fmp::Path>& a, const std::vector<fmp::Path>& b)
{
    // Equal sizes are settled first, because the loop indexes both lists with the same i.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameAs(a[i], b[i]))
            return false;
    return true;
}

// What one call of run observed. If the callback never runs, error reads as success and value as
// R{}, which looks just like a valid default reply; only calls == 0 gives it away, so tests check
// calls too.
template <class R>
struct Outcome {
    int calls = 0;
    error_code error;
    // The braces make plain numbers start at zero instead of holding an indeterminate value.
    R value{};
};

// Runs the handler of R on one reply "result" and records every call.
template <class R>
Outcome<R> run(const error_code& transport, const Json::Value& result)
{
    // The callback below captures this object by reference and it is returned straight after the
    // call, so run relies on the handler calling back before it returns.
    Outcome<R> out;
    TarnwellTcpResponse response;
    response.request_id = 1;
    response.result = result;
    TarnwellResponseHandlers::_handleResponse<R>(
        [&](const error_code& e, const R& v) {
            // Counting instead of setting a flag lets a test tell a second call from a single one;
            // error and value keep what the last call delivered.
            ++out.calls;
            out.error = e;
            out.value = v;
        },
        transport, TarnwellTcpRequest("cmd", Json::Value()), response);
    return out;
}

// One success row and one mistyped row per sender result type.
template <class R>
struct Sample;
// The expected value is variadic because braces don't protect commas from the preprocessor:
// Location{1, 2, 0} arrives as three arguments and __VA_ARGS__ joins them again. The type R has no
// such help, so it can't contain a comma outside parentheses. bad may be nullptr, which makes
// checkType leave out the mistyped reply.
#define SAMPLE(R, okJson, badJson, ...)                                 \
    template <>                                                         \
    struct Sample<R> {                                                  \
        static constexpr const char* ok = okJson;                       \
        static constexpr const char* bad = badJson;                     \
        static R expected() { return __VA_ARGS__; }                     \
    };

// Used as the expected bytes of both the image sample and the bitmap map sample, whose replies
// carry the same blob text.
std::vector<std::uint8_t> bytes3()
{
    return {1, 2, 3};
}

// Some rows pin a conversion as well as a field name. RectangleF turns min_x 1 and max_x 3 into a
// third argument of 3 - 1 = 2. PoseEntry takes its first member from id when id and name are both
// present, and from name when there is no id. AuxiliaryLocationInfo wants its pose timestamp as
// text: "5" gives 5, while the number 5 is refused. In ImpactSensorValueMap the key " 5" becomes
// 5, and the entry under "x" is dropped without failing the reply.
SAMPLE(int, "-7", "\"7\"", -7)
SAMPLE(unsigned int, "4294967295", "-1", 4294967295u)
SAMPLE(std::uint64_t, "1099511627776", "-1", 1ull << 40)
SAMPLE(float, "0.1", "[0.1]", 0.1f)
SAMPLE(double, "0.1", "{\"a\":1}", 0.1)
SAMPLE(std::string, "12", "[]", std::string("12"))
SAMPLE(Json::Value, "{\"a\":[1]}", nullptr, parse("{\"a\":[1]}"))
SAMPLE(Location, R"({"x":1,"y":2})", "[1]", Location{1, 2, 0})
SAMPLE(Pose, R"({"yaw":0.5})", R"({"x":"1"})", Pose{0, 0, 0, 0.5})
SAMPLE(PoseEntry, R"({"id":"a","name":"b","flags":3})", R"({"flags":"3"})", PoseEntry{"a", {}, {}, 3, {}})
SAMPLE(RectangleF, R"({"min_x":1,"max_x":3})", "5", RectangleF(1, 0, 2, 0))
SAMPLE(ActionStatus, R"({"code":3})", "[]", ActionStatus(3))
SAMPLE(objects::MoveActionInfo, R"({"action_id":12,"action_name":"Move"})", R"({"action_id":"12"})",
    objects::MoveActionInfo{0, 12, "Move", 1})
SAMPLE(fmp::Path, R"({"path_points":[[1,2]]})", R"({"path_points":[[1]]})", fmp::Path::fromPoints({{1, 2, 0}}))
SAMPLE(norg::message::base::MotionRequest, R"({"angularSpeed":0.25})", R"({"linearSpeed":3})",
    norg::message::base::MotionRequest{0, 0, 0.25f})
SAMPLE(fmp::PositionalRelationToElevator, R"("in_elevator")", "1", fmp::PositionalRelationToElevator::InElevator)
SAMPLE(fmp::RemotePathFinderResult, R"({"result_type":"RemotePathFinderResultTypeFail"})", R"({"result_type":{}})",
    fmp::RemotePathFinderResult{fmp::Path::fromPoints({}), fmp::RemotePathFinderResultType::Fail})
SAMPLE(flp::AuxLocalizationStatus, R"({"secondsSinceLastReport":true})", R"({"source":"a"})",
    flp::AuxLocalizationStatus{0, false, false, 1})
SAMPLE(objects::SystemResourceInfo, R"({"board_temperature10":-15,"on_dock":1})", R"({"battery_percentage":[]})",
    objects::SystemResourceInfo{0, -1, false, false, true})
SAMPLE(fsr::PowerStatus, R"({"powerStage":"running"})", R"({"isCharging":"yes"})", fsr::PowerStatus{false, 0, false, 0, 0, 2})
SAMPLE(objects::TarnwellTmxVersionInfo, R"({"timestamp":4294967296,"tmx_version":"v"})", R"({"timestamp":-1})",
    objects::TarnwellTmxVersionInfo{4294967296ull, "v"})
SAMPLE(fsr::LaserScan, R"({"timestamp":7})", R"({"laser_points":"UkxFgX8BAAAAAQ=="})", [] {
    auto impl = boost::make_shared<fsr::detail::LaserScanImpl>();
    // The reply has a single timestamp, 7, and the decoded scan is expected to carry it as both
    // start and end.
    impl->startTimestamp = impl->endTimestamp = 7;
    impl->pose = Pose{};
    return fsr::LaserScan(impl);
}())
SAMPLE(fsr::DeviceInfo, R"({"deviceID":"d","modelId":2})", R"({"modelId":"2"})", fsr::DeviceInfo{"d", 2, "", 0, "", "", ""})
SAMPLE(ImuTreshTestData, R"({"thresh":4})", R"({"thresh":-4})", ImuTreshTestData{0, 0, 0, 0, 0, 0, 4, 0, 0})
SAMPLE(IMURawADCData, R"({"acc_x":-1})", R"({"acc_x":"x"})", IMURawADCData{-1, 0, 0, 0, 0, 0, 0, 0, 0, 0})
SAMPLE(IMURawStandardUnitData, R"({"timestamp":3})", R"({"timestamp":-3})",
    IMURawStandardUnitData{0, 0, 0, 0, 0, 0, 0, 0, 0, 3})
SAMPLE(fsr::BaseHealthInfo, R"({"hasFatal":true})", R"({"baseError":{"a":1}})",
    fsr::BaseHealthInfo{false, false, true, {}, {}, {}, {}, {}})
SAMPLE(fsr::NetworkStatus, R"({"networkstatus":{"k":1}})", R"({"networkstatus":3})", fsr::NetworkStatus{{{"k", "1"}}})
SAMPLE(fsr::TarnwellPrivateConfig, R"({"type":2,"id":"x"})", R"({"type":"2"})",
    fsr::TarnwellPrivateConfig{fsr::PrivateConfigType(2), "x", Json::Value()})
SAMPLE(::norg::robot_platforms::objects::ResponseUserDefinedObject, R"({"payload":"","result":2})", R"({"result":2})",
    ::norg::robot_platforms::objects::ResponseUserDefinedObject{{}, 2})
SAMPLE(fis::ImpactSensorValue, R"({"time":3,"value":true})", R"({"time":-1})", fis::ImpactSensorValue{3, 1.0f})
SAMPLE(objects::UpdateInfo, R"({"new_version":"2"})", R"({"new_version":[]})", objects::UpdateInfo{"", "2", "", ""})
SAMPLE(objects::UpdateProgress, R"({"total_steps":3})", R"({"total_steps":-3})", objects::UpdateProgress{0, 3, "", 0, 0, 0})
SAMPLE(fsr::LidarAutoTweakRequestResult, "2", "\"2\"", fsr::LidarAutoTweakRequestResult(2))
SAMPLE(fsr::LidarAutoTweakStatus, "-1", "2147483648", fsr::LidarAutoTweakStatus(-1))
SAMPLE(fsr::LidarExtrinsicCalibrationData, R"({"tbkbkp":[{"angularDifference":0.5}]})", R"({"tbkbkp":[1]})",
    fsr::LidarExtrinsicCalibrationData{{}, {{0, 0, 0.5f}}})
SAMPLE(fmp::ShelfSize, R"({"shelf_columnar_diameter":1})", R"({"shelf_columnar_width":"1"})", fmp::ShelfSize{1, 0, 0})
SAMPLE(flp::AuxiliaryMappingStatus, "3", "\"3\"", flp::AuxiliaryMappingStatus(3))
SAMPLE(norg::service::AuxiliaryLocationInfo, R"({"current_pose":{"timestamp":"5"},"pose_type":2})",
    R"({"current_pose":{"timestamp":5}})", norg::service::AuxiliaryLocationInfo{5, {}, 0, false, 2})
SAMPLE(JackStaus, R"({"stage":65537,"actual_pos":-2})", R"({"stage":-1})", JackStaus{1, 0, 0, -2})
SAMPLE(boost::optional<Pose>, R"({"x":1,"optional":true})", R"({"optional":"no"})", boost::optional<Pose>(Pose{1}))
SAMPLE(boost::optional<Imu>, R"({"optional":false})", R"({"timestamp":-1})", boost::optional<Imu>())
SAMPLE(boost::optional<flp::RobotFloorStatus>, R"({"building":"B"})", R"({"floor":[]})",
    boost::optional<flp::RobotFloorStatus>(flp::RobotFloorStatus{"B", "", {}}))
SAMPLE(boost::optional<VisualTagPose>, "null", R"({"tagIds":["a"]})", boost::optional<VisualTagPose>())
SAMPLE(std::vector<PoseEntry>, R"([{"name":"n"}])", R"({"a":1})", std::vector<PoseEntry>{PoseEntry{"n", {}, {}, 0, {}}})
SAMPLE(std::vector<std::string>, R"(["a",1,true])", R"([[1]])", std::vector<std::string>{"a", "1", "true"})
SAMPLE(std::vector<Pose>, R"([{"x":1}])", R"([1])", std::vector<Pose>{Pose{1}})
SAMPLE(std::vector<Location>, R"([[1,2]])", R"([[1]])", std::vector<Location>{{1, 2, 0}})
SAMPLE(std::vector<fsr::OperationAuditLog>, R"([{"timestamp":"18446744073709551615"}])", R"({"a":1})",
    std::vector<fsr::OperationAuditLog>{fsr::OperationAuditLog{UINT64_MAX, "", 0, "", "", ""}})
SAMPLE(std::vector<norg::features::artifact_provider::RectangleArea>, R"([{"id":1,"type":0}])", R"([{"usage":"x"}])",
    [] {
        // Only id is assigned, so the other members of the expected area are whatever a
        // default-constructed one holds.
        norg::features::artifact_provider::RectangleArea a;
        a.id = 1;
        return std::vector<norg::features::artifact_provider::RectangleArea>{a};
    }())
SAMPLE(std::vector<Line>, R"({"lines":""})", R"({"lines":5})", std::vector<Line>{})
SAMPLE(std::vector<RectangleF>, R"([{"x":1}])", R"([{"x":"1"}])", std::vector<RectangleF>{RectangleF(1, 0, 0, 0)})
SAMPLE(std::vector<fis::ImpactSensorInfo>, R"([{"id":1,"kind":4}])", R"({"a":1})",
    std::vector<fis::ImpactSensorInfo>{fis::ImpactSensorInfo{1, {}, 0, CoreSensorType::TofCliff, 0}})
SAMPLE(std::vector<fis::ImpactSensorValue>, R"([{"time":1}])", R"([{"time":-1}])",
    std::vector<fis::ImpactSensorValue>{fis::ImpactSensorValue{1, 0}})
SAMPLE(std::vector<norg::features::Region>, "{}", R"([{"points":[]}])", std::vector<norg::features::Region>{})
SAMPLE(std::vector<fmp::Path>, R"([{"path_points":[[1,2]]},{}])", R"([[1]])",
    std::vector<fmp::Path>{fmp::Path::fromPoints({{1, 2, 0}}), fmp::Path::fromPoints({})})
SAMPLE(std::vector<DisabledSensorMaskData>, R"([{"id":-1,"isAlways":true}])", R"([{"id":"a"}])",
    std::vector<DisabledSensorMaskData>{{-1, true}})
SAMPLE(std::vector<SensorBriefInfo>, R"([{"id":2,"type":"sonar","maskPermanencyType":"Always"}])", R"([{"id":[]}])",
    std::vector<SensorBriefInfo>{{2, CoreSensorType::Sonar, false, 1}})
SAMPLE(std::vector<fmp::ShelfSize>, R"([{"shelf_columnar_length":2}])", R"([{"shelf_columnar_length":"2"}])",
    std::vector<fmp::ShelfSize>{fmp::ShelfSize{0, 2, 0}})
SAMPLE(std::vector<KeyFramePose>, R"({"key_frame_poses":""})", "{}", std::vector<KeyFramePose>{})
SAMPLE(std::vector<unsigned char>, "\"UkxFgX8DAAAAAQID\"", "null", bytes3()) // the bytes 1, 2, 3
SAMPLE(std::vector<WeightedPose>, R"([{"pose":{"x":1},"weight":0.5}])", R"({"a":1})",
    std::vector<WeightedPose>{WeightedPose{0.5f, Pose{1}}})
SAMPLE(std::vector<norg::service::AuxiliaryEventInfo>, R"([{"type":2,"data":{"a":1}}])", R"([{"type":"2"}])",
    std::vector<norg::service::AuxiliaryEventInfo>{{2, parse(R"({"a":1})")}})
SAMPLE(std::vector<mdc::DepthCamImageFeature>, R"([{"cameraDesp":"c","depthData":""}])", R"([{"cameraDesp":"c"}])",
    std::vector<mdc::DepthCamImageFeature>{{"c", {}}})
SAMPLE(std::vector<mdc::RGBCameraImageFeature>, "null", R"([{"rgbData":null}])", std::vector<mdc::RGBCameraImageFeature>{})
SAMPLE(PoiMap, R"({"payload":{"a":{"name":"b"}}})", R"({"payload":[1]})", PoiMap{{"a", PoseEntry{"b", {}, {}, 0, {}}}})
SAMPLE(ImpactSensorValueMap, R"({"3":{"time":1}," 5":{},"x":{}})", R"({"3":{"time":"1"}})",
    ImpactSensorValueMap{{3, {1, 0}}, {5, {0, 0}}})
SAMPLE(DepthCameraInfoMap, R"({"payload":{"cam":{"depthFps":30}}})", R"({"payload":3})", [] {
    mdc::DepthCameraInfo info;
    info.depthFps = 30;
    // The reply gives no depthScale, and 0 is the value expected for it.
    info.depthScale = 0;
    return DepthCameraInfoMap{{"cam", info}};
}())
SAMPLE(Poi, R"({"id":"p","pose_entry":{"name":"n"}})", R"({"pose_entry":3})", Poi{"p", PoseEntry{"n", {}, {}, 0, {}}})
SAMPLE(flp::Map, R"({"type":0,"dimension_x":3,"dimension_y":1,"map_data":"UkxFgX8DAAAAAQID"})",
    R"({"type":7})", [] {
        flp::BitmapMap map(flp::makeBitmapMapImpl());
        // The size 3 by 1 matches dimension_x and dimension_y in the reply and the three bytes of
        // data. sameAs compares the map type, this size and the data, so the remaining zeros play
        // no part in the result.
        map.setMapData(0, 0, 3, 1, 0, bytes3(), 0);
        return flp::Map(map);
    }())
SAMPLE(flp::PointPDF, R"({"id":4,"location":{"x":1},"circular_error_probability":0.5,"tags":["a"]})",
    R"({"id":"x"})", flp::PointPDF{4, {1, 0, 0}, 0.5f, {"a"}})
SAMPLE(std::vector<flp::MapKind>, "[0,72]", "[[1]]", std::vector<flp::MapKind>{flp::MapKind::ExploreMap,
    flp::MapKind::VslamMap})
#undef SAMPLE

template <class R>
void checkType()
{
    // All types run inside one test, so without the type name in the trace a failed check wouldn't
    // tell which of them broke.
    SCOPED_TRACE(testing::internal::GetTypeName<R>());
    // Success: the decoded value with the transport's (empty) error.
    const Outcome<R> ok = run<R>(error_code(), parse(Sample<R>::ok));
    EXPECT_EQ(ok.calls, 1);
    EXPECT_FALSE(ok.error.failed()) << ok.error.message();
    EXPECT_TRUE(sameAs(ok.value, Sample<R>::expected()));

    // A failed transport: that error and R{}, without reading the result.
    const error_code lost = boost::asio::error::connection_reset;
    // The reply is the good one on purpose. If a handler decoded it in spite of the error, the
    // value would show it: int would deliver -7 where R{} is 0.
    const Outcome<R> failed = run<R>(lost, parse(Sample<R>::ok));
    EXPECT_EQ(failed.calls, 1);
    EXPECT_EQ(failed.error, lost);
    EXPECT_TRUE(sameAs(failed.value, R{}));

    // A mistyped result: the parse error and R{}.
    if constexpr (Sample<R>::bad != nullptr) {
        // Json::Value is the one type whose bad row is nullptr, since any JSON is a valid value
        // for it. The if constexpr drops this block there, so strlen never sees a null pointer.
        Json::Value bad;
        // parseFrameJson takes the text as a begin and end pointer. When it returns false, the
        // row's raw text is sent as a JSON string instead.
        if (!norg::robot_platforms::detail::parseFrameJson(Sample<R>::bad, Sample<R>::bad + std::strlen(Sample<R>::bad), bad))
            bad = Json::Value(Sample<R>::bad); // a bare text
        const Outcome<R> mistyped = run<R>(error_code(), bad);
        EXPECT_EQ(mistyped.calls, 1);
        EXPECT_EQ(mistyped.error, kParseError);
        EXPECT_TRUE(sameAs(mistyped.value, R{}));
    }
}

// The pointer is there only so that the compiler can deduce the types in the tuple. It is never
// dereferenced, so null will do and no tuple has to be built. The fold over the comma operator
// runs the checks in tuple order.
template <class... R>
void checkAll(std::tuple<R...>*)
{
    (checkType<R>(), ...);
}

} // namespace

TEST(ResponseHandlers, EverySenderResultTypeSucceedsFailsAndRefuses)
{
    // A type added to or removed from SenderResultTypes stops the build here until the count is
    // updated. A new type needs a SAMPLE row as well, because the primary Sample template is
    // declared but not defined, and checkType won't compile without a specialisation.
    static_assert(std::tuple_size_v<SenderResultTypes> == 72);
    checkAll(static_cast<SenderResultTypes*>(nullptr));
    // The one default that is not zero.
    const Outcome<fmp::ShelfSize> shelf = run<fmp::ShelfSize>(boost::asio::error::timed_out, Json::Value());
    // checkType compares a failed reply with R{} and so can't tell what R{} contains; these lines
    // spell it out. A reply that decodes is different: the ShelfSize sample gives only the
    // diameter and expects 0, not -1, for the other two members.
    EXPECT_EQ(shelf.value.shelf_columnar_diameter, -1.0);
    EXPECT_EQ(shelf.value.shelf_columnar_length, -1.0);
    EXPECT_EQ(shelf.value.shelf_columnar_width, -1.0);
}

TEST(ResponseHandlers, InlineRuleEdgeCases)
{
    // One row: the result text, whether it is accepted, and the expected number, which is 0 for
    // refused rows because the callback then gets R{}.
    struct U64Case {
        const char* json;
        bool ok;
        std::uint64_t value;
    };
    // Fractions are cut off (7.9 gives 7), true counts as 1 and null as 0, and decimal text is
    // accepted up to the full 64 bits. Out-of-range input is refused rather than wrapped: -1
    // doesn't become UINT64_MAX, and 18446744073709551616, one past the maximum, doesn't become 0.
    const U64Case u64[] = {
        {"4294967295", true, 4294967295u}, {"7.9", true, 7}, {"true", true, 1}, {"null", true, 0},
        {"1099511627776", true, 1ull << 40}, {"18446744073709551615", true, UINT64_MAX}, {"\"5\"", true, 5},
        {"\"18446744073709551615\"", true, UINT64_MAX}, {"-1", false, 0}, {"\"x\"", false, 0}, {"[]", false, 0},
        {"18446744073709551616", false, 0},
    };
    for (const U64Case& c : u64) {
        SCOPED_TRACE(c.json);
        const auto out = run<std::uint64_t>(error_code(), parse(c.json));
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.error, c.ok ? error_code() : kParseError);
        EXPECT_EQ(out.value, c.value);
    }

    // Shared by the two tables below; value is the one member under test, board_temperature in the
    // first and stage in the second.
    struct IntCase {
        const char* result;
        bool ok;
        int value;
    };
    // The field is divided by ten and cut towards zero: 255 gives 25, and -15 gives -1, where
    // rounding down would give -2. A number sent as text is refused here, unlike in the 64-bit
    // table above.
    const IntCase resources[] = {{R"({"board_temperature10":255})", true, 25}, {R"({"board_temperature10":-15})", true, -1},
        {R"({"board_temperature10":"1"})", false, 0}};
    for (const IntCase& c : resources) {
        const auto out = run<objects::SystemResourceInfo>(error_code(), parse(c.result));
        EXPECT_EQ(out.error, c.ok ? error_code() : kParseError) << c.result;
        EXPECT_EQ(out.value.board_temperature, c.value) << c.result;
    }
    // A stage above 16 bits wraps, so 65537 - 65536 leaves 1 and the reply still succeeds. A
    // negative stage is refused rather than wrapped to 65535, and a missing one reads as 0.
    const IntCase jacks[] = {{R"({"stage":65537})", true, 1}, {R"({"stage":-1})", false, 0}, {"{}", true, 0}};
    for (const IntCase& c : jacks) {
        const auto out = run<JackStaus>(error_code(), parse(c.result));
        EXPECT_EQ(out.error, c.ok ? error_code() : kParseError) << c.result;
        EXPECT_EQ(out.value.stage, c.value) << c.result;
    }

    // Key-frame blobs: whole records only; an empty text is an empty list.
    struct KeyFrameCase {
        // Owns its text, unlike the other tables, because these replies are put together at run
        // time and a const char* would dangle.
        std::string result;
        bool ok;
        std::size_t count;
    };
    // Builds a reply whose blob unpacks to n bytes, each of them 7. Only the length matters to the
    // cases below.
    const auto keyFrames = [](std::size_t n) {
        return R"({"key_frame_poses":")" + json::encodeRleBase64(std::vector<std::uint8_t>(n, 7)).asString() + "\"}";
    };
    // 128 bytes give 2 poses, so a record is 64 bytes. 100 bytes are one record and 36 left over,
    // and the whole reply is refused instead of yielding the first pose. A missing key is an error
    // too, although a blob of no bytes is a valid empty list.
    const KeyFrameCase frames[] = {{keyFrames(128), true, 2}, {keyFrames(100), false, 0}, {keyFrames(0), true, 0},
        {"{}", false, 0}, {R"({"key_frame_poses":5})", false, 0}};
    for (const KeyFrameCase& c : frames) {
        SCOPED_TRACE(c.result);
        const auto out = run<std::vector<KeyFramePose>>(error_code(), parse(c.result));
        EXPECT_EQ(out.error, c.ok ? error_code() : kParseError);
        EXPECT_EQ(out.value.size(), c.count);
    }

    // Camera images: "" is no bytes, null is not a blob.
    EXPECT_EQ(run<std::vector<unsigned char>>(error_code(), parse("\"\"")).error, error_code());
    // A default Json::Value is JSON null. Null is treated differently from type to type: an
    // integer reads it as 0 and a pose list as empty, but here it is refused.
    EXPECT_EQ(run<std::vector<unsigned char>>(error_code(), Json::Value()).error, kParseError);

    // Scans: a point blob that is no whole number of points is refused.
    const std::string scan25 =
        R"({"laser_points":")" + json::encodeRleBase64(std::vector<std::uint8_t>(25, 1)).asString() + "\"}";
    // The text is a well-formed blob of 25 bytes, so it is the length that gets it refused, not
    // the encoding.
    const auto scan = run<fsr::LaserScan>(error_code(), parse(scan25));
    EXPECT_EQ(scan.error, kParseError);
    EXPECT_TRUE(scan.value.isEmpty());

    // std::function hides the result type, so rows for different handlers fit in one table. The
    // price is that each row reports only its error; the values are checked after the loop.
    struct Case {
        const char* name;
        std::function<error_code(const Json::Value&)> handle;
        const char* json;
        bool ok;
    };
    // Shared by the four action rows below.
    const auto action = [](const Json::Value& v) { return run<ActionStatus>(error_code(), v).error; };
    // A missing code is accepted, while a code of the wrong type is not. The int row uses
    // 2147483648, one more than the largest 32-bit int, and expects a refusal rather than a
    // wrapped negative number.
    const Case rows[] = {
        {"action code", action, R"({"code":3})", true},
        {"action without code", action, "{}", true},
        {"action array", action, "[]", false},
        {"action code text", action, R"({"code":"3"})", false},
        {"string from bool", [](const Json::Value& v) { return run<std::string>(error_code(), v).error; }, "true", true},
        {"string from object", [](const Json::Value& v) { return run<std::string>(error_code(), v).error; }, "{}", false},
        {"int over range", [](const Json::Value& v) { return run<int>(error_code(), v).error; }, "2147483648", false},
        {"location text", [](const Json::Value& v) { return run<Location>(error_code(), v).error; }, R"({"x":"1"})", false},
    };
    for (const Case& c : rows)
        EXPECT_EQ(c.handle(parse(c.json)), c.ok ? error_code() : kParseError) << c.name;
    // A missing code has to give status 0, which the table above can't show because it sees only
    // the error.
    EXPECT_EQ(run<ActionStatus>(error_code(), parse("{}")).value, ActionStatus(0));
    EXPECT_EQ(run<std::string>(error_code(), parse("12")).value, "12");
    // An exact comparison works here: 0.1 read as a double and narrowed to float is the same float
    // as 0.1f.
    EXPECT_EQ(run<float>(error_code(), parse("0.1")).value, 0.1f);
    EXPECT_TRUE(sameAs(run<Location>(error_code(), parse(R"({"x":1,"y":2})")).value, Location{1, 2, 0}));
}

TEST(ResponseHandlers, ListResultsFollowTheListRule)
{
    struct Case {
        const char* json;
        bool ok;
    };
    // Among these shapes only an object with members is refused. Null, an empty object and even a
    // bare number or text are accepted, so a caller can't tell them from an empty array by the
    // error.
    const Case cases[] = {{"null", true}, {"{}", true}, {"[]", true}, {"7", true}, {"\"x\"", true}, {R"({"a":1})", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Json::Value v = parse(c.json);
        const error_code want = c.ok ? error_code() : kParseError;
        // The key-frame and image-byte lists don't belong in this group. They are read from blob
        // text, and the first refuses {} and the second null, both of which are accepted here.
        EXPECT_EQ(run<std::vector<Pose>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<std::string>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<PoseEntry>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<WeightedPose>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<fmp::ShelfSize>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<DisabledSensorMaskData>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<fmp::Path>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<norg::features::Region>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<fis::ImpactSensorInfo>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<fis::ImpactSensorValue>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<norg::features::artifact_provider::RectangleArea>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<fsr::OperationAuditLog>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<SensorBriefInfo>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<norg::service::AuxiliaryEventInfo>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<mdc::DepthCamImageFeature>>(error_code(), v).error, want);
        EXPECT_EQ(run<std::vector<mdc::RGBCameraImageFeature>>(error_code(), v).error, want);
    }
    // A failing element fails the whole list: nothing partial.
    const auto out = run<std::vector<Pose>>(error_code(), parse(R"([{"x":1},{"x":"2"}])"));
    // The first pose is good and the second has text for x. The good one has to be thrown away, so
    // a caller never gets a shortened list along with an error.
    EXPECT_EQ(out.error, kParseError);
    EXPECT_TRUE(out.value.empty());
}

TEST(ResponseHandlers, VoidAndBoolResults)
{
    struct Case {
        const char* json;
        bool ok;
        bool value;
    };
    // A result is either a plain boolean or an object whose code is non-zero for true; a missing
    // code counts as 0 and gives false. A bare 1 is refused even though {"code":1} is true.
    // 4294967296 is 2 to the power 32, and it is refused rather than cut to its low 32 bits, which
    // would read as false.
    const Case cases[] = {
        {"true", true, true}, {"false", true, false}, {R"({"code":1})", true, true},
        {R"({"code":0,"codestr":"done"})", true, false}, {"{}", true, false}, {"1", false, false},
        {"\"x\"", false, false}, {R"({"code":"1"})", false, false}, {R"({"code":[]})", false, false},
        {R"({"code":4294967296})", false, false}, {"null", false, false}, {"[true]", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto out = run<bool>(error_code(), parse(c.json));
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.error, c.ok ? error_code() : kParseError);
        EXPECT_EQ(out.value, c.value);
    }
    // The reply says true, so a false value here shows that the result wasn't used once the
    // transport had failed.
    const auto failed = run<bool>(boost::asio::error::timed_out, parse("true"));
    EXPECT_EQ(failed.error, boost::asio::error::timed_out);
    EXPECT_FALSE(failed.value);

    int calls = 0;
    error_code seen;
    TarnwellTcpResponse response;
    response.result = parse("[1]"); // never read
    // Success, a transport error and a Tarnwell error all have to arrive unchanged. The reply is
    // an array, a shape that bool refuses, so a handler that tried to decode it would be likely to
    // show up in the success round.
    for (const error_code& e : {error_code(), error_code(boost::asio::error::timed_out),
             norg::robot_platforms::tarnwell::makeTarnwellError(7)}) {
        TarnwellResponseHandlers::_handleResponse<void>(
            [&](const error_code& got) {
                // seen starts out equal to the first error in the list, so comparing it can't
                // prove that the first callback ran. The final count of 3 does.
                ++calls;
                seen = got;
            },
            e, TarnwellTcpRequest(), response);
        EXPECT_EQ(seen, e);
    }
    EXPECT_EQ(calls, 3);
}

TEST(ResponseHandlers, CallbackRunsOnceOutsideTheDecodeHandler)
{
    // A throwing callback is let out, and is not called a second time with
    // the parse error.
    int calls = 0;
    TarnwellTcpResponse response;
    response.result = parse(R"({"x":1})");
    // The reply is a valid Pose, so decoding succeeds and the exception can only come from the
    // callback. The second check below reuses the same reply, which leaves the empty callback as
    // the one thing that can fail there.
    EXPECT_THROW(TarnwellResponseHandlers::_handleResponse<Pose>(
                     [&](const error_code&, const Pose&) {
                         // Counted before the throw, so that a call which ends in the exception is
                         // still recorded.
                         ++calls;
                         throw std::runtime_error("callback");
                     },
                     error_code(), TarnwellTcpRequest(), response),
        std::runtime_error);
    EXPECT_EQ(calls, 1);
    // An empty callback is a caller's fault, reported as such.
    EXPECT_THROW(TarnwellResponseHandlers::_handleResponse<Pose>({}, error_code(), TarnwellTcpRequest(), response),
        boost::bad_function_call);
}

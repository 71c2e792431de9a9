/*
 * Checks each call of the artifact provider against the request it should send and the reply it
 * should hand back. The test first builds sample areas, lines, points of interest and shelves, and
 * turns them into JSON. A table then pairs a command, its argument text and a canned reply with a
 * lambda that makes the call and checks the result. The samples are shared by the rows, so
 * changing one changes the expected text and the expected result of several operations together. A
 * small separate test covers the defaults of an area.
 */
#include "norg/codec/ArtifactJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/ListJson.h"
#include "norg/codec/MotionJson.h"
#include "norg/codec/PoseEntryJson.h"
#include "tests/norg/features/providers/ProviderFixture.h"

namespace {

using namespace provider_test;
namespace json = norg::system::serialization::json;
using Usage = fap::ArtifactUsage;

// Expected arguments are built by joining strings, so a nested value has to be in the same compact
// form as the text around it. parsedJson goes the other way where a row needs a reply value.
std::string text(const Json::Value& value)
{
    return compactJsonText(value);
}

// Every operation: its command (the wall form for usage 0), its arguments
// on the wire, and the reply's value handed back unchanged.
TEST_F(ProviderTest, ArtifactProviderOperationsSendTheirCommandAndReturnTheReply)
{
    ArtifactProviderImpl& ap = *artifacts;
    // A reply of false, for rows that expect the call to return false. Together with the rows that
    // expect true, they show that the result comes from the reply and is not fixed in the
    // provider.
    const Json::Value no(false);
    fap::RectangleArea area;
    area.id = 12;
    area.shape = core::OrientedRectangleF(1, 2, 3, 4, 0.5f);
    // The area's own usage stays forbidden_area in all rows, while the edit row passes
    // CoverageArea and the bulk add passes ElevatorArea. The outer "usage" must therefore come
    // from the call's argument, and the usage inside the area must go out unchanged.
    area.usage = Usage::ForbiddenArea;
    area.metadata = {{"label", "kitchen"}};
    const fap::RectangleAreas areas{area};
    // The nested text comes from the JSON writers themselves, so the rows check which value is
    // sent and where it sits, not how an area is written. A change in the writer's format moves
    // both sides together and will not fail here.
    const std::string areaJson = text(json::rectangleAreaToJson(area));
    const std::string areasJson = text(json::rectangleAreasToJson(areas));
    const core::Line line{{0.5f, 1}, {2, 1}, 7, {}};
    // Two lines with different ends and ids, so that a lost line or a changed order shows up in
    // the comparison.
    const fap::Lines lines{line, {{0, 0}, {0, 3}, 8, {}}};
    const std::string lineJson = text(json::lineToJson(line));
    const std::string linesJson = text(json::linesToJson(lines));
    Json::Value linesReply;
    // Lines come back inside an object under "lines", for walls and tracks alike, whereas the
    // areas above come back as a bare array. The provider has to unwrap the one and not the other.
    linesReply["lines"] = json::linesToJson(lines);
    const core::RectangleF monitor(1, 2, 3, 0.5f);
    // Written by hand, so this text does pin the format: the keys are in alphabetical order, as
    // jsoncpp writes an object, and whole numbers keep their ".0". The four values all differ, so
    // two swapped fields would be noticed.
    const std::string monitorJson = R"({"height":0.5,"width":3.0,"x":1.0,"y":2.0})";
    core::PoseEntry poi;
    poi.name = "desk";
    poi.pose = core::Pose{1.5, -2, 0, 0.25, 0, 0};
    poi.metadata = {{"floor", "3"}};
    const std::string poiJson = text(json::poseEntryToJson(poi));
    // The id "p1" is the key of the map and is not set in the entry itself. setPois sends this map
    // inside a "payload" object, while addPoi and editPoi send the bare entry without that key.
    const fap::PoiMap pois{{"p1", poi}};
    // The reply to both queries holds the id and the entry side by side. The provider joins them
    // into the pair expected in found, so a lookup by id and one by pose give the same result
    // here.
    Json::Value poiReply;
    poiReply["id"] = "p1";
    poiReply["pose_entry"] = json::poseEntryToJson(poi);
    const fap::Poi found{"p1", poi};
    const fap::ShelfSize shelf{0.05, 0.8, 0.6};
    const fap::ShelfSizes shelves{shelf, {0.04, 1.2, 0.6}};
    // Sizes such as 0.05 have no exact binary form, yet the config row parses this text and
    // compares the result with the originals for equality. The writer must therefore give enough
    // digits to restore each value.
    const std::string shelvesJson = text(json::shelfSizesToJson(shelves));

    // For virtual walls the line calls switch to their own commands: getwalls and clearwalls go
    // out with null arguments, while addwall, addwalls and clearwallbyid still carry the usage.
    // Tracks use the general command and name their usage each time. moveLine is the exception and
    // sends moveline for walls too. Arguments vary in shape: an id for querypoi is a bare JSON
    // string, landmark ids are a bare array, but area ids sit in an object next to the usage. The
    // lambdas capture the samples by reference, so they must run before this test returns.
    runTable({
        {"getRectangleAreas", "getrectangleareas", R"({"usage":"forbidden_area"})", parsedJson(areasJson),
            [&] { EXPECT_EQ(ap.getRectangleAreas(Usage::ForbiddenArea), areas); }},
        {"addRectangleArea", "addrectanglearea", R"({"area":)" + areaJson + R"(,"usage":"forbidden_area"})", no,
            [&] { EXPECT_FALSE(ap.addRectangleArea(Usage::ForbiddenArea, area)); }},
        {"editRectangleArea", "editrectanglearea", R"({"area":)" + areaJson + R"(,"usage":"coverage_area"})",
            std::nullopt, [&] { EXPECT_TRUE(ap.editRectangleArea(Usage::CoverageArea, area)); }},
        {"addRectangleAreas", "addrectangleareas", R"({"areas":)" + areasJson + R"(,"usage":"elevator_area"})",
            std::nullopt, [&] { EXPECT_TRUE(ap.addRectangleAreas(Usage::ElevatorArea, areas)); }},
        {"removeRectangleAreaByIds", "removerectangleareabyids", R"({"ids":[3,12],"usage":"forbidden_area"})", no,
            [&] { EXPECT_FALSE(ap.removeRectangleAreaByIds(Usage::ForbiddenArea, {3, 12})); }},
        {"clearRectangleAreas", "clearrectangleareas", R"({"usage":"dangerous_area"})", std::nullopt,
            [&] { EXPECT_TRUE(ap.clearRectangleAreas(Usage::DangerousArea)); }},
        {"getLines of walls", "getwalls", "null", linesReply, [&] { EXPECT_EQ(ap.getLines(Usage::VirtualWall), lines); }},
        {"getLines of tracks", "getlines", R"({"usage":"virtual_track"})", linesReply,
            [&] { EXPECT_EQ(ap.getLines(Usage::VirtualTrack), lines); }},
        {"addLine of walls", "addwall", R"({"line":)" + lineJson + R"(,"usage":"virtual_wall"})", std::nullopt,
            [&] { EXPECT_TRUE(ap.addLine(Usage::VirtualWall, line)); }},
        {"addLine of tracks", "addline", R"({"line":)" + lineJson + R"(,"usage":"virtual_track"})", no,
            [&] { EXPECT_FALSE(ap.addLine(Usage::VirtualTrack, line)); }},
        {"addLines of walls", "addwalls", R"({"lines":)" + linesJson + R"(,"usage":"virtual_wall"})", std::nullopt,
            [&] { EXPECT_TRUE(ap.addLines(Usage::VirtualWall, lines)); }},
        {"addLines of tracks", "addlines", R"({"lines":)" + linesJson + R"(,"usage":"virtual_track"})",
            std::nullopt, [&] { EXPECT_TRUE(ap.addLines(Usage::VirtualTrack, lines)); }},
        {"removeLineById of walls", "clearwallbyid", R"({"id":7,"usage":"virtual_wall"})", std::nullopt,
            [&] { EXPECT_TRUE(ap.removeLineById(Usage::VirtualWall, 7)); }},
        {"removeLineById of tracks", "removelinebyid", R"({"id":8,"usage":"virtual_track"})", no,
            [&] { EXPECT_FALSE(ap.removeLineById(Usage::VirtualTrack, 8)); }},
        {"clearLines of walls", "clearwalls", "null", std::nullopt,
            [&] { EXPECT_TRUE(ap.clearLines(Usage::VirtualWall)); }},
        {"clearLines of tracks", "clearlines", R"({"usage":"virtual_track"})", std::nullopt,
            [&] { EXPECT_TRUE(ap.clearLines(Usage::VirtualTrack)); }},
        {"moveLine keeps one text for walls", "moveline", R"({"line":)" + lineJson + R"(,"usage":"virtual_wall"})",
            std::nullopt, [&] { EXPECT_TRUE(ap.moveLine(Usage::VirtualWall, line)); }},
        {"moveLines", "movelines", R"({"lines":)" + linesJson + R"(,"usage":"virtual_track"})", no,
            [&] { EXPECT_FALSE(ap.moveLines(Usage::VirtualTrack, lines)); }},
        {"getMapDiscrepancyMonitorAreas", "getmapdiscrepancymonitorareas", "null",
            parsedJson("[" + monitorJson + "]"),
            [&] {
                const auto got = ap.getMapDiscrepancyMonitorAreas();
                // The size is asserted first because got[0] on an empty vector would be undefined
                // behaviour. A failed ASSERT returns from this lambda only, not from the whole
                // test.
                ASSERT_EQ(got.size(), 1u);
                // An exact comparison is fine for these floats, since 3 and 0.5 are both exact in
                // binary.
                EXPECT_EQ(got[0].width, 3.0f);
                EXPECT_EQ(got[0].height, 0.5f);
            }},
        {"addMapDiscrepancyMonitorArea", "addmapdiscrepancymonitorarea", monitorJson, std::nullopt,
            [&] { EXPECT_TRUE(ap.addMapDiscrepancyMonitorArea(monitor)); }},
        {"addMapDiscrepancyMonitorAreas", "addmapdiscrepancymonitorareas", "[" + monitorJson + "]", no,
            [&] { EXPECT_FALSE(ap.addMapDiscrepancyMonitorAreas({monitor})); }},
        {"removeMapDiscrepancyMonitorAreas", "removemapdiscrepancymonitorareas", "[" + monitorJson + "]",
            std::nullopt, [&] { EXPECT_TRUE(ap.removeMapDiscrepancyMonitorAreas({monitor})); }},
        {"clearMapDiscrepancyMonitorAreas", "clearmapdiscrepancymonitorareas", "null", std::nullopt,
            [&] { EXPECT_TRUE(ap.clearMapDiscrepancyMonitorAreas()); }},
        {"setPois", "setpois", R"({"payload":{"p1":)" + poiJson + "}}", std::nullopt,
            [&] { EXPECT_TRUE(ap.setPois(pois)); }},
        {"getPois", "getpois", "null", json::poseEntryMapToJson(pois), [&] { EXPECT_EQ(ap.getPois(), pois); }},
        {"addPoi", "addpoi", poiJson, no, [&] { EXPECT_FALSE(ap.addPoi(poi)); }},
        {"editPoi", "editpoi", poiJson, std::nullopt, [&] { EXPECT_TRUE(ap.editPoi(poi)); }},
        {"addPoiOnCurrentPose", "addpoioncurrentpose", R"({"metadata":{"floor":"3"},"name":"desk"})",
            parsedJson(poiJson), [&] { EXPECT_EQ(ap.addPoiOnCurrentPose("desk", {{"floor", "3"}}), poi); }},
        {"queryPoi", "querypoi", R"("p1")", poiReply, [&] { EXPECT_EQ(ap.queryPoi("p1"), found); }},
        {"queryClosestPoi", "queryclosestpoi", text(json::poseToJson(poi.pose)), poiReply,
            [&] { EXPECT_EQ(ap.queryClosestPoi(poi.pose), found); }},
        {"erasePoi", "erasepoi", R"("p1")", std::nullopt, [&] { EXPECT_TRUE(ap.erasePoi("p1")); }},
        {"clearPois", "clearpois", "null", no, [&] { EXPECT_FALSE(ap.clearPois()); }},
        {"adjustPois", "adjustpois", "null", std::nullopt, [&] { EXPECT_TRUE(ap.adjustPois()); }},
        {"getLaserLandmarks", "getlaserlandmarks", "null", parsedJson("[" + poiJson + "]"),
            [&] { EXPECT_EQ(ap.getLaserLandmarks(), fap::PoseEntries{poi}); }},
        {"setLaserLandmarks", "setlaserlandmarks", "[" + poiJson + "]", std::nullopt,
            [&] { EXPECT_TRUE(ap.setLaserLandmarks({poi})); }},
        {"getCurrentLaserLandmarks", "getcurrentlaserlandmarks", "null", parsedJson("[]"),
            [&] { EXPECT_TRUE(ap.getCurrentLaserLandmarks().empty()); }},
        {"setLaserLandmarkUpdate", "setlaserlandmarkupdate", R"({"value":true})", no,
            [&] { EXPECT_FALSE(ap.setLaserLandmarkUpdate(true)); }},
        {"getLaserLandmarkUpdate", "getlaserlandmarkupdate", "null", std::nullopt,
            [&] { EXPECT_TRUE(ap.getLaserLandmarkUpdate()); }},
        {"removeLaserLandmarks", "removelaserlandmarks", "[4,9]", std::nullopt,
            [&] { EXPECT_TRUE(ap.removeLaserLandmarks({4, 9})); }},
        {"clearLaserLandmarks", "clearlaserlandmarks", "null", std::nullopt,
            [&] { EXPECT_TRUE(ap.clearLaserLandmarks()); }},
        {"getDetectingShelfSize", "getdetectingshelfsize", "null", json::shelfSizeToJson(shelf),
            [&] { EXPECT_EQ(ap.getDetectingShelfSize(), shelf); }},
        {"startDetectingShelfSize", "startdetectingshelfsize", "null", std::nullopt,
            [&] { EXPECT_TRUE(ap.startDetectingShelfSize()); }},
        {"stopDetectingShelfSize", "stopdetectingshelfsize", "null", no,
            [&] { EXPECT_FALSE(ap.stopDetectingShelfSize()); }},
        {"getShelfSizeFromConfig", "getshelfsizefromconfig", "null", parsedJson(shelvesJson),
            [&] { EXPECT_EQ(ap.getShelfSizeFromConfig(), shelves); }},
        {"setShelfSizeToConfig", "setshelfsizetoconfig", shelvesJson, std::nullopt,
            [&] { EXPECT_TRUE(ap.setShelfSizeToConfig(shelves)); }},
    });
}

// A default area is a maintenance area without metadata.
TEST(RectangleAreaTest, DefaultIsAMaintenanceAreaWithoutMetadata)
{
    // Code that fills in only an id and a shape ends up with this usage, so a change of the
    // default would alter what such areas mean.
    const fap::RectangleArea area;
    EXPECT_EQ(area.usage, Usage::MaintenanceArea);
    EXPECT_TRUE(area.metadata.empty());
}

} // namespace

/*
 * Checks the JSON codec for maps in both directions: what the encoder writes, and what the decoder
 * accepts, refuses or skips. Builder functions create one sample map per kind, viaWire takes a map
 * through encoding, text and parsing back to a new map, and impl opens the result so that tests
 * can read its type, stamp and data. Error rows compare the text that thrownBy gives for a call.
 * The last test decodes seed files from disk, so it needs the source tree at run time.
 */
#include "CodecTestSupport.h"

#include "norg/codec/MapJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/transport/TarnwellFrame.h"
#include "tests/support/TestPaths.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace norg::system::serialization::json;
namespace flp = norg::features::location_provider;
using norg::features::artifact_provider::ArtifactUsage;
using norg::features::artifact_provider::RectangleArea;
using norg::robot_platforms::detail::objects::MapPackage;
using codec_test::compact;
using codec_test::expectGolden;
using codec_test::parse;
using codec_test::thrownBy;

namespace {

// Equals 4294967299. Its low 32 bits are 3, so a codec path that keeps 32 bits yields 3 and one
// that keeps 64 bits yields the whole number.
constexpr std::uint64_t kWideStamp = (std::uint64_t(1) << 32) + 3;

flp::BitmapMap bitmap(int w, int h, std::vector<std::uint8_t> cells, std::uint64_t stamp = 9)
{
    flp::BitmapMap map(flp::makeBitmapMapImpl());
    map.setMapData(1.5f, -2.25f, w, h, 0.05f, cells, stamp);
    return map;
}

flp::PointsMap points()
{
    flp::PointsMap map(flp::makePointsMapImpl(0));
    map.resizePoints(2);
    *map.pointAt(0) = {7, {1.5, -2.0, 0.25}, 0.5f, {"dock", "charger"}};
    *map.pointAt(1) = {8, {0, 0, 0}, 0.125f, {}};
    return map;
}

flp::ImageFeaturesMap imageFeatures()
{
    auto impl = flp::makeImageFeaturesMapImpl();
    static_cast<flp::detail::ImageFeaturesMapImpl&>(*impl).timestamp = kWideStamp;
    flp::ImageFeaturesMap map(impl);
    map.setFeatureType(3);
    map.resizeFeatures(2);
    map.featureAt(0)->id = 11;
    map.featureAt(0)->cameraPose.x = 2.5;
    // Mixes the two bytes that BitmapRoundTrip calls escape bytes, a run of four zeros and the
    // highest byte value. Feature 12 below keeps an empty list.
    map.featureAt(0)->features = {0x81, 0x7F, 0, 0, 0, 0, 255};
    map.featureAt(1)->id = 12;
    return map;
}

// One area per usage value the device knows.
flp::RectangleAreaMap areaMap(std::uint64_t stamp = kWideStamp)
{
    flp::RectangleAreaMap map(flp::makeRectangleAreaMapImpl(stamp));
    map.id() = "floor-2";
    std::vector<RectangleArea> areas;
    // Gives eleven areas with ids 102 to 112. The start x of the shape also follows the usage, for
    // example 1.0 for usage 2 and 6.0 for usage 12, so mixed-up areas would not compare equal.
    for (std::uint32_t usage = 2; usage <= 12; ++usage) {
        RectangleArea a;
        a.id = 100 + usage;
        a.usage = ArtifactUsage(usage);
        a.shape = norg::core::OrientedRectangleF(0.5f * usage, 1, 2, 3, 0.75f);
        // The sensor list has to be there as JSON text. The area decoder adds a default list where
        // the key is missing, and the round trip would then no longer compare equal.
        if (a.usage == ArtifactUsage::SensorDisableArea)
            a.metadata["sensor_type"] = norg::robot_platforms::detail::compactJsonText(
                coreSensorTypesToJson({norg::core::CoreSensorType::Sonar}));
        else
            a.metadata["name"] = "area " + std::to_string(usage);
        areas.push_back(a);
    }
    map.appendAreas(areas);
    return map;
}

// The way a map travels: encode, compact text, bounded parse, decode.
flp::Map viaWire(const flp::Map& map)
{
    return mapFromJson(parse(compact(mapToJson(map))));
}

// Dereferences without a check, so the map must hold an impl. The reference stays valid as long as
// some map keeps that impl alive.
flp::detail::MapImpl& impl(const flp::Map& map)
{
    return *map.getImpl();
}

} // namespace

TEST(MapJson, PackageGolden)
{
    MapPackage none;
    none.type = flp::MapType::Points;
    none.kind = flp::MapKind::DbowMap;
    MapPackage tall = none;
    // A width of 0 with a height of 0.5 still counts as an area and is written. With both at 0, as
    // in the first row, the member is left out.
    tall.area = norg::core::RectangleF(1, 2, 0, 0.5f);
    MapPackage withMap(bitmap(2, 1, {0, 255}, 5), flp::MapType::Bitmap, flp::MapKind::ExploreMap, true);
    // This area is not empty, yet the member list below has no "area": a package that carries a
    // map leaves it out.
    withMap.area = norg::core::RectangleF(0, 0, 3, 3);
    expectGolden({
        {"no map, zero area", [&] { return mapPackageToJson(none); }, R"({"type":1,"kind":50,"partially":false})"},
        {"area of width 0, height 0.5", [&] { return mapPackageToJson(tall); },
            R"({"type":1,"kind":50,"partially":false,"area":{"x":1.0,"y":2.0,"width":0.0,"height":0.5}})"},
    });
    const Json::Value withMapJson = mapPackageToJson(withMap);
    EXPECT_EQ(withMapJson.getMemberNames(), (std::vector<std::string>{"kind", "map", "partially", "type"}));
    EXPECT_EQ(compact(withMapJson["map"]["type"]), "0");
    EXPECT_EQ(withMapJson["map"]["dimension_x"].asInt(), 2);
    EXPECT_EQ(decodeRleBase64(withMapJson["map"]["map_data"]), (std::vector<std::uint8_t>{0, 255}));
}

TEST(MapJson, BitmapRoundTrip)
{
    // The 4000 cells match 80 x 50. The runs are 800 of 255, 300 of 0x81 and 500 of 0x7F, each
    // longer than a one-byte count can hold, and a single 0x81 ends the data.
    std::vector<std::uint8_t> runs(4000, 0);
    std::fill(runs.begin() + 100, runs.begin() + 900, 255);
    std::fill(runs.begin() + 1000, runs.begin() + 1300, 0x81);
    std::fill(runs.begin() + 2000, runs.begin() + 2500, 0x7F);
    runs[3999] = 0x81;
    struct Case {
        const char* name;
        int w, h;
        std::vector<std::uint8_t> cells;
    };
    const Case cases[] = {
        {"runs with escape bytes", 80, 50, runs},
        {"lone escape bytes", 4, 1, {0x81, 0x7F, 0x81, 0x81}},
        {"empty", 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const flp::Map back = viaWire(bitmap(c.w, c.h, c.cells, kWideStamp));
        ASSERT_EQ(impl(back).getMapType(), flp::MapType::Bitmap);
        EXPECT_EQ(impl(back).getMapPosition(), Eigen::Vector2f(1.5f, -2.25f));
        EXPECT_EQ(impl(back).getMapDimension(), Eigen::Vector2i(c.w, c.h));
        EXPECT_EQ(impl(back).getMapResolution(), Eigen::Vector2f(0.05f, 0.05f));
        EXPECT_EQ(impl(back).getMapData(), c.cells);
        EXPECT_EQ(impl(back).getMapTimestamp(), 3u); // the low 32 bits travel
    }
    // A bitmap stamp is written as a JSON number, without quotes, in contrast to the area map of
    // the next test, whose stamp is text.
    EXPECT_EQ(compact(mapToJson(bitmap(1, 1, {1}, kWideStamp))["timestamp"]), "3");
}

TEST(MapJson, OtherKindsRoundTrip)
{
    const flp::Map p = viaWire(points());
    ASSERT_EQ(impl(p).getMapType(), flp::MapType::Points);
    flp::PointsMap pts = flp::castToPointsMap(p);
    flp::PointsMap want = points();
    ASSERT_EQ(pts.getPointCount(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pts.pointAt(i)->id, want.pointAt(i)->id);
        EXPECT_EQ(pts.pointAt(i)->location, want.pointAt(i)->location);
        EXPECT_EQ(pts.pointAt(i)->circularErrorProbability, want.pointAt(i)->circularErrorProbability);
        EXPECT_EQ(pts.pointAt(i)->tags, want.pointAt(i)->tags);
    }
    // The JSON has no timestamp member, and the 4 given to the factory leaves no trace in it.
    EXPECT_EQ(compact(mapToJson(flp::PointsMap(flp::makePointsMapImpl(4)))), R"({"points":[],"type":1})");

    const flp::Map f = viaWire(imageFeatures());
    ASSERT_EQ(impl(f).getMapType(), flp::MapType::ImageFeatures);
    flp::ImageFeaturesMap feats = flp::castToImageFeaturesMap(f);
    flp::ImageFeaturesMap wantF = imageFeatures();
    // Unlike the bitmap stamp, this one comes back with its high half.
    EXPECT_EQ(impl(f).getMapTimestamp(), kWideStamp);
    EXPECT_EQ(feats.getFeatureType(), 3u);
    ASSERT_EQ(feats.getFeatureCount(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(feats.featureAt(i)->id, wantF.featureAt(i)->id);
        EXPECT_EQ(feats.featureAt(i)->cameraPose, wantF.featureAt(i)->cameraPose);
        EXPECT_EQ(feats.featureAt(i)->features, wantF.featureAt(i)->features);
    }

    const Json::Value areasJson = mapToJson(areaMap());
    EXPECT_EQ(areasJson["timestamp"], "4294967299");
    EXPECT_EQ(areasJson["type"].asInt(), 3);
    const flp::Map a = mapFromJson(parse(compact(areasJson)));
    flp::RectangleAreaMap areas = flp::castToRectangleAreaMap(a);
    flp::RectangleAreaMap wantA = areaMap();
    ASSERT_FALSE(areas.isEmpty());
    EXPECT_EQ(impl(a).getMapTimestamp(), kWideStamp);
    EXPECT_EQ(areas.getId(), "floor-2");
    EXPECT_EQ(skippedAreaCount(a), 0u);
    ASSERT_EQ(areas.getAreaCount(), wantA.getAreaCount());
    for (std::size_t i = 0; i < areas.getAreaCount(); ++i) {
        SCOPED_TRACE(int(wantA.areaAt(i)->usage));
        EXPECT_EQ(*areas.areaAt(i), *wantA.areaAt(i));
    }
}

TEST(MapJson, DecodeTable)
{
    // The compact text of a JSON string already has its quotes, so it can be pasted into the rows
    // below as a value.
    const std::string cells10 = compact(encodeRleBase64(std::vector<std::uint8_t>(10, 7)));
    struct Case {
        const char* name;
        std::string json;
        const char* error; // "" when the decode succeeds
    };
    // The blob must have exactly dimension_x * dimension_y cells: 5 x 2 = 10 fits, 5 x 3 = 15 and
    // 3 x 3 = 9 do not. The signs need their own check, since -5 * -2 is 10 too. The product needs
    // more than 32 bits, since 65536 * 65536 = 2^32 would wrap to 0 and match an empty blob.
    const Case cases[] = {
        {"empty object", "{}", ""},
        {"null type", R"({"type":null})", ""},
        {"unknown type", R"({"type":7})", "invalid_argument:value"},
        {"negative type", R"({"type":-1})", "invalid_argument:value"},
        {"cells fill 5x2", R"({"dimension_x":5,"dimension_y":2,"map_data":)" + cells10 + "}", ""},
        {"short blob", R"({"dimension_x":5,"dimension_y":3,"map_data":)" + cells10 + "}", "invalid_argument:value"},
        {"long blob", R"({"dimension_x":3,"dimension_y":3,"map_data":)" + cells10 + "}", "invalid_argument:value"},
        {"empty blob", R"({"type":0,"dimension_x":4,"dimension_y":4,"map_data":""})", "invalid_argument:value"},
        {"negative dimension", R"({"dimension_x":-5,"dimension_y":-2,"map_data":)" + cells10 + "}",
            "invalid_argument:value"},
        {"product beyond 32 bits", R"({"dimension_x":65536,"dimension_y":65536,"map_data":""})",
            "invalid_argument:value"},
        {"bad image features form", R"({"type":2,"points":"AAAA"})", "invalid_argument:value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flp::Map map;
        EXPECT_EQ(thrownBy([&] { map = mapFromJson(parse(c.json)); }), c.error);
        if (!*c.error) {
            EXPECT_EQ(impl(map).getMapType(), flp::MapType::Bitmap);
        }
    }
    const flp::Map empty = mapFromJson(parse("{}"));
    EXPECT_EQ(impl(empty).getMapDimension(), Eigen::Vector2i(0, 0));
    EXPECT_TRUE(impl(empty).getMapData().empty());
}

TEST(MapJson, AreaMapSkipsUnreadableAreasAndCountsThem)
{
    Json::Value json = mapToJson(areaMap(5));
    Json::Value three(Json::arrayValue);
    // Keeps the areas with ids 102, 103 and 104 and spoils the usage of the middle one. The
    // elements are copied out before the shorter array replaces the old one.
    three.append(json["areas"][0]);
    three.append(json["areas"][1]);
    three[1]["usage"] = "lake";
    three.append(json["areas"][2]);
    json["areas"] = three;
    const flp::Map map = mapFromJson(parse(compact(json)));
    flp::RectangleAreaMap areas = flp::castToRectangleAreaMap(map);
    ASSERT_EQ(areas.getAreaCount(), 2u);
    // The survivors close up: index 1 now holds the area that was third, with id 104.
    EXPECT_EQ(areas.areaAt(0)->id, json["areas"][0]["id"].asUInt());
    EXPECT_EQ(areas.areaAt(1)->id, json["areas"][2]["id"].asUInt());
    EXPECT_EQ(skippedAreaCount(map), 1u);
    EXPECT_EQ(skippedAreaCount(mapFromJson(parse("{}"))), 0u);
}

TEST(MapJson, CastToBitmapSharesOrIsEmpty)
{
    const flp::Map asMap = bitmap(1, 1, {4});
    const flp::BitmapMap view = flp::castToBitmapMap(asMap);
    // The cast makes a second handle on the same impl, not a copy, so a change to the data through
    // one would show in the other.
    EXPECT_EQ(view.getImpl().get(), asMap.getImpl().get());
    // A cast to the wrong kind does not throw. It gives an empty map, which the encoder turns into
    // null.
    const flp::BitmapMap fromPoints = flp::castToBitmapMap(points());
    EXPECT_TRUE(fromPoints.isEmpty());
    EXPECT_TRUE(bitmapMapToJson(fromPoints).isNull());
    EXPECT_TRUE(mapToJson(flp::Map()).isNull());
}

// The fuzz seeds of the map decoders stay valid replies of every map kind.
TEST(MapJson, FuzzSeedsDecode)
{
    const std::string dir = (varnel::test::sourceDir() / "fuzz/norg/corpus/json/").string();
    const std::pair<const char*, flp::MapType> seeds[] = {
        {"json_47_bitmap_map", flp::MapType::Bitmap},
        {"json_47_points_map", flp::MapType::Points},
        {"json_47_image_features_map", flp::MapType::ImageFeatures},
        {"json_47_rectangle_area_map", flp::MapType::RectangleArea},
    };
    for (const auto& [name, type] : seeds) {
        SCOPED_TRACE(name);
        std::ifstream in(dir + name, std::ios::binary);
        ASSERT_TRUE(in) << dir + name;
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The seed starts with byte 47, the number in its file name, which is not part of the JSON
        // and is cut off below. at() throws on an empty file, which fails the test instead of
        // reading past the end.
        ASSERT_EQ(std::uint8_t(text.at(0)), 47);
        flp::Map map;
        ASSERT_NO_THROW(map = mapFromJson(parse(text.substr(1))));
        EXPECT_EQ(impl(map).getMapType(), type);
    }
}

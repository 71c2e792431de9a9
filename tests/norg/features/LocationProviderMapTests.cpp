// Location-provider maps and the map package: stream forms, the points
// raster, handle kinds and untrusted streams.
#include "norg/core/io/MemoryReadStream.h"
#include "norg/core/io/MemoryWriteStream.h"
#include "norg/features/location_provider/Map.h"
#include "norg/robot_platforms/detail/MapPackage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace norg::features::location_provider;
using norg::features::artifact_provider::ArtifactUsage;
using norg::features::artifact_provider::RectangleArea;
using norg::robot_platforms::detail::objects::MapPackage;
using norg::system::io::MemoryReadStream;
using norg::system::io::MemoryWriteStream;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Writes the map or package into memory and checks the reported success. The bytes are returned
// even when writing fails, so tests can inspect or alter a partial form.
template <typename M>
Bytes bytesOf(M& map, bool expectOk = true) {
    MemoryWriteStream out;
    EXPECT_EQ(map.writeToStream(out), expectOk);
    return out.bytes();
}

// Reads the object from the bytes and passes on the result. If asked, it also reports how far the
// reader got, which shows whether a refused form was abandoned early.
template <typename M>
bool readInto(M& map, const Bytes& bytes, size_t* consumed = nullptr) {
    MemoryReadStream in(bytes);
    const bool ok = map.readFromStream(in);
    if (consumed) *consumed = in.tell();
    return ok;
}

// Builds a points map with timestamp 42. The map is resized first because pointAt hands out
// pointers to points that already exist, through which the values are then stored.
PointsMap pointsMap(std::vector<PointPDF> points) {
    PointsMap map(makePointsMapImpl(42));
    map.resizePoints(points.size());
    for (size_t i = 0; i < points.size(); ++i) *map.pointAt(i) = points[i];
    return map;
}

// Builds one feature with a pose and data and one with neither, so both the filled and the empty
// form go through the stream.
ImageFeaturesMap featuresMap() {
    ImageFeaturesMap map(makeImageFeaturesMapImpl());
    map.setFeatureType(4);
    map.resizeFeatures(2);
    *map.featureAt(0) = {3, {1, 2, 3, 0.5, 0.25, -0.125}, {9, 8, 7}};
    *map.featureAt(1) = {4, {}, {}};
    return map;
}

// Builds a map with one fully set area and one default area. The five shape numbers are the start,
// the end and the half width, from which the bounding box is derived.
RectangleAreaMap areasMap() {
    RectangleAreaMap map(makeRectangleAreaMapImpl(77));
    map.id() = "zones";
    RectangleArea a;
    a.id = 5;
    a.shape = {0, 0, 4, 0, 1};
    a.usage = ArtifactUsage::ForbiddenArea;
    a.metadata = {{"label", "x"}};
    map.appendAreas({a, RectangleArea{}});
    return map;
}

}  // namespace

TEST(LocationProviderMaps, StreamFormsRoundTrip) {
    BitmapMap bitmap(makeBitmapMapImpl());
    bitmap.setMapData(-1.5f, 2.0f, 3, 2, 0.5f, {1, 2, 3, 4, 5, 6}, 99);
    // Starts without an implementation; a successful read of a bitmap has to supply one.
    Map bitmapBack;
    ASSERT_TRUE(readInto(bitmapBack, bytesOf(bitmap)));
    auto& b = *bitmapBack.getImpl();
    EXPECT_EQ(b.getMapType(), MapType::Bitmap);
    EXPECT_EQ(b.getMapArea(), norg::core::RectangleF(-1.5f, 2.0f, 1.5f, 1.0f));  // recomputed from origin, size, resolution
    EXPECT_EQ(b.getMapData(), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(b.getMapResolution(), Eigen::Vector2f(0.5f, 0.5f));

    auto points = pointsMap({{7, {1.5, -2.25, 9}, 0.25f, std::vector<std::string>(255, "t")}, {8, {}, 0, {}}});
    // Created with timestamp 0, so the 42 found below can only have come from the stream.
    PointsMap pointsBack(makePointsMapImpl(0));
    ASSERT_TRUE(readInto(pointsBack, bytesOf(points)));
    ASSERT_EQ(pointsBack.getPointCount(), 2u);
    EXPECT_EQ(pointsBack.pointAt(0)->location.z, 0);  // z is not stored
    EXPECT_EQ(pointsBack.pointAt(0)->location.y, -2.25);
    EXPECT_EQ(pointsBack.pointAt(0)->tags.size(), 255u);
    EXPECT_EQ(pointsBack.getImpl()->getMapTimestamp(), 42u);
    // 255 tags on a point can be written, but 256 make the write fail.
    points.pointAt(1)->tags.assign(256, "t");
    bytesOf(points, false);

    auto features = featuresMap();
    ImageFeaturesMap featuresBack;
    ASSERT_TRUE(readInto(featuresBack, bytesOf(features)));
    EXPECT_EQ(featuresBack.getFeatureType(), 4u);
    EXPECT_EQ(featuresBack.featureAt(0)->cameraPose.pitch, 0.25);
    EXPECT_EQ(featuresBack.featureAt(0)->cameraPose.roll, -0.125);
    EXPECT_EQ(featuresBack.featureAt(0)->features, (Bytes{9, 8, 7}));
    Bytes typeFive = bytesOf(features);
    // The first byte belongs to the feature type, so this turns type 4 into 5, which the reader
    // refuses. The target still holds the features read before, which makes the clearing visible.
    typeFive[0] = 5;
    EXPECT_FALSE(readInto(featuresBack, typeFive));
    EXPECT_EQ(featuresBack.getFeatureCount(), 0u);  // left cleared

    auto areas = areasMap();
    Bytes areaBytes = bytesOf(areas);
    // The version follows eight leading bytes, the four-byte length of the id and the five letters
    // of "zones", so it starts at byte 17.
    const size_t versionAt = 8 + 4 + 5;
    EXPECT_EQ(areaBytes[versionAt], 1);
    areaBytes[versionAt] = 9;  // any version reads
    RectangleAreaMap areasBack;
    ASSERT_TRUE(readInto(areasBack, areaBytes));
    EXPECT_EQ(areasBack.getId(), "zones");
    ASSERT_EQ(areasBack.getAreaCount(), 2u);
    EXPECT_EQ(*areasBack.areaAt(0), *areas.areaAt(0));
    EXPECT_EQ(areasBack.areaAt(0)->shape.boundingBox, areas.areaAt(0)->shape.boundingBox);
}

TEST(LocationProviderMaps, PointsRaster) {
    auto one = pointsMap({{1, {1.0, 2.0, 0}, 0.1f, {}}});
    auto& impl = *one.getImpl();
    // The raster starts one cell beyond the disc: 1.0 - 0.1 - 0.05 = 0.85, and likewise 1.85 in y.
    // With the same margin on the far side it spans 0.3 m, which is six cells of 0.05 m.
    EXPECT_NEAR(impl.getMapPosition().x(), 0.85f, 1e-6);
    EXPECT_NEAR(impl.getMapPosition().y(), 1.85f, 1e-6);
    EXPECT_EQ(impl.getMapDimension(), Eigen::Vector2i(6, 6));
    int marked = 0;
    for (int row = 0; row < 6; ++row)
        for (int c = 0; c < 6; ++c)
            if (impl.getMapData()[row * 6 + c] == 255) {
                ++marked;
                // Measures from the centre of the cell, hence the added 0.025, to the point. The
                // loop shows that no cell outside the disc is marked; that some cell is marked at
                // all is checked after it.
                EXPECT_LE(std::hypot(0.85 + c * 0.05 + 0.025 - 1.0, 1.85 + row * 0.05 + 0.025 - 2.0), 0.1 + 1e-9);
            }
    EXPECT_GT(marked, 0);

    // Points at different extents: every disc centre lies inside the raster.
    auto spread = pointsMap({{1, {-3, 1, 0}, 0.2f, {}}, {2, {4, -2, 0}, 0.5f, {}}});
    const auto area = spread.getImpl()->getMapArea();
    for (auto [x, y, r] : {std::tuple{-3.0, 1.0, 0.2}, std::tuple{4.0, -2.0, 0.5}}) {
        EXPECT_LE(area.x, x - r);
        EXPECT_GE(area.x + area.width, x + r);
        EXPECT_LE(area.y, y - r);
        EXPECT_GE(area.y + area.height, y + r);
    }

    // When emptyRaster is false the raster size is left unchecked; the flag only adds checks when
    // it is true. Points 1e7 m apart would need 2e8 cells along each side, so the map gives an
    // empty raster instead. Radii or locations that are not finite end the same way.
    struct Case {
        const char* name;
        std::vector<PointPDF> points;
        // Height counts towards the distance: a point at z 0.5 with radius 0.1 does not reach the
        // plane, so no cell is marked.
        bool anyCellMarked;
        bool emptyRaster;
    } cases[] = {
        {"z above the radius", {{1, {1, 2, 0.5}, 0.1f, {}}}, false, false},
        {"radius 0", {{1, {1, 2, 0}, 0, {}}}, false, false},
        {"no points", {}, false, true},
        {"points 1e7 m apart", {{1, {0, 0, 0}, 0.1f, {}}, {2, {1e7, 1e7, 0}, 0.1f, {}}}, false, true},
        {"NaN radius", {{1, {1, 2, 0}, std::numeric_limits<float>::quiet_NaN(), {}}}, false, true},
        {"infinite location", {{1, {std::numeric_limits<double>::infinity(), 2, 0}, 0.1f, {}}}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto map = pointsMap(c.points);
        auto& m = *map.getImpl();
        const auto& cells = m.getMapData();
        EXPECT_EQ(std::count(cells.begin(), cells.end(), 255) > 0, c.anyCellMarked);
        if (c.emptyRaster) {
            EXPECT_EQ(m.getMapDimension(), Eigen::Vector2i(0, 0));
            EXPECT_TRUE(cells.empty());
        }
    }
    // The checks at the top of this test asked for the raster, so it has been built by now. The
    // raw pointer stays usable because one keeps the implementation alive.
    auto* raw = dynamic_cast<detail::PointsMapImpl*>(one.getImpl().get());
    EXPECT_TRUE(raw->rasterValid);
    one.pointAt(0);
    EXPECT_FALSE(raw->rasterValid);  // a writable point invalidates the raster
    // Nobody has asked this new map for its raster, so it is not marked valid yet: the raster is
    // built on demand.
    EXPECT_FALSE(dynamic_cast<detail::PointsMapImpl*>(pointsMap({}).getImpl().get())->rasterValid);
}

TEST(LocationProviderMaps, HandlesOfAnotherKind) {
    BitmapMap bitmap(makeBitmapMapImpl());
    // Wrapping an implementation of another kind is accepted; the mismatch surfaces only when a
    // method needs the points interface.
    PointsMap wrong(bitmap.getImpl());
    EXPECT_THROW(wrong.getPointCount(), std::logic_error);
    EXPECT_THROW(PointsMap().pointAt(0), std::logic_error);
    EXPECT_THROW(RectangleAreaMap().id(), std::logic_error);
    EXPECT_THROW(ImageFeaturesMap(makePointsMapImpl(0)).setFeatureType(1), std::logic_error);
    // Casting to another kind gives an empty handle and does not throw.
    EXPECT_FALSE(castToRectangleAreaMap(bitmap));
    EXPECT_TRUE(castToRectangleAreaMap(areasMap()));
    // Reading points into a bitmap implementation fails and leaves it as it was.
    bitmap.setMapData(0, 0, 1, 1, 1, {7}, 1);
    auto onePoint = pointsMap({{1, {}, 0, {}}});
    // Reading reports the wrong kind by returning false, whereas the accessors above throw. Both
    // handles share one implementation, so damage done by the read would show up in the bitmap.
    EXPECT_FALSE(readInto(wrong, bytesOf(onePoint)));
    EXPECT_EQ(bitmap.getMapData(), Bytes{7});
}

TEST(LocationProviderMaps, MapPackages) {
    BitmapMap bitmap(makeBitmapMapImpl());
    bitmap.setMapData(1, 2, 2, 1, 0.5f, {3, 4}, 0);
    struct Case {
        const char* name;
        Map map;
        MapType type;
    } cases[] = {{"bitmap", bitmap, MapType::Bitmap},
                 {"points", pointsMap({{1, {1, 2, 0}, 0.5f, {"a"}}}), MapType::Points},
                 {"image features", featuresMap(), MapType::ImageFeatures},
                 {"rectangle areas", areasMap(), MapType::RectangleArea}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapPackage package(c.map, c.type, MapKind::VslamMap, true);
        const Bytes bytes = bytesOf(package);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 2), (Bytes{1, 1}));
        MapPackage back;
        // The area is set before reading so that a reader overwriting it would be noticed.
        back.area = {1, 2, 3, 4};
        ASSERT_TRUE(readInto(back, bytes));
        EXPECT_EQ(back.type, c.type);
        EXPECT_EQ(back.kind, MapKind::VslamMap);
        EXPECT_EQ(back.area, norg::core::RectangleF(1, 2, 3, 4));  // not part of the form
        EXPECT_EQ(back.map.getImpl()->getMapType(), c.type);
        // Writing the package again must give identical bytes, which also covers map content that
        // is not compared field by field here.
        EXPECT_EQ(bytesOf(back), bytes);
    }
    MapPackage request;
    request.kind = MapKind::ExploreMap;
    // A package without a map reports a failed write, yet its ten header bytes have already
    // reached the stream.
    EXPECT_EQ(bytesOf(request, false).size(), 10u);

    Bytes typeFour = bytesOf(request, false);
    typeFour[2] = 4;
    // Zeros are added behind the header so that the refusal cannot come from running out of input.
    // Stopping at byte 10 shows that the unknown type is rejected before any map data are read.
    typeFour.resize(40, 0);
    MapPackage four;
    size_t consumed = 0;
    EXPECT_FALSE(readInto(four, typeFour, &consumed));
    EXPECT_EQ(consumed, 10u);

    // The package shares its implementation with bitmap. Reading a package of another type must
    // therefore put a new implementation in place and not write into the shared one.
    MapPackage holdsBitmap(bitmap, MapType::Bitmap, MapKind::ExploreMap, false);
    MapPackage pointsPackage(pointsMap({{1, {}, 0, {}}}), MapType::Points, MapKind::UwbMap, false);
    ASSERT_TRUE(readInto(holdsBitmap, bytesOf(pointsPackage)));
    EXPECT_EQ(holdsBitmap.map.getImpl()->getMapType(), MapType::Points);
    EXPECT_EQ(bitmap.getMapData(), (Bytes{3, 4}));  // the bitmap the package held is untouched
}

TEST(LocationProviderMaps, UntrustedStreams) {
    // Each count field set to 0xFFFFFFFF in a 32-byte stream fails at once.
    auto withCount = [](Bytes head) {
        // The count goes directly behind the given fields, and zeros then fill the stream up to 32
        // bytes. A reader that trusted the count would try to reserve room for about four billion
        // entries.
        head.insert(head.end(), {0xFF, 0xFF, 0xFF, 0xFF});
        head.resize(32, 0);
        return head;
    };
    const Bytes pointsHead(12, 0), featuresHead(12, 0);  // the fields before each count
    Bytes areasHead(8, 0);
    areasHead.insert(areasHead.end(), {0, 0, 0, 0, 1, 0, 0, 0});  // empty id, version 1
    PointsMap points;
    ImageFeaturesMap features;
    RectangleAreaMap areas;
    Map bitmap;
    EXPECT_FALSE(readInto(points, withCount(pointsHead)));
    EXPECT_FALSE(readInto(features, withCount(featuresHead)));
    EXPECT_FALSE(readInto(areas, withCount(areasHead)));
    // A bitmap has twenty bytes ahead of its cell count, so it is put together here instead of
    // with the helper.
    Bytes cells(20, 0);
    cells.insert(cells.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    cells.resize(32, 0);
    EXPECT_FALSE(readInto(bitmap, cells));
    // A bitmap whose cell block is not width x height, or whose size is negative, is refused and left cleared.
    BitmapMap source(makeBitmapMapImpl());
    // Two by two needs four cells and three are given. Setting and writing accept this; the check
    // happens on reading.
    source.setMapData(0, 0, 2, 2, 1, {1, 2, 3}, 0);
    Map refused;
    EXPECT_FALSE(readInto(refused, bytesOf(source)));
    // The failed read still leaves an implementation in the handle, so it can be asked for its
    // data.
    EXPECT_TRUE(refused.getImpl()->getMapData().empty());
    source.setMapData(0, 0, -1, 2, 1, {}, 0);
    EXPECT_FALSE(readInto(refused, bytesOf(source)));
    EXPECT_EQ(refused.getImpl()->getMapDimension(), Eigen::Vector2i(0, 0));

    // Cut at every offset of each valid form: false, no crash.
    BitmapMap whole(makeBitmapMapImpl());
    whole.setMapData(1, 2, 2, 2, 0.5f, {1, 2, 3, 4}, 0);
    // The packages wrap each of the four map types, so the cuts below fall inside the header as
    // well as inside every map form.
    MapPackage packages[] = {MapPackage(whole, MapType::Bitmap, MapKind::ExploreMap, false),
                             MapPackage(pointsMap({{1, {1, 2, 0}, 0.5f, {"ab"}}}), MapType::Points, MapKind::UwbMap, false),
                             MapPackage(featuresMap(), MapType::ImageFeatures, MapKind::DbowMap, false),
                             MapPackage(areasMap(), MapType::RectangleArea, MapKind::RectangleAreaMap, false)};
    for (auto& p : packages) {
        const Bytes bytes = bytesOf(p);
        // The full length is left out because the uncut form is valid and would be read
        // successfully.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            // A new package for each cut keeps the remains of one failed read from influencing the
            // next.
            MapPackage back;
            EXPECT_FALSE(readInto(back, Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)))) << cut;
        }
    }
}

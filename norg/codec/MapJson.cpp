/*
 * Converts location maps and map packages to and from JSON. mapToJson picks an encoder by the
 * map's kind and then stamps "type" on the result; mapFromJson reads that number back and picks
 * the matching decoder. Binary content goes through encodeRleBase64 and decodeRleBase64, while
 * points and areas are written as arrays of objects. Decoders build a fresh implementation object
 * and fill it through its handle. Bad input throws, except that single unreadable rectangle areas
 * are dropped, counted and logged.
 */
#include "norg/codec/MapJson.h"

#include "norg/codec/ArtifactJson.h"
#include "norg/codec/CoreTypesJson.h"
#include "norg/codec/FieldTable.h"
#include "norg/core/io/MemoryReadStream.h"
#include "norg/core/io/MemoryWriteStream.h"
#include "norg/core/log/LogSource.h"

#include <limits>
#include <stdexcept>

namespace norg::system::serialization::json {

using namespace detail;
namespace flp = features::location_provider;
using robot_platforms::detail::objects::MapPackage;

namespace {

// A function-local static is built on first use, which avoids depending on the initialization
// order of other translation units.
util::LogSource& logSource()
{
    static util::LogSource source("norg.codec.MapJson");
    return source;
}

// One table serves both directions: pointsMapToJson writes with it and pointPDFFromJson reads with
// it. Each Nested row therefore names an encoder and a decoder, and renaming a key changes both
// sides at once.
constexpr Field<flp::PointPDF> kPointFields[] = {
    field<UInt, &flp::PointPDF::id>("id"),
    field<Nested<&locationToJson, &locationFromJson>, &flp::PointPDF::location>("location"),
    field<RealF32, &flp::PointPDF::circularErrorProbability>("circular_error_probability"),
    field<Nested<&stringsToJson, &tagsFromJson>, &flp::PointPDF::tags>("tags"),
};

// Areas and other extents below this are "no area" (float epsilon, 2^-23).
constexpr float kAreaEpsilon = std::numeric_limits<float>::epsilon();

// Undoes the "points" blob of imageFeaturesMapToJson: text to bytes, then bytes through the map's
// own reader. The byte vector is declared before the stream, so it outlives it. A reader that
// reports failure becomes an exception, so a half-read map is not returned.
flp::Map imageFeaturesMapFromJson(const Json::Value& value)
{
    const std::vector<std::uint8_t> bytes = decodeRleBase64(value["points"]);
    flp::ImageFeaturesMap map(flp::makeImageFeaturesMapImpl());
    io::MemoryReadStream stream(bytes);
    if (!map.readFromStream(stream))
        throw std::invalid_argument("value");
    return map;
}

} // namespace

Json::Value mapPackageToJson(const MapPackage& package)
{
    Json::Value out(Json::objectValue);
    out["type"] = static_cast<int>(package.type);
    out["kind"] = static_cast<int>(package.kind);
    out["partially"] = package.partially;
    // A held map takes precedence and the area is then not written. A package with hasMap set but
    // an empty map gives "map": null. Without a map, one side is enough: width 0 and height 2
    // still write the area, while 0 by 0 writes neither key.
    if (package.hasMap)
        out["map"] = mapToJson(package.map);
    else if (package.area.width > kAreaEpsilon || package.area.height > kAreaEpsilon)
        out["area"] = rectangleFToJson(package.area);
    return out;
}

Json::Value mapToJson(const flp::Map& map)
{
    // Must come before getImpl() is dereferenced on the next step, since an empty handle has no
    // map type to ask for.
    if (map.isEmpty())
        return Json::nullValue;
    const flp::MapType type = map.getImpl()->getMapType();
    Json::Value out;
    switch (type) {
    case flp::MapType::Bitmap:
        out = bitmapMapToJson(flp::castToBitmapMap(map));
        break;
    case flp::MapType::Points:
        out = pointsMapToJson(flp::castToPointsMap(map));
        break;
    case flp::MapType::ImageFeatures:
        out = imageFeaturesMapToJson(flp::castToImageFeaturesMap(map));
        break;
    case flp::MapType::RectangleArea:
        out = rectangleAreaMapToJson(flp::castToRectangleAreaMap(map));
        break;
    default:
        // Returns directly, because adding "type" to the still null value below would turn it into
        // an object.
        return Json::nullValue;
    }
    // Added here rather than in the kind encoders, so calling one of those directly gives an
    // object without "type".
    out["type"] = static_cast<int>(type);
    return out;
}

flp::Map mapFromJson(const Json::Value& value)
{
    const Json::Value& type = value["type"];
    if (type.isNull())
        return bitmapMapFromJson(value);
    // An unknown type fails rather than reading as an empty bitmap layer,
    // which a map save would store and report as a success.
    switch (type.asInt()) {
    // These literals have to stay equal to the MapType values that mapToJson writes with its cast.
    // asInt throws for text, so "type": "1" is an error and not a points map.
    case 0:
        return bitmapMapFromJson(value);
    case 1:
        return pointsMapFromJson(value);
    case 2:
        return imageFeaturesMapFromJson(value);
    case 3:
        return rectangleAreaMapFromJson(value);
    default:
        throw std::invalid_argument("value");
    }
}

Json::Value bitmapMapToJson(const flp::BitmapMap& map)
{
    if (map.isEmpty())
        return Json::nullValue;
    flp::detail::MapImpl& impl = *map.getImpl();
    Json::Value out(Json::objectValue);
    out["real_x"] = impl.getMapPosition().x();
    out["real_y"] = impl.getMapPosition().y();
    out["dimension_x"] = impl.getMapDimension().x();
    out["dimension_y"] = impl.getMapDimension().y();
    // One number stands for the resolution: x is written, and the decoder hands a single value to
    // setMapData.
    out["resolution"] = impl.getMapResolution().x();
    out["map_data"] = encodeRleBase64(impl.getMapData());
    // The mask keeps the value within what the decoder's asUInt accepts; 0x100000005 is written as
    // 5.
    out["timestamp"] = Json::UInt(impl.getMapTimestamp() & 0xFFFFFFFFu);
    return out;
}

// The cell count must equal width times height: 3 by 2 needs exactly 6 bytes, and 5 or 7 throw.
// Negative sizes are refused before the casts, which would turn -1 into a huge number, and the
// product is taken in 64 bits because 70000 by 70000 overflows 32. Missing dimensions read as 0,
// so an object with neither sizes nor blob gives a map without cells.
flp::BitmapMap bitmapMapFromJson(const Json::Value& value)
{
    const int width = value["dimension_x"].asInt();
    const int height = value["dimension_y"].asInt();
    const float x = float(value["real_x"].asDouble());
    const float y = float(value["real_y"].asDouble());
    const float resolution = float(value["resolution"].asDouble());
    // A map without cells may leave the blob out.
    const Json::Value& blob = value["map_data"];
    std::vector<std::uint8_t> cells = blob.isNull() ? std::vector<std::uint8_t>() : decodeRleBase64(blob);
    const Json::UInt timestamp = value["timestamp"].asUInt();
    // Readers index the cells by dimension: a blob that does not fill it
    // exactly would send them out of bounds.
    if (width < 0 || height < 0 || std::uint64_t(width) * std::uint64_t(height) != cells.size())
        throw std::invalid_argument("value");
    flp::BitmapMap map(flp::makeBitmapMapImpl());
    // Sets the geometry with an empty cell list; the decoded cells are moved in afterwards, which
    // spares a copy. The size check has to stay above the move, which gives the contents of cells
    // away.
    map.setMapData(x, y, width, height, resolution, {}, timestamp);
    map.getMapData() = std::move(cells);
    return map;
}

Json::Value pointsMapToJson(const flp::PointsMap& map)
{
    // Read through the implementation: the handle's writable accessor would
    // mark the raster stale.
    const auto* points = dynamic_cast<const flp::detail::PointsMapImpl*>(map.getImpl().get());
    // Stays an empty array when the cast gives null, so "points" is present in every result.
    Json::Value list(Json::arrayValue);
    if (points)
        for (const flp::PointPDF& point : points->points)
            list.append(writeFields<flp::PointPDF>(point, kPointFields));
    Json::Value out(Json::objectValue);
    out["points"] = std::move(list);
    return out;
}

flp::PointsMap pointsMapFromJson(const Json::Value& value)
{
    flp::PointsMap map(flp::makePointsMapImpl(value["timestamp"].asUInt()));
    const Json::Value& points = value["points"];
    // Anything but an array leaves the map without points instead of throwing. An entry that fails
    // to decode does throw and loses the whole map, unlike a rectangle area.
    if (points.isArray()) {
        // The slots must exist first, because the loop assigns through the pointer that pointAt
        // returns.
        map.resizePoints(points.size());
        for (Json::ArrayIndex i = 0; i < points.size(); ++i)
            *map.pointAt(i) = pointPDFFromJson(points[i]);
    }
    return map;
}

flp::PointPDF pointPDFFromJson(const Json::Value& value)
{
    return readFields<flp::PointPDF>(value, kPointFields);
}

Json::Value imageFeaturesMapToJson(const flp::ImageFeaturesMap& map)
{
    flp::ImageFeaturesMap features = map;
    io::MemoryWriteStream stream;
    // A failed write throws, so a truncated blob is not sent as if it were complete.
    if (!features.writeToStream(stream))
        throw std::invalid_argument("value");
    Json::Value out(Json::objectValue);
    out["timestamp"] = uint64ToJson(features.getImpl()->getMapTimestamp());
    out["points"] = encodeRleBase64(stream.bytes());
    return out;
}

// There is no per-area catch here: an area that rectangleAreaToJson rejects fails the whole map,
// whereas the decoder skips such entries.
Json::Value rectangleAreaMapToJson(const flp::RectangleAreaMap& map)
{
    flp::RectangleAreaMap areas = map;
    Json::Value list(Json::arrayValue);
    for (std::size_t i = 0; i < areas.getAreaCount(); ++i)
        list.append(rectangleAreaToJson(*areas.areaAt(i)));
    Json::Value out(Json::objectValue);
    out["timestamp"] = uint64ToJson(areas.getImpl()->getMapTimestamp());
    out["id"] = areas.getId();
    out["areas"] = std::move(list);
    return out;
}

flp::RectangleAreaMap rectangleAreaMapFromJson(const Json::Value& value)
{
    // Time stamp and id are read outside the try below, so an error in either fails the whole map.
    const std::uint64_t timestamp = uint64FromJson(value["timestamp"]);
    flp::RectangleAreaMap map(flp::makeRectangleAreaMapImpl(timestamp));
    map.id() = value["id"].asString();
    const Json::Value& list = value["areas"];
    if (!list.isArray())
        return map;
    std::vector<features::artifact_provider::RectangleArea> areas;
    std::size_t skipped = 0;
    for (const Json::Value& area : list) {
        try {
            // rectangleAreaFromJson throws before push_back runs, so a bad entry adds nothing and
            // the remaining areas keep their order. Of three areas with a bad second one, the
            // first and third are appended, skippedAreas becomes 1 and the warning says 1 of 3.
            areas.push_back(rectangleAreaFromJson(area));
        } catch (const std::exception& e) {
            ++skipped;
        }
    }
    map.appendAreas(areas);
    if (skipped > 0) {
        // The static_cast relies on makeRectangleAreaMapImpl having created this implementation a
        // few steps above.
        static_cast<flp::detail::RectangleAreaMapImpl&>(*map.getImpl()).skippedAreas = skipped;
        logSource().warn("Rectangle area map \"%s\": %zu of %u areas could not be read and were left out",
            map.getId().c_str(), skipped, list.size());
    }
    return map;
}

std::size_t skippedAreaCount(const flp::Map& map)
{
    // The cast is dynamic because the map may be of another kind; that, like an empty handle,
    // gives null and a count of 0.
    const auto* impl = dynamic_cast<const flp::detail::RectangleAreaMapImpl*>(map.getImpl().get());
    return impl ? impl->skippedAreas : 0;
}

} // namespace norg::system::serialization::json

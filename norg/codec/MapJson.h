#pragma once

// Codecs of the location provider's maps and of the map package the map
// commands carry. A map travels as an object of its kind plus "type"
// (0 bitmap, 1 points, 2 image features, 3 rectangle areas); bitmap cells and
// the image-features binary form travel as RLE+base64 blobs.
// Error channel: see JsonConventions.h (decoders throw; a bitmap whose cells
// do not fill its dimension and an unknown map type throw
// std::invalid_argument("value")).

#include "norg/codec/JsonConventions.h"
#include "norg/features/location_provider/Map.h"
#include "norg/robot_platforms/detail/MapPackage.h"

#include <cstddef>

namespace norg::system::serialization::json {

// "type", "kind", "partially", then "map" when the package holds one, else
// "area" when the area has a width or height above float epsilon.
Json::Value mapPackageToJson(const robot_platforms::detail::objects::MapPackage& package);

// Null for an empty handle. Decoding: a missing or null "type" reads as a
// bitmap map.
Json::Value mapToJson(const features::location_provider::Map& map);
features::location_provider::Map mapFromJson(const Json::Value& value);

// The time stamp travels as its low 32 bits.
Json::Value bitmapMapToJson(const features::location_provider::BitmapMap& map);
features::location_provider::BitmapMap bitmapMapFromJson(const Json::Value& value);

Json::Value pointsMapToJson(const features::location_provider::PointsMap& map);
features::location_provider::PointsMap pointsMapFromJson(const Json::Value& value);
features::location_provider::PointPDF pointPDFFromJson(const Json::Value& value);

// Decoded by mapFromJson through the map's own binary reader.
Json::Value imageFeaturesMapToJson(const features::location_provider::ImageFeaturesMap& map);

// An area that fails to decode is left out (one unknown usage must not lose
// the whole layer); the count of such areas is kept with the map.
Json::Value rectangleAreaMapToJson(const features::location_provider::RectangleAreaMap& map);
features::location_provider::RectangleAreaMap rectangleAreaMapFromJson(const Json::Value& value);
// Areas the decoder left out of this map (0 for other maps).
std::size_t skippedAreaCount(const features::location_provider::Map& map);

} // namespace norg::system::serialization::json

/*
 * Carries one map to or from the device as a ten-byte header followed by the map's own serialized
 * form. The header holds two flag bytes, then the map type and kind as 32-bit values. Its type
 * alone picks the body's format in both directions, so reader and writer must keep the same field
 * order and the same cases.
 */
#include "norg/robot_platforms/detail/MapPackage.h"

#include "norg/core/io/StreamTransfer.h"

namespace norg::robot_platforms::detail::objects {

namespace lp = features::location_provider;
using system::io::IStream;

MapPackage::MapPackage(const lp::Map& map_, const lp::MapType& type_, const lp::MapKind& kind_, bool partially_)
    : map(map_), type(type_), kind(kind_), hasMap(true), partially(partially_) {}

// Fields are overwritten as they arrive, so after a false result the package may hold a new header
// with an old or half-read map. Standard exceptions, such as those from a short read, become false
// here, while the writer lets them through.
bool MapPackage::readFromStream(IStream& stream) {
    try {
        std::uint8_t flags[2];
        std::uint32_t values[2];
        system::io::readExact(stream, flags, 2);
        hasMap = flags[0] != 0;
        partially = flags[1] != 0;
        system::io::readExact(stream, values, 8);
        type = lp::MapType(values[0]);
        kind = lp::MapKind(values[1]);
        switch (type) {
            case lp::MapType::Bitmap:
                return map.readFromStream(stream);  // an empty map gets a bitmap, a held map is filled in place
            case lp::MapType::Points: {
                lp::PointsMap points(lp::makePointsMapImpl(0));
                // Assigned before the read, so the points reach map only if both handles share one
                // implementation.
                map = points;
                return points.readFromStream(stream);
            }
            case lp::MapType::ImageFeatures: {
                lp::ImageFeaturesMap features(lp::makeImageFeaturesMapImpl());
                map = features;
                return features.readFromStream(stream);
            }
            case lp::MapType::RectangleArea: {
                lp::RectangleAreaMap areas(lp::makeRectangleAreaMapImpl(0));
                map = areas;
                return areas.readFromStream(stream);
            }
        }
        // A type value outside the four cases ends here, with the header already consumed.
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool MapPackage::writeToStream(IStream& stream) {
    const std::uint8_t flags[2] = {std::uint8_t(hasMap ? 1 : 0), std::uint8_t(partially ? 1 : 0)};
    const std::uint32_t values[2] = {std::uint32_t(type), std::uint32_t(kind)};
    system::io::writeExact(stream, flags, 2);
    system::io::writeExact(stream, values, 8);
    // The casts follow type, not the map's actual class, so the two must agree.
    switch (type) {
        case lp::MapType::Bitmap:
            return map.writeToStream(stream);
        case lp::MapType::Points:
            return lp::castToPointsMap(map).writeToStream(stream);
        case lp::MapType::ImageFeatures:
            return lp::castToImageFeaturesMap(map).writeToStream(stream);
        case lp::MapType::RectangleArea:
            return lp::castToRectangleAreaMap(map).writeToStream(stream);
    }
    return false;
}

}  // namespace norg::robot_platforms::detail::objects

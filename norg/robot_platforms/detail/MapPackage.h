#pragma once
// One location-provider map with the type and kind that say which device map
// it is, the area meant and whether it is only part of that map. Stream form:
// u8 hasMap, u8 partially, u32 type, u32 kind, then the map's own form by
// type (the body is read and written by type whatever hasMap says; the area
// is not part of it).
#include "norg/core/Rectangle.h"
#include "norg/core/io/ISerializable.h"
#include "norg/features/location_provider/Map.h"

namespace norg::robot_platforms::detail::objects {

class MapPackage : public virtual system::io::ISerializable {
public:
    MapPackage() = default;
    // A package that carries the map (hasMap true, area zero).
    MapPackage(const features::location_provider::Map& map, const features::location_provider::MapType& type,
               const features::location_provider::MapKind& kind, bool partially);

    // False for a short stream, a type other than 0..3 or a failing body;
    // the fields read so far keep their new values.
    bool readFromStream(system::io::IStream& stream) override;
    // A short write of the header throws std::runtime_error; a body that
    // cannot be written (no map, a map of another kind) gives false.
    bool writeToStream(system::io::IStream& stream) override;

    features::location_provider::Map map;
    features::location_provider::MapType type = features::location_provider::MapType::Bitmap;
    features::location_provider::MapKind kind = features::location_provider::MapKind::ExploreMap;
    core::RectangleF area;
    bool hasMap = false;
    bool partially = false;
};

}  // namespace norg::robot_platforms::detail::objects

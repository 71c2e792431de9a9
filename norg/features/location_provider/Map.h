#pragma once
// The location provider's maps: a small handle (Map or one of its four
// subclasses) over a shared implementation. Copying a handle shares the
// implementation. Each handle reads and writes its own byte stream form;
// reads check every count and length against the bytes the stream still
// holds (when it knows) before sizing anything.
//
//   PointsMap points(makePointsMapImpl(timestamp));
//   points.resizePoints(1);
//   *points.pointAt(0) = {7, {1.0, 2.0, 0}, 0.1f, {}};
//   points.getImpl()->getMapDimension();   // the cell raster, built on demand
//
// Subclass operations on an empty handle or one of another kind throw
// std::logic_error.
#include "norg/core/CoreTypes.h"
#include "norg/core/Rectangle.h"
#include "norg/core/io/ISerializable.h"
#include "norg/features/artifact_provider/RectangleArea.h"
#include "norg/features/location_provider/MapRecords.h"
#include "norg/system/ObjectHandle.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace norg::features::location_provider {

enum class MapType : std::uint32_t { Bitmap = 0, Points = 1, ImageFeatures = 2, RectangleArea = 3 };

// Which of the device's maps is meant; values not listed pass through unchanged.
enum class MapKind : std::uint32_t {
    ExploreMap = 0,
    UwbMap = 20,
    DbowMap = 50,
    MarkerMap = 70,
    VslamMap = 72,
    RectangleAreaMap = 80,
};

namespace detail {

class MapImpl : public boost::enable_shared_from_this<MapImpl> {
public:
    MapImpl() = default;
    MapImpl(const MapImpl&) = delete;
    MapImpl& operator=(const MapImpl&) = delete;
    virtual ~MapImpl() = default;
    virtual core::RectangleF& getMapArea() = 0;
    virtual Eigen::Vector2f& getMapPosition() = 0;
    virtual Eigen::Vector2i& getMapDimension() = 0;
    virtual Eigen::Vector2f& getMapResolution() = 0;
    virtual std::uint64_t getMapTimestamp() = 0;
    virtual std::vector<std::uint8_t>& getMapData() = 0;
    // Empties the content and keeps the frame (origin, resolution, ...).
    virtual void clear() = 0;
    virtual MapType getMapType() = 0;
};

// The frame and cells every implementation carries.
struct MapFrame {
    Eigen::Vector2f origin = Eigen::Vector2f::Zero();
    Eigen::Vector2i dimension = Eigen::Vector2i::Zero();
    Eigen::Vector2f resolution = Eigen::Vector2f::Zero();
    core::RectangleF area;
    std::uint64_t timestamp = 0;
    std::vector<std::uint8_t> cells;
};

// An implementation whose accessors are its frame's fields.
template <MapType Type>
class FramedMapImpl : public MapImpl, public MapFrame {
public:
    core::RectangleF& getMapArea() override { return area; }
    Eigen::Vector2f& getMapPosition() override { return origin; }
    Eigen::Vector2i& getMapDimension() override { return dimension; }
    Eigen::Vector2f& getMapResolution() override { return resolution; }
    std::uint64_t getMapTimestamp() override { return timestamp; }
    std::vector<std::uint8_t>& getMapData() override { return cells; }
    MapType getMapType() override { return Type; }
};

class BitmapMapImpl : public FramedMapImpl<MapType::Bitmap> {
public:
    void clear() override;
};

class PointsMapImpl : public MapImpl, public MapFrame {
public:
    // A rebuild that would need more cells than this leaves the raster empty.
    static constexpr std::uint64_t kMaxRasterCells = std::uint64_t(1) << 28;

    std::vector<PointPDF> points;
    bool rasterValid = false;

    core::RectangleF& getMapArea() override;
    Eigen::Vector2f& getMapPosition() override;
    Eigen::Vector2i& getMapDimension() override;
    Eigen::Vector2f& getMapResolution() override { return resolution; }
    std::uint64_t getMapTimestamp() override { return timestamp; }
    std::vector<std::uint8_t>& getMapData() override;
    void clear() override;
    MapType getMapType() override { return MapType::Points; }
    // Marks every cell whose centre lies within a point's disc (255); runs
    // when the raster is not valid. Points with a non-finite location or
    // radius, or a raster beyond kMaxRasterCells, give an empty raster.
    void rebuildRaster();

private:
    void _ensureRaster();
};

class ImageFeaturesMapImpl : public FramedMapImpl<MapType::ImageFeatures> {
public:
    std::vector<ImageFeaturesObservation> observations;
    std::uint32_t featureType = 0;
    void clear() override;
};

class RectangleAreaMapImpl : public FramedMapImpl<MapType::RectangleArea> {
public:
    std::vector<artifact_provider::RectangleArea> areas;
    std::string id;
    // Areas a decoder had to leave out of this map; not part of any stored form.
    std::size_t skippedAreas = 0;
    void clear() override;
};

}  // namespace detail

boost::shared_ptr<detail::MapImpl> makeBitmapMapImpl();
boost::shared_ptr<detail::MapImpl> makePointsMapImpl(std::uint64_t timestamp);
boost::shared_ptr<detail::MapImpl> makeImageFeaturesMapImpl();
boost::shared_ptr<detail::MapImpl> makeRectangleAreaMapImpl(std::uint64_t timestamp);

// Reads and writes the bitmap form (origin, dimension, resolution, cells).
class Map : public system::ObjectHandle<Map, detail::MapImpl>, public virtual system::io::ISerializable {
public:
    Map() = default;
    Map(boost::shared_ptr<detail::MapImpl> impl) : ObjectHandle(std::move(impl)) {}
    bool readFromStream(system::io::IStream& stream) override;
    bool writeToStream(system::io::IStream& stream) override;
};

class BitmapMap : public Map {
public:
    using Map::Map;
    void setMapData(float x, float y, int width, int height, float resolution, const std::vector<std::uint8_t>& cells,
                    std::uint64_t timestamp);
    std::vector<std::uint8_t>& getMapData();
};

class PointsMap : public Map {
public:
    using Map::Map;
    std::size_t getPointCount() const;
    void resizePoints(std::size_t count);
    // Writable; the raster is rebuilt on its next use.
    PointPDF* pointAt(std::size_t index);
    bool readFromStream(system::io::IStream& stream) override;
    bool writeToStream(system::io::IStream& stream) override;
};

class ImageFeaturesMap : public Map {
public:
    using Map::Map;
    std::size_t getFeatureCount() const;
    void resizeFeatures(std::size_t count);
    ImageFeaturesObservation* featureAt(std::size_t index);
    std::uint32_t getFeatureType() const;
    void setFeatureType(std::uint32_t type);
    bool readFromStream(system::io::IStream& stream) override;
    bool writeToStream(system::io::IStream& stream) override;
};

class RectangleAreaMap : public Map {
public:
    using Map::Map;
    std::size_t getAreaCount() const;
    void resizeAreas(std::size_t count);
    void appendAreas(const std::vector<artifact_provider::RectangleArea>& areas);
    artifact_provider::RectangleArea* areaAt(std::size_t index);
    std::string getId() const;
    std::string& id();
    bool readFromStream(system::io::IStream& stream) override;
    bool writeToStream(system::io::IStream& stream) override;
};

// Handles sharing the implementation when it is of that kind, else empty.
BitmapMap castToBitmapMap(const Map& map);
RectangleAreaMap castToRectangleAreaMap(const Map& map);
PointsMap castToPointsMap(const Map& map);
ImageFeaturesMap castToImageFeaturesMap(const Map& map);

}  // namespace norg::features::location_provider

#pragma once
// Reads the composite map format (see CompositeMapFormat.h) into a
// CompositeMap, one layer per section in file order.
//
//   CompositeMapReader reader;
//   std::string error;
//   boost::shared_ptr<CompositeMap> map = reader.loadFromStream(error, stream);  // empty on failure
//
// Earlier body forms are converted to the current model; sections of a kind
// or compression this system does not interpret become UnknownMapLayer and
// keep their stored bytes. Every count and length from the data is checked
// against the bytes that can hold it before anything is allocated for it.
#include "norg/robot_platforms/objects/CompositeMap.h"
#include "norg/robot_platforms/objects/CompositeMapRw.h"

#include <memory>
#include <unordered_map>

namespace norg::robot_platforms::objects {

class CompositeMapReaderImpl : public CompositeMapRwImplBase {
public:
    struct FileHeader {
        char magic[4] = {};
        std::uint16_t headerSize = 0;
        std::uint16_t version1 = 0, version2 = 0, version3 = 0;
        std::uint32_t sectionCount = 0;
    };

    CompositeMapReaderImpl();
    ~CompositeMapReaderImpl();
    // Reads one map or throws (CompositeMapException, boost::bad_lexical_cast
    // for malformed numbers in metadata, stream exceptions).
    boost::shared_ptr<CompositeMap> loadFromStream(system::io::IStream& stream);

    void doLoadFileHeader_(FileHeader& header, core::Metadata& metadata, system::io::IStream& stream);
    boost::shared_ptr<MapLayer> doLoadOneMapSection_(system::io::IStream& stream);
    // A key already read in the same block keeps its first value.
    static const std::uint8_t* deserializeMetadataFromMem(core::Metadata& out, const std::uint8_t* pos,
                                                         const std::uint8_t* end);
    static void deserializeMetadataFromStream(core::Metadata& out, system::io::IStream& stream);

    class MapLayerFactoryBase {
    public:
        explicit MapLayerFactoryBase(CompositeMapReaderImpl* owner) : _owner(owner) {}
        virtual ~MapLayerFactoryBase() = default;
        virtual boost::shared_ptr<MapLayer> createMapLayerByMem(core::Metadata&& metadata, const Bytes& stored,
                                                                int compression) = 0;

    protected:
        CompositeMapReaderImpl* const _owner;
    };
    class UnknownMapLayerFactory;
    class GridMapLayerFactory;
    class LineMapLayerFactory;
    class PoseMapLayerFactory;
    class PointsMapLayerFactory;
    class ImageFeaturesMapLayerFactory;
    class RectangleAreaLayerFactory;
    class PolygonAreaLayerFactory;

private:
    std::vector<std::unique_ptr<MapLayerFactoryBase>> _factories;
    std::unordered_map<std::string, MapLayerFactoryBase*> _registry;
    MapLayerFactoryBase* _unknownFactory = nullptr;
    Bytes _stored;
};

class CompositeMapReader {
public:
    // The map (errorText cleared), or empty with the exception's text.
    boost::shared_ptr<CompositeMap> loadFromStream(std::string& errorText, system::io::IStream& stream);

private:
    CompositeMapReaderImpl _impl;
};

}  // namespace norg::robot_platforms::objects

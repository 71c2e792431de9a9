#pragma once
// Writes a CompositeMap in the composite map format (see CompositeMapFormat.h).
//
//   CompositeMapWriter writer;
//   std::string error;
//   if (!writer.saveToStream(error, stream, map)) { /* error names the failure */ }
//
// Each layer goes to the section writer registered for its "type" entry, or
// to the unknown-layer writer, which writes a kept body unchanged; an
// UnknownMapLayer always goes there, so every map that reads can be saved
// (a kept section of a registered type included). A failed
// save leaves what was written before the failure in the stream.
#include "norg/robot_platforms/objects/CompositeMap.h"
#include "norg/robot_platforms/objects/CompositeMapRw.h"

#include <functional>
#include <memory>
#include <unordered_map>

namespace norg::robot_platforms::objects {

class CompositeMapWriterImpl : public CompositeMapRwImplBase {
public:
    CompositeMapWriterImpl();
    ~CompositeMapWriterImpl();
    // Writes the whole map or throws (CompositeMapException, stream exceptions).
    void saveToStream(system::io::IStream& stream, const CompositeMap& map);

    class MapSectionWriterBase {
    public:
        explicit MapSectionWriterBase(CompositeMapWriterImpl* owner) : _owner(owner) {}
        virtual ~MapSectionWriterBase() = default;
        virtual void writeMapSection(system::io::IStream& stream, const MapLayer& layer) = 0;
        // One section: the u32 size, the metadata block, the stored body.
        void doWriteMapSection_(system::io::IStream& stream, const Bytes& metadata, const Bytes& body);
        void doWriteMapSection_(system::io::IStream& stream, const Bytes& metadata, const std::uint8_t* body,
                                std::size_t length);

    protected:
        CompositeMapWriterImpl* const _owner;
    };
    class UnknownMapSectionWriter;
    class GridMapSectionWriter;
    class LineMapSectionWriter;
    class PoseMapSectionWriter;
    class PointsMapSectionWriter;
    class ImageFeaturesMapSectionWriter;
    class RectangleAreaMapSectionWriter;
    class PolygonAreaLayerSectionWriter;

    void doSaveFileHeader_(system::io::IStream& stream, const CompositeMap& map);
    // Throws "MetadataTooManyEntries" above 65535 entries (or strings too long).
    static void serializeMetadataAppToMem(Bytes& out, const core::Metadata& metadata);
    // As above, with `key` holding `value`: replaced in place when present,
    // else added as the block's first entry.
    static void serializeMetadataWithOverwriteKvAppToMem(Bytes& out, const core::Metadata& metadata,
                                                         const std::string& key, const std::string& value);

private:
    // The steps every registered kind shares: metadata (with "count" for the
    // counted kinds), the body built by appendBody, compression, the section.
    void writeSection(system::io::IStream& stream, MapSectionWriterBase& writer, const MapLayer& layer, bool counted,
                      std::uint64_t count, const std::function<void(Bytes&)>& appendBody);
    // As above for a body the layer already holds in one piece: written (or
    // compressed) from where it is, without a copy.
    void writeSectionInPlace(system::io::IStream& stream, MapSectionWriterBase& writer, const MapLayer& layer,
                             const Bytes& body);
    void serializeSectionMetadata(const MapLayer& layer, bool counted, std::uint64_t count);
    void finishSection(system::io::IStream& stream, MapSectionWriterBase& writer, const MapLayer& layer,
                       const std::uint8_t* body, std::size_t length);

    std::vector<std::unique_ptr<MapSectionWriterBase>> _writers;
    std::unordered_map<std::string, MapSectionWriterBase*> _registry;
    MapSectionWriterBase* _unknownWriter = nullptr;
    Bytes _metadataBuffer;
    Bytes _bodyBuffer;
    Bytes _compressedBuffer;
};

class CompositeMapWriter {
public:
    // True on success (errorText cleared); false with the exception's text.
    bool saveToStream(std::string& errorText, system::io::IStream& stream, const CompositeMap& map);

private:
    CompositeMapWriterImpl _impl;
};

}  // namespace norg::robot_platforms::objects

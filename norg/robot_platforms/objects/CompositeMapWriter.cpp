/*
 * Turns a map in memory into a file header followed by one size-prefixed section per layer. The
 * layer's "type" entry selects a section writer, which casts the layer to its concrete class and
 * supplies the body. Metadata is serialized first, then the body is built or borrowed, compressed
 * if the metadata asks for it, and only then sent, because the size in front must be known. The
 * metadata, body and compression buffers belong to the implementation object and are reused by
 * successive sections, so one object can serve only one save at a time.
 */
#include "norg/robot_platforms/objects/CompositeMapWriter.h"

#include <limits>

namespace norg::robot_platforms::objects {

using system::io::IStream;

namespace {

// The "type" text alone does not prove the layer's class, so the cast is checked. A layer whose
// metadata names another kind raises the caller's error instead of being read as the wrong class.
template <typename Layer>
const Layer& castLayer(const MapLayer& layer, const char* errorName) {
    const auto* typed = dynamic_cast<const Layer*>(&layer);
    if (!typed) NORG_CVCM_THROW(errorName);
    return *typed;
}

// Narrows to 32-bit float, so a saved coordinate can differ slightly from the one in memory:
// 16777217.0 is stored as 16777216.
void appendF32(CompositeMapRwImplBase::Bytes& out, double value) { CompositeMapRwImplBase::appendNum(out, float(value)); }

void appendTags(CompositeMapRwImplBase::Bytes& out, const std::vector<std::string>& tags, const char* tooMany) {
    // The count is stored in a single byte, so the limit is enforced before the cast could wrap
    // it.
    if (tags.size() > kMaxTags) NORG_CVCM_THROW(tooMany);
    CompositeMapRwImplBase::appendNum(out, std::uint8_t(tags.size()));
    for (const auto& tag : tags) CompositeMapRwImplBase::serializeStrAppToMem(out, tag);
}

}  // namespace

class CompositeMapWriterImpl::UnknownMapSectionWriter : public MapSectionWriterBase {
public:
    using MapSectionWriterBase::MapSectionWriterBase;
    void writeMapSection(IStream& stream, const MapLayer& layer) override {
        const auto& unknown = castLayer<UnknownMapLayer>(layer, "DownCastToUnknownMapLayerFailed");
        _owner->_metadataBuffer.clear();
        serializeMetadataAppToMem(_owner->_metadataBuffer, unknown.metadata());
        // The body is already in its stored form and the metadata still describes it, including
        // any compression entry. Compressing it again or rewriting "count" here would make the two
        // disagree.
        doWriteMapSection_(stream, _owner->_metadataBuffer, unknown.body());
    }
};

class CompositeMapWriterImpl::GridMapSectionWriter : public MapSectionWriterBase {
public:
    using MapSectionWriterBase::MapSectionWriterBase;
    void writeMapSection(IStream& stream, const MapLayer& layer) override {
        const auto& grid = castLayer<GridMapLayer>(layer, "DownCastToGridMapLayerFailed");
        // Cells are sent from the layer's own storage, and no "count" entry is added or refreshed
        // for this kind.
        _owner->writeSectionInPlace(stream, *this, grid, grid.cells());
    }
};

class CompositeMapWriterImpl::LineMapSectionWriter : public MapSectionWriterBase {
public:
    using MapSectionWriterBase::MapSectionWriterBase;
    void writeMapSection(IStream& stream, const MapLayer& layer) override {
        const auto& lines = castLayer<LineMapLayer>(layer, "DownCastToLineMapLayerFailed");
        // The count comes from the container, not from the layer's metadata, so an outdated
        // "count" entry cannot reach the stream.
        _owner->writeSection(stream, *this, lines, true, lines.lines().size(), [&](Bytes& body) {
            for (const auto& [name, line] : lines.lines()) {
                serializeStrAppToMem(body, name);
                appendF32(body, line.start.x);
                appendF32(body, line.start.y);
                appendF32(body, line.end.x);
                appendF32(body, line.end.y);
                serializeMetadataAppToMem(body, line.metadata);
            }
        });
    }
};

class CompositeMapWriterImpl::PoseMapSectionWriter : public MapSectionWriterBase {
public:
    using MapSectionWriterBase::MapSectionWriterBase;
    void writeMapSection(IStream& stream, const MapLayer& layer) override {
        const auto& poses = castLayer<PoseMapLayer>(layer, "DownCastToPoseMapLayerFailed");
        _owner->writeSection(stream, *this, poses, true, poses.poses().size(), [&](Bytes& body) {
            for (const auto& [name, entry] : poses.poses()) {
                serializeStrAppToMem(body, name);
                // Tags sit between the name and the coordinates, and carry their own count because
                // their total length varies.
                appendTags(body, entry.tags, "TooManyTagsInOnePoseEntry");
                appendF32(body, entry.pose.x);
                appendF32(body, entry.pose.y);
                appendF32(body, entry.pose.yaw);
                // Only the low eight bits are stored: flags of 0x105 go out as 0x05.
                appendNum(body, std::uint8_t(entry.flags & 0xFF));
                serializeMetadataAppToMem(body, entry.metadata);
            }
        });
    }
};

class CompositeMapWriterImpl::PointsMapSectionWriter : public MapSectionWriterBase {
public:
    using MapSectionWriterBase::MapSectionWriterBase;
    void writeMapSection(IStream& stream, const MapLayer& layer) override {
        const auto& points = castLayer<PointsMapLayer>(layer, "DownCastToPointsMapLayerFailed");
        _owner->writeSection(stream, *this, points, true, points.points().size(), [&](Bytes& body) {
            // Sized for untagged entries and filled by pointer in one pass; a
            // tagged entry widens the buffer by its tags.
            std::size_t at = body.size();
            // kPointEntryFixedBytes must equal the total size of the five fixed fields stored
            // below. Changing a field without the constant would make the pointer writes overrun
            // the buffer or leave stray bytes at its end.
            body.resize(at + kPointEntryFixedBytes * points.points().size());
            for (const auto& p : points.points()) {
                if (p.tags.size() > kMaxTags) NORG_CVCM_THROW("TooManyTagsInOnePointPdfEntry");
                if (!p.tags.empty()) {
                    std::size_t extra = 0;
                    // Each tag needs two bytes of length plus its text. Tags "a" and "door" add (2
                    // + 1) + (2 + 4) = 9 bytes, which moves the end of the buffer so that the
                    // entries still to come keep their fixed room.
                    for (const auto& tag : p.tags) extra += 2 + tag.size();
                    body.resize(body.size() + extra);
                }
                // The pointer is taken afresh for each point, after any resize, since growing the
                // vector may move its storage. Only the offset in at survives from one pass to the
                // next.
                std::uint8_t* out = body.data() + at;
                putNum(out, p.id);
                putNum(out, float(p.location.x));
                putNum(out, float(p.location.y));
                putNum(out, p.circularErrorProbability);
                putNum(out, std::uint8_t(p.tags.size()));
                for (const auto& tag : p.tags) {
                    // A throw here leaves no part of this section in the stream, because the body
                    // is finished before anything of it is sent.
                    if (tag.size() > kMaxString) NORG_CVCM_THROW("Utf8StringTooLong");
                    putNum(out, std::uint16_t(tag.size()));
                    std::memcpy(out, tag.data(), tag.size());
                    out += tag.size();
                }
                // Turning the pointer back into an offset carries the position over the next
                // resize. After the last point it equals the body's size.
                at = std::size_t(out - body.data());
            }
        });
    }
};

class CompositeMapWriterImpl::ImageFeaturesMapSectionWriter : public MapSectionWriterBase {
public:
    using MapSectionWriterBase::MapSectionWriterBase;
    void writeMapSection(IStream& stream, const MapLayer& layer) override {
        const auto& features = castLayer<ImageFeaturesMapLayer>(layer, "DownCastToImageFeaturesMapLayerFailed");
        _owner->writeSection(stream, *this, features, true, features.observations().size(), [&](Bytes& body) {
            for (const auto& o : features.observations()) {
                appendNum(body, o.id);
                // The order is position first, then yaw, pitch and roll. The six values carry no
                // labels in the body, so the order is part of the format.
                for (double v : {o.cameraPose.x, o.cameraPose.y, o.cameraPose.z, o.cameraPose.yaw, o.cameraPose.pitch,
                                 o.cameraPose.roll})
                    appendF32(body, v);
                if (o.features.size() > std::numeric_limits<std::uint32_t>::max())
                    NORG_CVCM_THROW("TooManyFeaturesInOneFeaturesObservationEntry");
                // The feature data has no terminator, so this count is what tells a reader where
                // the next observation starts.
                appendNum(body, std::uint32_t(o.features.size()));
                body.insert(body.end(), o.features.begin(), o.features.end());
            }
        });
    }
};

class CompositeMapWriterImpl::RectangleAreaMapSectionWriter : public MapSectionWriterBase {
public:
    using MapSectionWriterBase::MapSectionWriterBase;
    void writeMapSection(IStream& stream, const MapLayer& layer) override {
        const auto& areas = castLayer<RectangleAreaMapLayer>(layer, "DownCastToRectangleAreaMapLayerFailed");
        _owner->writeSection(stream, *this, areas, true, areas.areas().size(), [&](Bytes& body) {
            for (const auto& a : areas.areas()) {
                appendNum(body, a.id);
                // These five values are written as floats without conversion, 20 bytes in total,
                // with halfwidth last.
                for (float v : {a.shape.sx, a.shape.sy, a.shape.ex, a.shape.ey, a.shape.halfwidth}) appendNum(body, v);
                // The cast fixes the stored width at four bytes, whatever type usage has in
                // memory.
                appendNum(body, std::uint32_t(a.usage));
                serializeMetadataAppToMem(body, a.metadata);
            }
        });
    }
};

class CompositeMapWriterImpl::PolygonAreaLayerSectionWriter : public MapSectionWriterBase {
public:
    using MapSectionWriterBase::MapSectionWriterBase;
    void writeMapSection(IStream& stream, const MapLayer& layer) override {
        const auto& areas = castLayer<PolygonAreaMapLayer>(layer, "DownCastToPolygonAreaMapLayerFailed");
        _owner->writeSection(stream, *this, areas, true, areas.areas().size(), [&](Bytes& body) {
            for (const auto& a : areas.areas()) {
                // The count byte and the points must agree, or the reader would
                // take bytes of the next area as points (or miss some).
                if (a.pointCount != a.points.size()) NORG_CVCM_THROW("PolygonAreaPointCountMismatch");
                appendNum(body, a.id);
                appendNum(body, a.pointCount);
                for (const auto& p : a.points) {
                    appendF32(body, p.x);
                    appendF32(body, p.y);
                }
                serializeMetadataAppToMem(body, a.metadata);
            }
        });
    }
};

CompositeMapWriterImpl::CompositeMapWriterImpl() {
    // Clearing a vector keeps its capacity, so these reservations and any later growth are reused
    // from section to section.
    _metadataBuffer.reserve(1024);
    _bodyBuffer.reserve(8192);
    _compressedBuffer.reserve(8192);
    // The registry and _unknownWriter hold plain pointers, while _writers owns the objects. The
    // pointer is taken before the move empties the unique_ptr, and it stays good when _writers
    // grows because only the owning handles are relocated.
    auto add = [this](std::unique_ptr<MapSectionWriterBase> writer, const char* type) {
        if (type) _registry[type] = writer.get();
        else _unknownWriter = writer.get();
        _writers.push_back(std::move(writer));
    };
    // A null type marks the fallback writer, which is kept out of the registry and so cannot be
    // picked by a "type" text.
    add(std::make_unique<UnknownMapSectionWriter>(this), nullptr);
    add(std::make_unique<GridMapSectionWriter>(this), media_type::kGrid);
    add(std::make_unique<LineMapSectionWriter>(this), media_type::kLine);
    add(std::make_unique<PoseMapSectionWriter>(this), media_type::kPose);
    add(std::make_unique<PointsMapSectionWriter>(this), media_type::kPoints);
    add(std::make_unique<ImageFeaturesMapSectionWriter>(this), media_type::kImageFeatures);
    add(std::make_unique<RectangleAreaMapSectionWriter>(this), media_type::kRectangleArea);
    add(std::make_unique<PolygonAreaLayerSectionWriter>(this), media_type::kPolygonArea);
}

CompositeMapWriterImpl::~CompositeMapWriterImpl() = default;

void CompositeMapWriterImpl::saveToStream(IStream& stream, const CompositeMap& map) {
    // Checked before the header, so a stream that cannot be written fails with its own error and
    // receives nothing.
    if (!stream.canWrite()) NORG_CVCM_THROW("StreamNotWriteable");
    doSaveFileHeader_(stream, map);
    for (const auto& layer : map.layers) {
        // A kept section goes back as it was read, whatever its type names.
        if (dynamic_cast<const UnknownMapLayer*>(layer.get())) {
            _unknownWriter->writeMapSection(stream, *layer);
            continue;
        }
        // Layers that get this far are not UnknownMapLayer objects. One with no "type", or with an
        // unregistered one, therefore ends in the fallback writer's failed cast, and the save
        // throws instead of dropping the layer. The layer pointer must not be null.
        const auto type = layer->metadata().find("type");
        const auto it = type == layer->metadata().end() ? _registry.end() : _registry.find(type->second);
        (it == _registry.end() ? _unknownWriter : it->second)->writeMapSection(stream, *layer);
    }
}

void CompositeMapWriterImpl::doSaveFileHeader_(IStream& stream, const CompositeMap& map) {
    // A map with a default needs version 2; any other map is marked 1. The same number fills all
    // three version fields below.
    const std::uint16_t version = map.hasDefault() ? 2 : 1;
    if (map.layers.size() > std::numeric_limits<std::uint32_t>::max()) NORG_CVCM_THROW("TooManyMapSections");
    _metadataBuffer.clear();
    serializeMetadataAppToMem(_metadataBuffer, map.metadata);
    // The header size field is 16 bits wide and covers the metadata block too, so the metadata
    // must be serialized before the fixed part can be built.
    if (kCvcmHeaderSize + _metadataBuffer.size() > 65535) NORG_CVCM_THROW("CvcmFileHeaderSizeTooLarge");
    Bytes head(kCvcmMagic, kCvcmMagic + 4);
    appendNum(head, std::uint16_t(kCvcmHeaderSize + _metadataBuffer.size()));
    for (int i = 0; i < 3; ++i) appendNum(head, version);
    // This field completes the fixed part: 4 bytes of magic, 2 of size, 6 of versions and 4 of
    // section count, 16 in all. Its value must match the number of sections that saveToStream goes
    // on to write.
    appendNum(head, std::uint32_t(map.layers.size()));
    if (stream.write(head.data(), head.size()) != int(head.size())) NORG_CVCM_THROW("WriteCvcmFileHeaderFailed");
    exactWrite(stream, _metadataBuffer.data(), _metadataBuffer.size(), "WriteCvcmFileHeadMetadataFailed");
}

// Appends without clearing, so the same routine serves both section metadata and the metadata of
// single entries inside a body. An empty map still takes two bytes, a count of zero.
void CompositeMapWriterImpl::serializeMetadataAppToMem(Bytes& out, const core::Metadata& metadata) {
    if (metadata.size() > kMaxMetadataEntries) NORG_CVCM_THROW("MetadataTooManyEntries");
    appendNum(out, std::uint16_t(metadata.size()));
    for (const auto& [key, value] : metadata) {
        serializeStrAppToMem(out, key);
        serializeStrAppToMem(out, value);
    }
}

void CompositeMapWriterImpl::serializeMetadataWithOverwriteKvAppToMem(Bytes& out, const core::Metadata& metadata,
                                                                      const std::string& key, const std::string& value) {
    const bool present = metadata.count(key) != 0;
    // The entry count goes out ahead of the entries, so it must be known whether the key adds one.
    // With key "count", a block holding only "type" is written as 2 entries, while one that
    // already holds both also stays at 2.
    const std::size_t entries = metadata.size() + (present ? 0 : 1);
    if (entries > kMaxMetadataEntries) NORG_CVCM_THROW("MetadataTooManyEntries");
    appendNum(out, std::uint16_t(entries));
    if (!present) {
        serializeStrAppToMem(out, key);
        serializeStrAppToMem(out, value);
    }
    for (const auto& [k, v] : metadata) {
        serializeStrAppToMem(out, k);
        // The layer's own metadata is const and stays as it was; the new value appears only in the
        // serialized block.
        serializeStrAppToMem(out, k == key ? value : v);
    }
}

void CompositeMapWriterImpl::writeSection(IStream& stream, MapSectionWriterBase& writer, const MapLayer& layer,
                                          bool counted, std::uint64_t count,
                                          const std::function<void(Bytes&)>& appendBody) {
    // Metadata waits in _metadataBuffer until finishSection sends it, so appendBody must write
    // only to the buffer it is given.
    serializeSectionMetadata(layer, counted, count);
    _bodyBuffer.clear();
    appendBody(_bodyBuffer);
    finishSection(stream, writer, layer, _bodyBuffer.data(), _bodyBuffer.size());
}

void CompositeMapWriterImpl::writeSectionInPlace(IStream& stream, MapSectionWriterBase& writer, const MapLayer& layer,
                                                 const Bytes& body) {
    // The body is passed on by pointer, so it must stay unchanged until the section has been sent.
    serializeSectionMetadata(layer, false, 0);
    finishSection(stream, writer, layer, body.data(), body.size());
}

void CompositeMapWriterImpl::serializeSectionMetadata(const MapLayer& layer, bool counted, std::uint64_t count) {
    _metadataBuffer.clear();
    // The count is stored as decimal text like other metadata values, so 12 entries become "12".
    if (counted) serializeMetadataWithOverwriteKvAppToMem(_metadataBuffer, layer.metadata(), "count", std::to_string(count));
    else serializeMetadataAppToMem(_metadataBuffer, layer.metadata());
}

void CompositeMapWriterImpl::finishSection(IStream& stream, MapSectionWriterBase& writer, const MapLayer& layer,
                                           const std::uint8_t* body, std::size_t length) {
    // The choice follows the layer's metadata, the same entries that were just serialized, so the
    // stored block names the compression actually applied. An unsupported name is not stored raw:
    // doCompressAppend throws on it.
    const int compression = compressionTypeOf(layer.metadata());
    if (compression != kNoCompression) {
        _compressedBuffer.clear();
        // The compressor takes a 32-bit length. Without this check a body of 2^32 + 5 bytes would
        // be cast to 5 and silently cut short.
        if (length > std::numeric_limits<std::uint32_t>::max()) NORG_CVCM_THROW("MapSectionSizeTooLarge");
        doCompressAppend(compression, _compressedBuffer, body, std::uint32_t(length));
        // From here on the section's size and body refer to the packed bytes. They live in a
        // separate buffer because the compressor is still reading the source while it appends.
        body = _compressedBuffer.data();
        length = _compressedBuffer.size();
    }
    writer.doWriteMapSection_(stream, _metadataBuffer, body, length);
}

void CompositeMapWriterImpl::MapSectionWriterBase::doWriteMapSection_(IStream& stream, const Bytes& metadata,
                                                                      const Bytes& body) {
    doWriteMapSection_(stream, metadata, body.data(), body.size());
}

void CompositeMapWriterImpl::MapSectionWriterBase::doWriteMapSection_(IStream& stream, const Bytes& metadata,
                                                                      const std::uint8_t* body, std::size_t length) {
    // The size counts its own four bytes: 6 bytes of metadata and a 10-byte body give 4 + 6 + 10 =
    // 20. The sum is made in 64 bits so that the limit check sees the true total before it is
    // narrowed.
    const std::uint64_t size = 4 + std::uint64_t(metadata.size()) + length;
    if (size > std::numeric_limits<std::uint32_t>::max()) NORG_CVCM_THROW("MapSectionSizeTooLarge");
    const std::uint32_t size32 = std::uint32_t(size);
    if (stream.write(&size32, 4) != 4) NORG_CVCM_THROW("WriteMapSectionSizeFailed");
    exactWrite(stream, metadata.data(), metadata.size(), "WriteMapSectionMetadataFailed");
    exactWrite(stream, body, length, "WriteMapBodyFailed");
}

bool CompositeMapWriter::saveToStream(std::string& errorText, IStream& stream, const CompositeMap& map) {
    // The writer can be used again after a failed save, since each buffer is cleared before it is
    // next filled.
    return runReportingFailure(errorText, [&] { _impl.saveToStream(stream, map); });
}

}  // namespace norg::robot_platforms::objects

/*
 * Reads a composite map from a binary stream: a file header with metadata, then sections that each
 * hold a size, metadata and a body. The section's "type" entry selects a factory from the
 * registry, which takes the metadata over, unpacks the body and walks it with a Cursor. Unknown
 * types and unsupported compressions go to a factory that keeps the bytes as they are. The
 * factories point back to their reader and share its buffers, so sections are read strictly one at
 * a time. The first malformed value ends the whole load with a named error.
 */
#include "norg/robot_platforms/objects/CompositeMapReader.h"

#include "norg/codec/CoreTypesJson.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace norg::robot_platforms::objects {

using system::io::IStream;
using features::artifact_provider::ArtifactUsage;

namespace {

// A read position in an unpacked body; every read names its error.
struct Cursor {
    // pos and end bound the unread bytes as a half-open range. They point into a body the cursor
    // does not own, so that buffer must neither change nor be reallocated while the cursor is in
    // use.
    const std::uint8_t* pos;
    const std::uint8_t* end;

    explicit Cursor(const CompositeMapRwImplBase::Bytes& body) : pos(body.data()), end(body.data() + body.size()) {}
    std::size_t left() const { return std::size_t(end - pos); }
    template <typename T>
    T num(const char* errorName) {
        T value{};
        pos = CompositeMapRwImplBase::deserializeNumValFromMem_T(pos, end, value, errorName);
        return value;
    }
    // Coordinates take 4 bytes in the body although the fields are doubles; widening a float to a
    // double is exact.
    double f32(const char* errorName) { return double(num<float>(errorName)); }
    std::string str() {
        std::string s;
        pos = CompositeMapRwImplBase::deserializeStrFromMem(s, pos, end);
        return s;
    }
    std::vector<std::string> tags(const char* countError) {
        // The count is a single byte, so there are at most 255 tags, and an entry without tags
        // spends just one byte on them.
        std::vector<std::string> out(num<std::uint8_t>(countError));
        for (auto& tag : out) tag = str();
        return out;
    }
    core::Metadata metadata() {
        core::Metadata m;
        pos = CompositeMapReaderImpl::deserializeMetadataFromMem(m, pos, end);
        return m;
    }
};

// The steps every factory shares: the section metadata replaces what the
// constructor put there, and name, usage and type follow their entries.
template <typename Layer>
boost::shared_ptr<Layer> makeLayer(core::Metadata&& metadata) {
    // An entry missing from the section leaves its setter uncalled. The values are copied into new
    // strings before they are passed, so a setter never receives a reference into the metadata it
    // belongs to.
    auto layer = boost::make_shared<Layer>();
    layer->metadata() = std::move(metadata);
    const auto& m = layer->metadata();
    if (auto it = m.find("name"); it != m.end()) layer->setName(std::string(it->second));
    if (auto it = m.find("usage"); it != m.end()) layer->setUsage(std::string(it->second));
    if (auto it = m.find("type"); it != m.end()) layer->setType(std::string(it->second));
    return layer;
}

// Reads and removes "count"; a count the body cannot hold (each entry takes at
// least minEntry bytes) fails as a cut entry would, before any allocation.
std::uint64_t takeCount(MapLayer& layer, const char* missingError, std::size_t bodySize, std::size_t minEntry,
                        const char* cutError) {
    std::uint64_t count = 0;
    if (!getMetadataCount(layer.metadata(), "count", count)) NORG_CVCM_THROW(missingError);
    // From here on the size of the layer's container is the only count, so a layer edited later
    // cannot carry an outdated number in its metadata.
    layer.metadata().erase("count");
    // Dividing avoids the overflow that count * minEntry could produce. With a 45-byte body and
    // 20-byte entries, 45 / 20 allows 2 and refuses 3. This is only an upper bound: longer entries
    // are still checked by the reads themselves.
    if (count > bodySize / minEntry) NORG_CVCM_THROW(cutError);
    return count;
}

}  // namespace

// Keeps a section that cannot be interpreted. The body is not unpacked and "count" stays in the
// metadata, so the two still describe each other.
class CompositeMapReaderImpl::UnknownMapLayerFactory : public MapLayerFactoryBase {
public:
    using MapLayerFactoryBase::MapLayerFactoryBase;
    boost::shared_ptr<MapLayer> createMapLayerByMem(core::Metadata&& metadata, const Bytes& stored, int) override {
        auto layer = makeLayer<UnknownMapLayer>(std::move(metadata));
        // Copied, not swapped, because stored is a constant reference and may be the reader's
        // buffer, which is used again for the next section.
        layer->body() = stored;
        return layer;
    }
};

class CompositeMapReaderImpl::GridMapLayerFactory : public MapLayerFactoryBase {
public:
    using MapLayerFactoryBase::MapLayerFactoryBase;
    // The address test matters because stored is constant: only when it is the reader's own
    // _stored may it be emptied through the owner. The swap avoids copying a large grid and leaves
    // the layer's former cells in _stored, which the next section fills again.
    boost::shared_ptr<MapLayer> createMapLayerByMem(core::Metadata&& metadata, const Bytes& stored,
                                                    int compression) override {
        auto layer = makeLayer<GridMapLayer>(std::move(metadata));
        const auto& m = layer->metadata();
        Location origin;
        getMetadataDouble(m, "origin_x", origin.x);
        getMetadataDouble(m, "origin_y", origin.y);
        std::int32_t width = 0, height = 0;
        getMetadataInt(m, "dimension_width", width, 0);
        getMetadataInt(m, "dimension_height", height, 0);
        float rx = 0, ry = 0;
        getMetadataFloat(m, "resolution_x", rx);
        getMetadataFloat(m, "resolution_y", ry);
        // Origin, size and resolution come from the metadata alone; the body of a grid section is
        // nothing but cells.
        layer->setOrigin(origin);
        layer->setDimension(width, height);
        layer->setResolution(rx, ry);
        // An uncompressed body read into the reader's own buffer becomes the cells as it is.
        if (compression == kNoCompression && &stored == &_owner->_stored) layer->cells().swap(_owner->_stored);
        else layer->cells() = _owner->doDecompressAppend(stored, compression);
        return layer;
    }
};

class CompositeMapReaderImpl::LineMapLayerFactory : public MapLayerFactoryBase {
public:
    using MapLayerFactoryBase::MapLayerFactoryBase;
    boost::shared_ptr<MapLayer> createMapLayerByMem(core::Metadata&& metadata, const Bytes& stored,
                                                    int compression) override {
        auto layer = makeLayer<LineMapLayer>(std::move(metadata));
        const Bytes& body = _owner->doDecompressAppend(stored, compression);
        // The smallest line takes 20 bytes: 2 for the length of an empty name, 16 for four floats
        // and 2 for an empty metadata count.
        const auto count =
            takeCount(*layer, "LinesCountOfLineMapNotFoundInMetadata", body.size(), 20, "ReadUtf8StringLenFailed");
        Cursor c(body);
        for (std::uint64_t i = 0; i < count; ++i) {
            LineEntry line;
            line.name = c.str();
            // A repeated name is an error here, since the layer keys its lines by name and one of
            // the two would be lost without notice.
            if (layer->lines().count(line.name)) NORG_CVCM_THROW("LineNameInLineMapDuplicated");
            line.start.x = c.f32("ReadStartXOfLineFailed");
            line.start.y = c.f32("ReadStartYOfLineFailed");
            line.end.x = c.f32("ReadEndXOfLineFailed");
            line.end.y = c.f32("ReadEndYOfLineFailed");
            line.metadata = c.metadata();
            // The key is copied beforehand, because the line is moved in the same call and takes
            // its name along.
            std::string key = line.name;
            layer->lines().emplace(std::move(key), std::move(line));
        }
        return layer;
    }
};

class CompositeMapReaderImpl::PoseMapLayerFactory : public MapLayerFactoryBase {
public:
    using MapLayerFactoryBase::MapLayerFactoryBase;
    boost::shared_ptr<MapLayer> createMapLayerByMem(core::Metadata&& metadata, const Bytes& stored,
                                                    int compression) override {
        auto layer = makeLayer<PoseMapLayer>(std::move(metadata));
        const Bytes& body = _owner->doDecompressAppend(stored, compression);
        // The smallest entry takes 18 bytes: 2 for the name length, 1 for the tag count, 12 for
        // three floats, 1 for the flags and 2 for the metadata count.
        const auto count =
            takeCount(*layer, "PoseEntryCountOfPoseMapNotFoundInMetadata", body.size(), 18, "ReadUtf8StringLenFailed");
        Cursor c(body);
        for (std::uint64_t i = 0; i < count; ++i) {
            PoseEntry entry;
            entry.name = c.str();
            if (layer->poses().count(entry.name)) NORG_CVCM_THROW("PoseEntryNameInPoseMapDuplicated");
            // The order of the reads is the record layout. The tags lie between name and pose, so
            // moving a read would shift all that follow.
            entry.tags = c.tags("ReadTagCntOfPoseEntryFailed");
            entry.pose.x = c.f32("ReadPoseXInPoseEntryFailed");
            entry.pose.y = c.f32("ReadPoseYInPoseEntryFailed");
            entry.pose.yaw = c.f32("ReadPoseYawInPoseEntryFailed");
            entry.flags = c.num<std::uint8_t>("ReadFlagsOfPoseEntryFailed");
            entry.metadata = c.metadata();
            std::string key = entry.name;
            layer->poses().emplace(std::move(key), std::move(entry));
        }
        return layer;
    }
};

class CompositeMapReaderImpl::PointsMapLayerFactory : public MapLayerFactoryBase {
public:
    using MapLayerFactoryBase::MapLayerFactoryBase;
    boost::shared_ptr<MapLayer> createMapLayerByMem(core::Metadata&& metadata, const Bytes& stored,
                                                    int compression) override {
        auto layer = makeLayer<PointsMapLayer>(std::move(metadata));
        const Bytes& body = _owner->doDecompressAppend(stored, compression);
        const auto count = takeCount(*layer, "PointEntryCountOfPointMapNotFoundInMetadata", body.size(),
                                     kPointEntryFixedBytes, "ReadPointIdOfPointEntryFailed");
        auto& points = layer->points();
        // takeCount has already tied the count to the body size, so a damaged count cannot ask for
        // an arbitrary amount of memory here.
        points.reserve(std::size_t(count));
        Cursor c(body);
        for (std::uint64_t i = 0; i < count; ++i) {
            // Most points carry no tags: one bounds check for the whole entry.
            if (c.left() >= kPointEntryFixedBytes && c.pos[kPointEntryFixedBytes - 1] == 0) {
                // Four 4-byte values end at offset 16, where the tag count follows, which makes 17
                // fixed bytes. This must agree with the field-by-field reads below. memcpy is used
                // because an entry can start at any address, aligned or not.
                std::uint32_t id;
                float x, y, cep;
                std::memcpy(&id, c.pos, 4);
                std::memcpy(&x, c.pos + 4, 4);
                std::memcpy(&y, c.pos + 8, 4);
                std::memcpy(&cep, c.pos + 12, 4);
                points.push_back(PointPDF{id, {x, y, 0}, cep, {}});
                c.pos += kPointEntryFixedBytes;
                continue;
            }
            // Handles entries with tags and entries cut short. Reading field by field lets the
            // error name the exact value that is missing.
            PointPDF& p = points.emplace_back();
            p.id = c.num<std::uint32_t>("ReadPointIdOfPointEntryFailed");
            p.location.x = c.f32("ReadPointXInPointEntryFailed");
            p.location.y = c.f32("ReadPointYInPointEntryFailed");
            p.circularErrorProbability = c.num<float>("ReadPointCircularErrorProbabilityInPointEntryFailed");
            p.tags = c.tags("ReadTagCntOfPointEntryFailed");
        }
        return layer;
    }
};

class CompositeMapReaderImpl::ImageFeaturesMapLayerFactory : public MapLayerFactoryBase {
public:
    using MapLayerFactoryBase::MapLayerFactoryBase;
    boost::shared_ptr<MapLayer> createMapLayerByMem(core::Metadata&& metadata, const Bytes& stored,
                                                    int compression) override {
        auto layer = makeLayer<ImageFeaturesMapLayer>(std::move(metadata));
        // Without "feature_type" the section is of the earlier form: word pairs, feature type 1.
        const bool earlier = layer->metadata().count("feature_type") == 0;
        std::int32_t featureType = 1;
        if (!earlier) getMetadataInt(layer->metadata(), "feature_type", featureType, 0);
        layer->setFeatureType(featureType);
        const Bytes& body = _owner->doDecompressAppend(stored, compression);
        // The smallest observation takes 32 bytes in both forms: 4 for the id, 24 for six floats
        // and 4 for the features count.
        const auto count = takeCount(*layer, "CountOfImageFeaturesMapNotFoundInMetadata", body.size(), 32,
                                     "ReadEntryIDOfFeaturesObsEntryFailed");
        layer->observations().resize(std::size_t(count));
        Cursor c(body);
        for (auto& o : layer->observations()) {
            o.id = c.num<std::uint32_t>("ReadEntryIDOfFeaturesObsEntryFailed");
            o.cameraPose.x = c.f32("ReadCameraPoseXOfFeaturesObsEntryFailed");
            o.cameraPose.y = c.f32("ReadCameraPoseYOfFeaturesObsEntryFailed");
            o.cameraPose.z = c.f32("ReadCameraPoseZOfFeaturesObsEntryFailed");
            o.cameraPose.yaw = c.f32("ReadCameraPoseYawOfFeaturesObsEntryFailed");
            o.cameraPose.pitch = c.f32("ReadCameraPosePitchOfFeaturesObsEntryFailed");
            o.cameraPose.roll = c.f32("ReadCameraPoseRollOfFeaturesObsEntryFailed");
            // In the current form n counts bytes, in the earlier form it counts pairs of word id
            // and value.
            const std::uint32_t n = c.num<std::uint32_t>("ReadFeaturesCountFailed");
            if (!earlier) {
                // Never past the body: a count beyond what is left is refused.
                if (n > c.left()) NORG_CVCM_THROW("ReadFeaturesOfFeaturesObsEntryFailed");
                o.features.assign(c.pos, c.pos + n);
                c.pos += n;
                continue;
            }
            // The earlier form is kept as one byte string that begins with its own count. For n =
            // 2 that is count, id, value, id, value: five numbers. An n too large for the body
            // ends in a failed read, not in one large allocation.
            CompositeMapRwImplBase::appendNum(o.features, n);
            for (std::uint32_t k = 0; k < n; ++k) {
                CompositeMapRwImplBase::appendNum(o.features, c.num<std::uint32_t>("ReadWordIdOfFeaturesObsEntryFailed"));
                CompositeMapRwImplBase::appendNum(o.features,
                                                  c.num<std::uint32_t>("ReadWordValueOfFeaturesObsEntryFailed"));
            }
        }
        return layer;
    }
};

class CompositeMapReaderImpl::RectangleAreaLayerFactory : public MapLayerFactoryBase {
public:
    using MapLayerFactoryBase::MapLayerFactoryBase;
    boost::shared_ptr<MapLayer> createMapLayerByMem(core::Metadata&& metadata, const Bytes& stored,
                                                    int compression) override {
        std::int32_t version = 0;
        // Has to be read before makeLayer moves the metadata away. Three forms follow from it: no
        // integer version means the earlier records, 0 or below the bare shapes, and 1 the shapes
        // with usage and metadata.
        const bool earlier = !getMetadataJsonInt(metadata, "version", version);
        // A later record form is not interpreted; kept whole, it survives a save.
        if (!earlier && version > 1)
            return _owner->_unknownFactory->createMapLayerByMem(std::move(metadata), stored, compression);
        auto layer = makeLayer<RectangleAreaMapLayer>(std::move(metadata));
        const auto id = layer->metadata().find("id");
        // A section without an "id" entry gets an empty id and not an error.
        layer->setId(id == layer->metadata().end() ? std::string() : std::string(id->second));
        if (earlier) {
            // Converted to the current type and record form, which is what a save writes back.
            layer->setType(media_type::kRectangleArea);
            // Built, then moved in: GCC 12 at -O3 warns falsely (-Wrestrict) on the literal assignment.
            layer->metadata()["version"] = std::string("1");
        }
        const Bytes& body = _owner->doDecompressAppend(stored, compression);
        // All forms start with 24 bytes, the id and five floats. The earlier form adds type, flag
        // and a tag count, 4 + 4 + 1, giving 33; version 1 adds usage and a metadata count, 4 + 2,
        // giving 30.
        const std::size_t minEntry = earlier ? 33 : version <= 0 ? 24 : 30;
        const auto count = takeCount(*layer, "AreaEntryCountOfRectangleAreaMapNotFoundInMetadata", body.size(),
                                     minEntry, "ReadAreaIdOfRectangleAreaEntryFailed");
        layer->areas().resize(std::size_t(count));
        Cursor c(body);
        for (auto& a : layer->areas()) {
            a.id = c.num<std::uint32_t>("ReadAreaIdOfRectangleAreaEntryFailed");
            a.shape.sx = c.num<float>("ReadAreaXInRectangleAreaEntryFailed");
            a.shape.sy = c.num<float>("ReadAreaYInRectangleAreaEntryFailed");
            // Stored as the end values as they stand; despite the W and H in the error names,
            // nothing is added to sx and sy.
            a.shape.ex = c.num<float>("ReadAreaWInRectangleAreaEntryFailed");
            a.shape.ey = c.num<float>("ReadAreaHInRectangleAreaEntryFailed");
            a.shape.halfwidth = c.num<float>("ReadAreaHalfWidthOfRectangleAreaEntryFailed");
            // The bounding box derives from the shape's values, so it is updated after all five
            // have been read.
            a.shape.updateBoundingBox();
            if (earlier) {
                const std::uint32_t type = c.num<std::uint32_t>("ReadTypeOfRectangleAreaEntryFailed");
                // The flag is read only to move the cursor past it; its value is not kept.
                c.num<std::uint32_t>("ReadFlagInRectangleAreaEntryFailed");
                // The type number stays in the metadata, because the usage alone could not tell
                // types 1, 2 and 3 apart. Other types leave the usage at its default.
                system::serialization::json::setMetadataJsonUInt(a.metadata, "rectangle_area_type", type);
                if (type >= 1 && type <= 3) a.usage = ArtifactUsage::ScheduleArea;
                c.tags("ReadTagCntOfRectangleAreaEntryFailed");  // read and dropped
            } else if (version >= 1) {
                // Version 0 records end with the half width, so they reach neither branch and keep
                // the default usage and empty metadata.
                a.usage = ArtifactUsage(std::int32_t(c.num<std::uint32_t>("ReadTypeOfRectangleAreaEntryFailed")));
                a.metadata = c.metadata();
            }
        }
        return layer;
    }
};

class CompositeMapReaderImpl::PolygonAreaLayerFactory : public MapLayerFactoryBase {
public:
    using MapLayerFactoryBase::MapLayerFactoryBase;
    boost::shared_ptr<MapLayer> createMapLayerByMem(core::Metadata&& metadata, const Bytes& stored,
                                                    int compression) override {
        auto layer = makeLayer<PolygonAreaMapLayer>(std::move(metadata));
        const Bytes& body = _owner->doDecompressAppend(stored, compression);
        // The smallest entry takes 7 bytes: 4 for the id, 1 for the point count and 2 for the
        // metadata count, with no points at all.
        const auto count = takeCount(*layer, "AreaEntryCountOfPolygonAreaMapNotFoundInMetadata", body.size(), 7,
                                     "ReadAreaIdOfPolygonAreaEntryFailed");
        layer->areas().resize(std::size_t(count));
        Cursor c(body);
        for (auto& a : layer->areas()) {
            a.id = c.num<std::uint32_t>("ReadAreaIdOfPolygonAreaEntryFailed");
            // A single byte limits a polygon to 255 points. Each point then takes 8 bytes, so a
            // triangle without metadata fills 4 + 1 + 24 + 2 = 31.
            a.pointCount = c.num<std::uint8_t>("ReadAreaCountInPolygonAreaEntryFailed");
            for (unsigned k = 0; k < a.pointCount; ++k) {
                Location p;
                p.x = c.f32("ReadAreaPxInPolygonAreaEntryFailed");
                p.y = c.f32("ReadAreaPyInPolygonAreaEntryFailed");
                a.points.push_back(p);
            }
            a.metadata = c.metadata();
        }
        return layer;
    }
};

CompositeMapReaderImpl::CompositeMapReaderImpl() {
    _stored.reserve(8192);
    _unpacked.reserve(8192);
    // _factories owns the factories, while the registry and _unknownFactory hold plain pointers.
    // Moving the unique_ptr into the vector leaves the object at its address, so those pointers
    // stay valid as long as the reader lives.
    auto add = [this](std::unique_ptr<MapLayerFactoryBase> factory, std::initializer_list<const char*> types) {
        for (const char* type : types) _registry[type] = factory.get();
        // An empty type list marks the fallback factory. It is never entered in the registry and
        // is reached only through _unknownFactory.
        if (types.size() == 0) _unknownFactory = factory.get();
        // Must come last, since factory.get() gives null once the pointer has been moved.
        _factories.push_back(std::move(factory));
    };
    add(std::make_unique<UnknownMapLayerFactory>(this), {});
    add(std::make_unique<GridMapLayerFactory>(this), {media_type::kGrid});
    add(std::make_unique<LineMapLayerFactory>(this), {media_type::kLine});
    add(std::make_unique<PoseMapLayerFactory>(this), {media_type::kPose});
    add(std::make_unique<PointsMapLayerFactory>(this), {media_type::kPoints});
    add(std::make_unique<ImageFeaturesMapLayerFactory>(this), {media_type::kImageFeatures});
    // Both type names lead to one factory, which tells the record forms apart by the "version"
    // entry and not by the type.
    add(std::make_unique<RectangleAreaLayerFactory>(this), {media_type::kRectangleArea, media_type::kRectangleAreaEarlier});
    add(std::make_unique<PolygonAreaLayerFactory>(this), {media_type::kPolygonArea});
}

CompositeMapReaderImpl::~CompositeMapReaderImpl() = default;

boost::shared_ptr<CompositeMap> CompositeMapReaderImpl::loadFromStream(IStream& stream) {
    if (!stream.canRead()) NORG_CVCM_THROW("StreamNotReadable");
    auto map = boost::make_shared<CompositeMap>();
    FileHeader header;
    // Leaves the stream at the first section, and sectionCount is known only after it.
    doLoadFileHeader_(header, map->metadata, stream);
    // Room only for as many sections as the bytes left can hold (6 bytes at least each).
    const std::uint64_t left = stream.bytesLeft();
    // The 6 bytes are a section's size field and an empty metadata count, 4 + 2. With 600 bytes
    // left, room for at most 100 sections is reserved. This limits only the reservation: the loop
    // still reads sectionCount sections and fails when the stream ends too soon.
    const std::uint64_t fit = left == IStream::kUnknownLength ? 1024 : left / 6;
    map->layers.reserve(std::size_t(std::min<std::uint64_t>(header.sectionCount, fit)));
    for (std::uint32_t i = 0; i < header.sectionCount; ++i) map->layers.push_back(doLoadOneMapSection_(stream));
    return map;
}

void CompositeMapReaderImpl::doLoadFileHeader_(FileHeader& header, core::Metadata& metadata, IStream& stream) {
    // Positions are compared relative to this one, so a map need not begin at offset 0 of its
    // stream.
    const std::size_t start = stream.tell();
    std::uint8_t raw[kCvcmHeaderSize];
    exactRead(stream, raw, sizeof raw, "ReadCvcmFileHeaderFailed");
    // Copied field by field from fixed offsets, so the layout of FileHeader in memory, with any
    // padding, does not matter.
    std::memcpy(header.magic, raw, 4);
    std::memcpy(&header.headerSize, raw + 4, 2);
    std::memcpy(&header.version1, raw + 6, 2);
    std::memcpy(&header.version2, raw + 8, 2);
    std::memcpy(&header.version3, raw + 10, 2);
    std::memcpy(&header.sectionCount, raw + 12, 4);
    if (std::memcmp(header.magic, kCvcmMagic, 4) != 0) NORG_CVCM_THROW("CvcmFileHeaderWrongSignature");
    // Only version2 is compared with this reader's version; the other two are stored without being
    // checked.
    if (header.version2 > kCvcmReaderVersion) NORG_CVCM_THROW("CvcmFileReaderVersionTooLow");
    deserializeMetadataFromStream(metadata, stream);
    const std::size_t end = stream.tell();
    // headerSize covers the fixed part and the metadata together. Being a 2-byte number, it limits
    // both to 65535 bytes. The first comparison keeps the unsigned subtraction from wrapping.
    if (end < start || end - start != header.headerSize) NORG_CVCM_THROW("CvcmFileHeaderSizeNotConsistent");
}

// Reads one section and leaves the stream at the next. The size counts its own 4 bytes too: with
// size 100 and 40 bytes of metadata, used is 44 and the body has 56.
boost::shared_ptr<MapLayer> CompositeMapReaderImpl::doLoadOneMapSection_(IStream& stream) {
    const std::size_t start = stream.tell();
    std::uint32_t size = 0;
    exactRead(stream, &size, 4, "ReadMapSectionSizeFailed");
    core::Metadata metadata;
    deserializeMetadataFromStream(metadata, stream);
    const std::size_t used = stream.tell() - start;
    // Must precede the subtraction below, which would otherwise wrap round to a huge body size.
    if (used > size) NORG_CVCM_THROW("CalcMapBodySizeInFileWrong");
    readSized(stream, _stored, size - used, "ReadMapBodyFailed");
    // Looked up here because the metadata is moved into the factory at the end.
    const int compression = compressionTypeOf(metadata);
    MapLayerFactoryBase* factory = _unknownFactory;
    // With a compression that cannot be unpacked, even a known type stays with the unknown
    // factory, so the section is kept instead of failing the load.
    if (compression != kUnsupportedCompression) {
        const auto type = metadata.find("type");
        const auto it = type == metadata.end() ? _registry.end() : _registry.find(type->second);
        if (it != _registry.end()) factory = it->second;
    }
    return factory->createMapLayerByMem(std::move(metadata), _stored, compression);
}

const std::uint8_t* CompositeMapReaderImpl::deserializeMetadataFromMem(core::Metadata& out, const std::uint8_t* pos,
                                                                      const std::uint8_t* end) {
    std::uint16_t count = 0;
    pos = deserializeNumValFromMem_T(pos, end, count, "ReadMetadataEntryCntFailed");
    for (unsigned i = 0; i < count; ++i) {
        std::string key, value;
        pos = deserializeStrFromMem(key, pos, end);
        pos = deserializeStrFromMem(value, pos, end);
        // emplace keeps the first value of a repeated key and ignores later ones, as the stream
        // variant does too.
        out.emplace(std::move(key), std::move(value));
    }
    return pos;
}

// Same layout as the variant for memory: a 2-byte count, then key and value, each with a 2-byte
// length in front. It reads from the stream directly because the metadata's length is written
// nowhere; the caller learns it from the stream position afterwards.
void CompositeMapReaderImpl::deserializeMetadataFromStream(core::Metadata& out, IStream& stream) {
    std::uint16_t count = 0;
    exactRead(stream, &count, 2, "ReadMetadataEntryCntFailed");
    auto readString = [&stream](std::string& s) {
        std::uint16_t length = 0;
        exactRead(stream, &length, 2, "ReadUtf8StringLenFailed");
        // The length has 2 bytes, so a damaged one costs at most 65535 bytes before the read
        // fails.
        s.resize(length);
        exactRead(stream, s.data(), length, "ReadUtf8StringContentFailed");
    };
    for (unsigned i = 0; i < count; ++i) {
        std::string key, value;
        readString(key);
        readString(value);
        out.emplace(std::move(key), std::move(value));
    }
}

boost::shared_ptr<CompositeMap> CompositeMapReader::loadFromStream(std::string& errorText, IStream& stream) {
    boost::shared_ptr<CompositeMap> map;
    // The map is assigned only after the whole load has succeeded, so a failure never hands out a
    // partly filled one. Calls share the buffers in _impl, so one reader must not load two streams
    // at the same time.
    runReportingFailure(errorText, [&] { map = _impl.loadFromStream(stream); });
    return map;
}

}  // namespace norg::robot_platforms::objects

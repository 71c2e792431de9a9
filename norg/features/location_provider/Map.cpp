/*
 * Holds the content behind the map handles and turns each kind of map into its own byte stream and
 * back. A read creates an implementation when the handle is empty and otherwise refills the
 * existing one in place, so other handles sharing it see the result. For a points map the points
 * are the source and the cell raster is a cache, rebuilt by the accessors once rasterValid is
 * false. Writers and readers mirror each other field by field, so a change of order or width in
 * one needs the same change in the other.
 */
#include "norg/features/location_provider/Map.h"

#include "norg/core/io/StreamTransfer.h"

#include <boost/make_shared.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace norg::features::location_provider {

using system::io::IStream;
using system::io::readExact;
using system::io::readValue;
using system::io::writeExact;
using system::io::writeValue;

namespace {

template <typename T>
void put(IStream& s, T v) {
    writeValue(s, &v);
}
template <typename T>
T get(IStream& s) {
    // Starts from a zero value, then lets the stream overwrite it; a failing read leaves by
    // exception, so no zero is returned in its place.
    T v{};
    readValue(s, &v);
    return v;
}

// False when the stream knows it cannot hold `count` entries of at least
// `minEntry` bytes; then nothing is sized for them.
bool fits(IStream& s, std::uint64_t count, std::uint64_t minEntry) {
    const std::uint64_t left = s.bytesLeft();
    // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 100 bytes
    // left and entries of at least 18, up to 5 pass and 6 are refused. A stream of unknown length
    // passes here and has to fail in the reads themselves.
    return left == IStream::kUnknownLength || count <= left / minEntry;
}

// A u16-length string, its length checked against the stream first.
bool readShortString(IStream& s, std::string& out) {
    const auto length = get<std::uint16_t>(s);
    if (!fits(s, length, 1)) return false;
    out.resize(length);
    readExact(s, out.data(), length);
    return true;
}

template <typename Impl>
Impl* implAs(const boost::shared_ptr<detail::MapImpl>& impl) {
    // A null pointer casts to null, so an empty handle and one of another kind look the same to
    // the caller.
    return dynamic_cast<Impl*>(impl.get());
}

// The handle's implementation as the kind its operation needs.
template <typename Impl>
Impl& requireKind(const boost::shared_ptr<detail::MapImpl>& impl) {
    auto* typed = implAs<Impl>(impl);
    if (!typed) throw std::logic_error(impl ? "map handle of another kind" : "empty handle");
    return *typed;
}

// Makes the implementation when the handle is empty, else requires its kind;
// the map is cleared for the read. Null when it is of another kind.
template <typename Impl>
Impl* prepareRead(boost::shared_ptr<detail::MapImpl>& impl, boost::shared_ptr<detail::MapImpl> (*make)()) {
    // The new implementation is stored in the caller's handle at once, so the handle stays
    // non-empty even if the read then fails.
    if (!impl) impl = make();
    auto* typed = implAs<Impl>(impl);
    // Clearing waits for the kind check, so a map of another kind keeps its content.
    if (typed) typed->clear();
    return typed;
}

// prepareRead takes a factory without parameters; the zero timestamp stands until the reader
// stores the one from the stream.
boost::shared_ptr<detail::MapImpl> makePointsAtZero() { return makePointsMapImpl(0); }
boost::shared_ptr<detail::MapImpl> makeAreasAtZero() { return makeRectangleAreaMapImpl(0); }

// Stream failures inside come as exceptions; a map's read or write answers false.
template <typename F>
bool guarded(F&& f) {
    // A refusal inside f comes back as its own false. Allocation failures derive from
    // std::exception too, so an oversized buffer also ends as false.
    try {
        return f();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

namespace detail {

// Size and cells are emptied together so that width x height keeps matching the cell count.
void BitmapMapImpl::clear() {
    area.width = area.height = 0;
    dimension.setZero();
    timestamp = 0;
    cells.clear();
}

void PointsMapImpl::clear() {
    points.clear();
    // With no points left, rebuildRaster returns early, so the zeroed frame set here is what the
    // accessors show until points are added.
    rasterValid = false;
    area.width = area.height = 0;
    dimension.setZero();
    timestamp = 0;
    cells.clear();
}

// Leaves featureType and the timestamp in place; a read replaces them from the stream.
void ImageFeaturesMapImpl::clear() {
    observations.clear();
    cells.clear();
}

void RectangleAreaMapImpl::clear() {
    areas.clear();
    skippedAreas = 0;
    cells.clear();
}

void PointsMapImpl::_ensureRaster() {
    // Each raster accessor comes through here first, so the references they return may have their
    // contents replaced by a later access once the points have changed.
    if (!rasterValid) rebuildRaster();
}

core::RectangleF& PointsMapImpl::getMapArea() {
    _ensureRaster();
    return area;
}

Eigen::Vector2f& PointsMapImpl::getMapPosition() {
    _ensureRaster();
    // The position is derived from the area's corner on each call, so a value written through this
    // reference lasts only until the next call.
    origin = Eigen::Vector2f(area.x, area.y);
    return origin;
}

Eigen::Vector2i& PointsMapImpl::getMapDimension() {
    _ensureRaster();
    return dimension;
}

std::vector<std::uint8_t>& PointsMapImpl::getMapData() {
    _ensureRaster();
    return cells;
}

void PointsMapImpl::rebuildRaster() {
    if (points.empty()) return;
    const double rx = resolution.x(), ry = resolution.y();
    // Also marks the raster valid, so unusable points are not scanned again on each access, only
    // after the cache has been dropped.
    auto empty = [this] {
        dimension.setZero();
        area.width = area.height = 0;
        cells.clear();
        rasterValid = true;
    };
    // Written as a negated comparison so that NaN is refused along with zero and negative cell
    // sizes, all of which would spoil the divisions below.
    if (!(rx > 0) || !(ry > 0) || !std::isfinite(rx) || !std::isfinite(ry)) return empty();
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    for (const auto& p : points) {
        const double r = p.circularErrorProbability;
        if (!std::isfinite(p.location.x) || !std::isfinite(p.location.y) || !std::isfinite(p.location.z) ||
            !std::isfinite(r))
            return empty();
        // The bounds enclose whole discs, not just their centres.
        minX = std::min(minX, p.location.x - r);
        maxX = std::max(maxX, p.location.x + r);
        minY = std::min(minY, p.location.y - r);
        maxY = std::max(maxY, p.location.y + r);
    }
    // Adds a border of one cell on each side. With cell size 1 and one point at 0 of radius 2, the
    // bounds are -2 to 2, the origin is -3 and the width 6.
    const double originX = minX - rx, originY = minY - ry;
    const double width = (maxX + rx) - originX, height = (maxY + ry) - originY;
    // The added half cell makes truncation round to nearest, so a width a hair under 6 cells still
    // gives 6 instead of 5.
    const double cellsX = std::trunc((width + rx / 2) / rx), cellsY = std::trunc((height + ry / 2) / ry);
    // Checked in doubles before any conversion to int or any allocation.
    if (!(cellsX >= 0) || !(cellsY >= 0) || cellsX * cellsY > double(kMaxRasterCells)) return empty();
    const int dimX = int(cellsX), dimY = int(cellsY);
    area = core::RectangleF(float(originX), float(originY), float(width), float(height));
    dimension = Eigen::Vector2i(dimX, dimY);
    cells.assign(std::size_t(dimX) * std::size_t(dimY), 0);
    for (const auto& p : points) {
        const double x = p.location.x, y = p.location.y, z = p.location.z, r = p.circularErrorProbability;
        // In the same example the columns run from 1 up to but not including 5, with centres at
        // -1.5, -0.5, 0.5 and 1.5. The clamps keep rounding at the edges from indexing outside the
        // cells. A zero radius gives an empty range and marks nothing.
        const int firstCol = std::max(0, int(std::trunc((x - r - originX) / rx)));
        const int endCol = std::min(int(std::trunc((x + r - originX) / rx)), dimX - 1);
        const int firstRow = std::max(0, int(std::trunc((y - r - originY) / ry)));
        const int endRow = std::min(int(std::trunc((y + r - originY) / ry)), dimY - 1);
        for (int row = firstRow; row < endRow; ++row) {
            const double cy = originY + double(float(row) * float(ry)) + ry / 2;
            for (int c = firstCol; c < endCol; ++c) {
                const double cx = originX + double(float(c) * float(rx)) + rx / 2;
                // The height z counts towards the distance, so a point further from the plane than
                // its radius marks nothing. In the example the centre (-0.5, -1.5) is about 1.58
                // away and is marked, while (-1.5, -1.5) is about 2.12 away and is not. Cells are
                // stored row by row.
                if (std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + z * z) <= r)
                    cells[std::size_t(row) * std::size_t(dimX) + std::size_t(c)] = 255;
            }
        }
    }
    rasterValid = true;
}

}  // namespace detail

boost::shared_ptr<detail::MapImpl> makeBitmapMapImpl() { return boost::make_shared<detail::BitmapMapImpl>(); }

boost::shared_ptr<detail::MapImpl> makePointsMapImpl(std::uint64_t timestamp) {
    auto impl = boost::make_shared<detail::PointsMapImpl>();
    // MapFrame starts with a zero resolution, for which rebuildRaster gives an empty raster; a
    // points map therefore needs a positive cell size from the start.
    impl->resolution = Eigen::Vector2f(0.05f, 0.05f);
    impl->timestamp = timestamp;
    return impl;
}

boost::shared_ptr<detail::MapImpl> makeImageFeaturesMapImpl() { return boost::make_shared<detail::ImageFeaturesMapImpl>(); }

boost::shared_ptr<detail::MapImpl> makeRectangleAreaMapImpl(std::uint64_t timestamp) {
    auto impl = boost::make_shared<detail::RectangleAreaMapImpl>();
    impl->timestamp = timestamp;
    return impl;
}

bool Map::writeToStream(IStream& stream) {
    if (!_impl) return false;
    return guarded([&] {
        // Goes through the virtual accessors, so a plain Map handle over a points map writes its
        // raster, built by the first call below.
        auto& m = *_impl;
        put(stream, m.getMapPosition().x());
        put(stream, m.getMapPosition().y());
        put(stream, std::int32_t(m.getMapDimension().x()));
        put(stream, std::int32_t(m.getMapDimension().y()));
        // One resolution stands for both axes, and the reader applies it to both. The timestamp is
        // not part of this form.
        put(stream, m.getMapResolution().x());
        system::io::writeSizedBuffer(stream, m.getMapData());
        return true;
    });
}

bool Map::readFromStream(IStream& stream) {
    if (!_impl) _impl = makeBitmapMapImpl();
    auto& m = *_impl;
    return guarded([&] {
        // Declarators are evaluated left to right, which keeps the reads in stream order; as
        // arguments of one call their order would not be fixed.
        const auto x = get<float>(stream), y = get<float>(stream);
        const auto width = get<std::int32_t>(stream), height = get<std::int32_t>(stream);
        const auto resolution = get<float>(stream);
        // A negative size or a cell block of another size than width x height is refused.
        if (width < 0 || height < 0) {
            m.clear();
            return false;
        }
        // Cells go to a local buffer first, so a stream that fails up to here leaves the map's
        // former content intact, unlike a size mismatch, which clears it.
        std::vector<std::uint8_t> cells;
        system::io::readSizedBuffer(stream, cells);
        // Multiplied in 64 bits: 50000 x 50000 is 2500000000, more than a 32-bit int can hold.
        if (cells.size() != std::uint64_t(width) * std::uint64_t(height)) {
            m.clear();
            return false;
        }
        m.getMapPosition() = Eigen::Vector2f(x, y);
        m.getMapDimension() = Eigen::Vector2i(width, height);
        m.getMapResolution() = Eigen::Vector2f(resolution, resolution);
        m.getMapArea() = core::RectangleF(x, y, float(width) * resolution, float(height) * resolution);
        m.getMapData() = std::move(cells);
        return true;
    });
}

// The caller must pass exactly width x height cells, since they are stored as given and
// readFromStream refuses a written form whose counts differ. The area follows from the size: 200
// cells of 0.05 span 10.
void BitmapMap::setMapData(float x, float y, int width, int height, float resolution,
                           const std::vector<std::uint8_t>& cells, std::uint64_t timestamp) {
    auto& m = requireKind<detail::BitmapMapImpl>(_impl);
    m.origin = Eigen::Vector2f(x, y);
    m.dimension = Eigen::Vector2i(width, height);
    m.resolution = Eigen::Vector2f(resolution, resolution);
    m.area = core::RectangleF(x, y, float(width) * resolution, float(height) * resolution);
    m.cells = cells;
    m.timestamp = timestamp;
}

std::vector<std::uint8_t>& BitmapMap::getMapData() { return requireKind<detail::BitmapMapImpl>(_impl).cells; }

std::size_t PointsMap::getPointCount() const { return requireKind<detail::PointsMapImpl>(_impl).points.size(); }
void PointsMap::resizePoints(std::size_t count) { requireKind<detail::PointsMapImpl>(_impl).points.resize(count); }
PointPDF* PointsMap::pointAt(std::size_t index) {
    auto& m = requireKind<detail::PointsMapImpl>(_impl);
    // Handing out a writable pointer counts as a change. Call again for each later edit: writing
    // through a pointer kept across a rebuild does not drop the raster, and a resize can leave
    // that pointer dangling. The index must be below getPointCount().
    m.rasterValid = false;
    return &m.points[index];
}

bool PointsMap::writeToStream(IStream& stream) {
    auto* m = implAs<detail::PointsMapImpl>(_impl);
    if (!m) return false;
    return guarded([&] {
        if (m->points.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        put(stream, m->timestamp);
        put(stream, m->resolution.x());
        put(stream, std::uint32_t(m->points.size()));
        for (const auto& p : m->points) {
            // The limit is 255 tags although the count field has 16 bits. Refusing here leaves the
            // header and the earlier points already written, so after false the output is
            // incomplete.
            if (p.tags.size() > 255) return false;
            put(stream, p.id);
            // Coordinates are narrowed to float, and z is not stored.
            put(stream, float(p.location.x));
            put(stream, float(p.location.y));
            put(stream, p.circularErrorProbability);
            put(stream, std::uint16_t(p.tags.size()));
            for (const auto& tag : p.tags) {
                if (tag.size() > 65535) return false;
                put(stream, std::uint16_t(tag.size()));
                writeExact(stream, tag.data(), tag.size());
            }
        }
        return true;
    });
}

bool PointsMap::readFromStream(IStream& stream) {
    auto* m = prepareRead<detail::PointsMapImpl>(_impl, makePointsAtZero);
    if (!m) return false;
    return guarded([&] {
        m->timestamp = get<std::uint64_t>(stream);
        const auto resolution = get<float>(stream);
        m->resolution = Eigen::Vector2f(resolution, resolution);
        const auto count = get<std::uint32_t>(stream);
        // 4 + 4 + 4 + 4 + 2 bytes, a point without tags; 1000 points thus need at least 18000
        // bytes.
        if (!fits(stream, count, 18)) return false;  // id, x, y, radius, tag count
        // With an unknown length the count is unchecked and could claim billions of points, so the
        // vector then grows only as points actually arrive.
        m->points.reserve(stream.bytesLeft() == IStream::kUnknownLength ? 0 : count);
        for (std::uint32_t i = 0; i < count; ++i) {
            PointPDF p;
            p.id = get<std::uint32_t>(stream);
            p.location.x = get<float>(stream);
            p.location.y = get<float>(stream);
            p.circularErrorProbability = get<float>(stream);
            const auto tags = get<std::uint16_t>(stream);
            // An empty tag still takes its 2 length bytes.
            if (!fits(stream, tags, 2)) return false;
            p.tags.resize(tags);
            for (auto& tag : p.tags)
                if (!readShortString(stream, tag)) return false;
            // Points are added one at a time, so a read that fails later leaves the earlier ones
            // in the map.
            m->points.push_back(std::move(p));
        }
        m->rasterValid = false;
        return true;
    });
}

std::size_t ImageFeaturesMap::getFeatureCount() const {
    return requireKind<detail::ImageFeaturesMapImpl>(_impl).observations.size();
}
void ImageFeaturesMap::resizeFeatures(std::size_t count) {
    requireKind<detail::ImageFeaturesMapImpl>(_impl).observations.resize(count);
}
ImageFeaturesObservation* ImageFeaturesMap::featureAt(std::size_t index) {
    // No cached raster depends on the observations, so nothing has to be invalidated. The index
    // must be in range, and a resize can make the pointer dangle.
    return &requireKind<detail::ImageFeaturesMapImpl>(_impl).observations[index];
}
std::uint32_t ImageFeaturesMap::getFeatureType() const {
    return requireKind<detail::ImageFeaturesMapImpl>(_impl).featureType;
}
void ImageFeaturesMap::setFeatureType(std::uint32_t type) {
    // Accepts any number, but readFromStream refuses a stored type of 5 or more, so such a map can
    // be written and not read back.
    requireKind<detail::ImageFeaturesMapImpl>(_impl).featureType = type;
}

bool ImageFeaturesMap::writeToStream(IStream& stream) {
    auto* m = implAs<detail::ImageFeaturesMapImpl>(_impl);
    if (!m) return false;
    return guarded([&] {
        if (m->observations.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        put(stream, m->featureType);
        put(stream, m->timestamp);
        put(stream, std::uint32_t(m->observations.size()));
        for (const auto& o : m->observations) {
            if (o.features.size() > std::numeric_limits<std::uint32_t>::max()) return false;
            put(stream, o.id);
            // Roll before pitch in this form.
            for (double v : {o.cameraPose.x, o.cameraPose.y, o.cameraPose.z, o.cameraPose.yaw, o.cameraPose.roll,
                             o.cameraPose.pitch})
                put(stream, v);
            system::io::writeSizedBuffer(stream, o.features);
        }
        return true;
    });
}

bool ImageFeaturesMap::readFromStream(IStream& stream) {
    auto* m = prepareRead<detail::ImageFeaturesMapImpl>(_impl, makeImageFeaturesMapImpl);
    if (!m) return false;
    return guarded([&] {
        const auto type = get<std::uint32_t>(stream);
        // Checked before it is stored, so the former type survives a refusal; the observations
        // were already emptied by prepareRead.
        if (type >= 5) return false;
        m->featureType = type;
        m->timestamp = get<std::uint64_t>(stream);
        const auto count = get<std::uint32_t>(stream);
        // 4 + 6 x 8 + 4 bytes, an observation without feature bytes.
        if (!fits(stream, count, 56)) return false;  // id, six doubles, feature byte count
        for (std::uint32_t i = 0; i < count; ++i) {
            ImageFeaturesObservation o;
            o.id = get<std::uint32_t>(stream);
            o.cameraPose.x = get<double>(stream);
            o.cameraPose.y = get<double>(stream);
            o.cameraPose.z = get<double>(stream);
            o.cameraPose.yaw = get<double>(stream);
            o.cameraPose.roll = get<double>(stream);
            o.cameraPose.pitch = get<double>(stream);
            system::io::readSizedBuffer(stream, o.features);
            m->observations.push_back(std::move(o));
        }
        return true;
    });
}

std::size_t RectangleAreaMap::getAreaCount() const { return requireKind<detail::RectangleAreaMapImpl>(_impl).areas.size(); }
void RectangleAreaMap::resizeAreas(std::size_t count) { requireKind<detail::RectangleAreaMapImpl>(_impl).areas.resize(count); }
void RectangleAreaMap::appendAreas(const std::vector<artifact_provider::RectangleArea>& areas) {
    auto& m = requireKind<detail::RectangleAreaMapImpl>(_impl);
    // Adds behind the existing areas without comparing ids, so duplicates are kept.
    m.areas.insert(m.areas.end(), areas.begin(), areas.end());
}
artifact_provider::RectangleArea* RectangleAreaMap::areaAt(std::size_t index) {
    return &requireKind<detail::RectangleAreaMapImpl>(_impl).areas[index];
}
std::string RectangleAreaMap::getId() const { return requireKind<detail::RectangleAreaMapImpl>(_impl).id; }
// Unlike getId(), which returns a copy, this gives write access to the id shared by all handles
// over the implementation.
std::string& RectangleAreaMap::id() { return requireKind<detail::RectangleAreaMapImpl>(_impl).id; }

bool RectangleAreaMap::writeToStream(IStream& stream) {
    auto* m = implAs<detail::RectangleAreaMapImpl>(_impl);
    if (!m) return false;
    return guarded([&] {
        if (m->areas.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        put(stream, m->timestamp);
        system::io::writeSizedString(stream, m->id);
        put(stream, std::uint32_t(1));  // version
        put(stream, std::uint32_t(m->areas.size()));
        for (const auto& a : m->areas) {
            put(stream, a.id);
            // The five shape values share one type, so each takes the same width; the reader
            // relies on this order.
            for (float v : {a.shape.sx, a.shape.sy, a.shape.ex, a.shape.ey, a.shape.halfwidth}) put(stream, v);
            put(stream, std::uint32_t(a.usage));
            put(stream, std::uint32_t(a.metadata.size()));
            for (const auto& [key, value] : a.metadata) {
                system::io::writeSizedString(stream, key);
                system::io::writeSizedString(stream, value);
            }
        }
        return true;
    });
}

bool RectangleAreaMap::readFromStream(IStream& stream) {
    auto* m = prepareRead<detail::RectangleAreaMapImpl>(_impl, makeAreasAtZero);
    if (!m) return false;
    return guarded([&] {
        m->timestamp = get<std::uint64_t>(stream);
        // Goes straight into the map, so the new id remains even if the areas after it fail to
        // read.
        system::io::readSizedString(stream, m->id);
        // Read and dropped, since the stream still has to advance past it to reach the count.
        get<std::uint32_t>(stream);  // version: any is read
        const auto count = get<std::uint32_t>(stream);
        // 4 + 5 x 4 + 4 + 4 bytes, an area without metadata.
        if (!fits(stream, count, 32)) return false;  // id, shape, usage, entry count
        for (std::uint32_t i = 0; i < count; ++i) {
            artifact_provider::RectangleArea a;
            a.id = get<std::uint32_t>(stream);
            a.shape.sx = get<float>(stream);
            a.shape.sy = get<float>(stream);
            a.shape.ex = get<float>(stream);
            a.shape.ey = get<float>(stream);
            a.shape.halfwidth = get<float>(stream);
            // The bounding box is not in the stored form, so it is refreshed once all five shape
            // values are set.
            a.shape.updateBoundingBox();
            // Passing through the signed type turns a stored 4294967295 into -1 before it becomes
            // the enum.
            a.usage = artifact_provider::ArtifactUsage(std::int32_t(get<std::uint32_t>(stream)));
            const auto entries = get<std::uint32_t>(stream);
            // Two empty strings still take 4 length bytes each.
            if (!fits(stream, entries, 8)) return false;
            for (std::uint32_t e = 0; e < entries; ++e) {
                std::string key, value;
                system::io::readSizedString(stream, key);
                system::io::readSizedString(stream, value);
                a.metadata[key] = std::move(value);  // a repeated key keeps the later value
            }
            m->areas.push_back(std::move(a));
        }
        return true;
    });
}

BitmapMap castToBitmapMap(const Map& map) {
    // The kind is tested first because the BitmapMap constructor accepts any implementation; a
    // mismatch would otherwise surface only as std::logic_error in a later operation.
    return implAs<detail::BitmapMapImpl>(map.getImpl()) ? BitmapMap(map.getImpl()) : BitmapMap();
}
RectangleAreaMap castToRectangleAreaMap(const Map& map) {
    return implAs<detail::RectangleAreaMapImpl>(map.getImpl()) ? RectangleAreaMap(map.getImpl()) : RectangleAreaMap();
}
PointsMap castToPointsMap(const Map& map) {
    // The result shares the raster cache as well, so pointAt() through it also drops the raster
    // seen through the original handle.
    return implAs<detail::PointsMapImpl>(map.getImpl()) ? PointsMap(map.getImpl()) : PointsMap();
}
ImageFeaturesMap castToImageFeaturesMap(const Map& map) {
    return implAs<detail::ImageFeaturesMapImpl>(map.getImpl()) ? ImageFeaturesMap(map.getImpl()) : ImageFeaturesMap();
}

}  // namespace norg::features::location_provider

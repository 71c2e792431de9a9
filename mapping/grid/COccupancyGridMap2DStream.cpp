// Stream form of the grid: MRPT's occupancy grid stream, written in its
// version 5 layout and read in versions 0 to 5, so that a stream of ours
// reads as MRPT's grid and MRPT's older dumps read as ours.
//
// Version 5, after the version byte (all numbers little-endian):
//   u8 bits per cell (8)
//   u32 columns, u32 rows
//   f32 x_min, x_max, y_min, y_max, resolution
//   columns * rows cells (i8 log-odds), in logical order from the lowest row
//   insertion options: f32 mapAltitude, u8 useMapAltitude,
//     f32 maxDistanceInsertion, f32 maxOccupancyUpdateCertainty,
//     u8 considerInvalidRangesAsFreeSpace, u16 decimation,
//     f32 horizontalTolerance
//   likelihood options: i32 method, f32 LF_stdHit, LF_zHit, LF_zRandom,
//     LF_maxRange, u32 LF_decimation, f32 LF_maxCorrsDistance,
//     u8 LF_alternateAverageMethod, f32 MI_exponent, u32 MI_skip_rays,
//     f32 MI_ratio_max_distance, u8 rayTracing_useDistanceFilter,
//     i32 rayTracing_decimation, f32 rayTracing_stdHit,
//     i32 consensus_takeEachRange, f32 consensus_pow,
//     u32 n + n * f32 OWA_weights, u8 enableLikelihoodCache
//   u8 3D export disabled
//   f32 CFD_features_gaussian_size, f32 CFD_features_median_size
//   u8 wideningBeamsWithDistance
// Older versions: 0 and 1 have no bits byte (8 bits implied); before 3 the
// cells are probabilities of free (0..255 for 0..1); 0 has no options, 1 to
// 3 lack the CFD sizes and the widening flag, 4 lacks the widening flag. The
// options added by this class (forced-free radius, tuned update, update
// areas) are not part of the stream.
#include "mapping/grid/COccupancyGridMap2D.h"

#include <mrpt/serialization/CArchive.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qz::varnelcore::mapping {

namespace {

static_assert(std::endian::native == std::endian::little, "the stream is little-endian, read and written raw");

constexpr uint8_t kStreamVersion = 5;
// Largest window a stream may describe; the map handle allows no more.
constexpr uint64_t kMaxStreamCells = 0x40000000ull;
// Piece size of long reads: a count taken from the stream never allocates
// more than what actually arrived, plus one piece.
constexpr uint64_t kReadPiece = uint64_t{1} << 20;

[[noreturn]] void refuse(const char* what)
{
    throw std::runtime_error(std::string("Occupancy grid stream: ") + what);
}

// Exact reads: a stream that ends early throws instead of leaving a value
// half read.
class StreamReader
{
public:
    explicit StreamReader(mrpt::serialization::CArchive& in) : in_(in) {}

    void bytes(void* to, size_t count)
    {
        if (count != 0 && in_.ReadBuffer(to, count) != count)
            refuse("truncated");
    }
    template <class T>
    T value()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T v{};
        bytes(&v, sizeof v);
        return v;
    }
    // One byte; any value but 0 is true (a raw byte is not a valid bool).
    bool flag() { return value<uint8_t>() != 0; }
    // `count` items of `T`, read piece by piece.
    template <class T>
    std::vector<T> items(uint64_t count)
    {
        std::vector<T> out;
        const uint64_t piece = kReadPiece / sizeof(T);
        while (out.size() < count) {
            const size_t done = out.size();
            const size_t now = static_cast<size_t>(std::min<uint64_t>(piece, count - done));
            out.resize(done + now);
            bytes(out.data() + done, now * sizeof(T));
        }
        return out;
    }

private:
    mrpt::serialization::CArchive& in_;
};

// Cells of an old stream converted to this grid's form: the high byte of a
// 16-bit cell, and before version 3 a probability turned into log-odds.
void convertOldCells(std::vector<uint8_t>& cells, uint8_t version)
{
    if (version >= 3)
        return;
    for (uint8_t& c : cells)
        c = static_cast<uint8_t>(probabilityToCell(static_cast<float>(c) / 255.0f));
}

std::vector<uint8_t> readCells(StreamReader& in, uint64_t count, uint8_t bitsPerCell)
{
    if (bitsPerCell == 8)
        return in.items<uint8_t>(count);
    std::vector<uint8_t> cells;
    cells.reserve(static_cast<size_t>(std::min(count, kReadPiece)));
    while (cells.size() < count) {
        const std::vector<uint16_t> wide =
            in.items<uint16_t>(std::min<uint64_t>(kReadPiece, count - cells.size()));
        for (const uint16_t w : wide)
            cells.push_back(static_cast<uint8_t>(w >> 8));
    }
    return cells;
}

} // namespace

uint8_t COccupancyGridMap2D::serializeGetVersion() const
{
    return kStreamVersion;
}

void COccupancyGridMap2D::writeToStream(mrpt::serialization::CArchive& out) const
{
    out << serializeGetVersion();
    serializeTo(out);
}

void COccupancyGridMap2D::readFromStream(mrpt::serialization::CArchive& in)
{
    uint8_t version = 0;
    in >> version;
    serializeFrom(in, version);
}

void COccupancyGridMap2D::serializeTo(mrpt::serialization::CArchive& out) const
{
    out << static_cast<uint8_t>(8) << columnCount() << rowCount() << xMin() << xMax() << yMin() << yMax()
        << resolution();
    // Cells through the window mapping: writing never reorders the buffer
    // under readers.
    std::vector<GridCell> row(columnCount());
    for (uint32_t cy = 0; cy < rowCount(); ++cy) {
        for (uint32_t cx = 0; cx < columnCount(); ++cx)
            row[cx] = cell(cx, cy);
        if (!row.empty())
            out.WriteBuffer(row.data(), row.size());
    }
    const TInsertionOptions& o = insertionOptions;
    out << o.mapAltitude << o.useMapAltitude << o.maxDistanceInsertion << o.maxOccupancyUpdateCertainty
        << o.considerInvalidRangesAsFreeSpace << o.decimation << o.horizontalTolerance;
    const TLikelihoodOptions& l = likelihoodOptions;
    out << static_cast<int32_t>(l.likelihoodMethod) << l.LF_stdHit << l.LF_zHit << l.LF_zRandom << l.LF_maxRange
        << l.LF_decimation << l.LF_maxCorrsDistance << l.LF_alternateAverageMethod << l.MI_exponent
        << l.MI_skip_rays << l.MI_ratio_max_distance << l.rayTracing_useDistanceFilter << l.rayTracing_decimation
        << l.rayTracing_stdHit << l.consensus_takeEachRange << l.consensus_pow << l.OWA_weights
        << l.enableLikelihoodCache;
    out << !genericMapParams.enableSaveAs3DObject;
    out << o.CFD_features_gaussian_size << o.CFD_features_median_size << o.wideningBeamsWithDistance;
}

void COccupancyGridMap2D::serializeFrom(mrpt::serialization::CArchive& archive, uint8_t version)
{
    if (version > kStreamVersion) {
        char text[100];
        std::snprintf(text, sizeof text, "Cannot parse object: unknown serialization version number: '%i'",
                      static_cast<int>(version));
        throw std::runtime_error(text);
    }
    StreamReader in(archive);
    const uint8_t bits = version >= 2 ? in.value<uint8_t>() : 8;
    if (bits != 8 && bits != 16)
        refuse("cells are neither 8 nor 16 bits");
    const uint32_t cols = in.value<uint32_t>(), rows = in.value<uint32_t>();
    const float x0 = in.value<float>(), x1 = in.value<float>(), y0 = in.value<float>(), y1 = in.value<float>();
    const float res = in.value<float>();
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1))
        refuse("bounds are not finite");
    // A resolution of 0, below 0 or NaN makes no window: an empty stream
    // with one would wipe the map and leave it without a cell size.
    if (!std::isfinite(res) || !(res > 0))
        refuse("resolution is not a positive number");
    const uint64_t count = static_cast<uint64_t>(cols) * rows;
    if (count > kMaxStreamCells)
        refuse("too many cells");
    // The counts must be those the bounds give, else the cells that follow
    // would not fill the window read back.
    float sx0 = x0, sx1 = x1, sy0 = y0, sy1 = y1;
    uint32_t expectCols = 0, expectRows = 0;
    if (!windowGeometry(sx0, sx1, sy0, sy1, res, expectCols, expectRows))
        expectCols = expectRows = 0;
    if (expectCols != cols || expectRows != rows)
        refuse("bounds do not match the cell counts");

    // Everything is read before this map changes: a bad stream leaves it as it was.
    std::vector<uint8_t> cells = readCells(in, count, bits);
    convertOldCells(cells, version);
    TInsertionOptions o = insertionOptions;
    TLikelihoodOptions l = likelihoodOptions;
    bool saveAs3D = genericMapParams.enableSaveAs3DObject;
    if (version >= 1) {
        o.mapAltitude = in.value<float>();
        o.useMapAltitude = in.flag();
        o.maxDistanceInsertion = in.value<float>();
        o.maxOccupancyUpdateCertainty = in.value<float>();
        o.considerInvalidRangesAsFreeSpace = in.flag();
        o.decimation = in.value<uint16_t>();
        o.horizontalTolerance = in.value<float>();

        // A value outside the enumeration would be undefined once stored.
        using MrptGrid = mrpt::maps::COccupancyGridMap2D;
        const int32_t method = in.value<int32_t>();
        if (method < MrptGrid::lmMeanInformation || method > MrptGrid::lmConsensusOWA)
            refuse("unknown likelihood method");
        l.likelihoodMethod = static_cast<MrptGrid::TLikelihoodMethod>(method);
        l.LF_stdHit = in.value<float>();
        l.LF_zHit = in.value<float>();
        l.LF_zRandom = in.value<float>();
        l.LF_maxRange = in.value<float>();
        l.LF_decimation = in.value<uint32_t>();
        l.LF_maxCorrsDistance = in.value<float>();
        l.LF_alternateAverageMethod = in.flag();
        l.MI_exponent = in.value<float>();
        l.MI_skip_rays = in.value<uint32_t>();
        l.MI_ratio_max_distance = in.value<float>();
        l.rayTracing_useDistanceFilter = in.flag();
        l.rayTracing_decimation = in.value<int32_t>();
        l.rayTracing_stdHit = in.value<float>();
        l.consensus_takeEachRange = in.value<int32_t>();
        l.consensus_pow = in.value<float>();
        l.OWA_weights = in.items<float>(in.value<uint32_t>());
        l.enableLikelihoodCache = in.flag();
        saveAs3D = !in.flag();
    }
    if (version >= 4) {
        o.CFD_features_gaussian_size = in.value<float>();
        o.CFD_features_median_size = in.value<float>();
    }
    if (version >= 5)
        o.wideningBeamsWithDistance = in.flag();

    setSize(x0, x1, y0, y1, res, 0.5f);
    for (uint32_t cy = 0; cy < rows; ++cy)
        for (uint32_t cx = 0; cx < cols; ++cx)
            setCell(cx, cy, static_cast<GridCell>(cells[static_cast<uint64_t>(cy) * cols + cx]));
    insertionOptions = o;
    likelihoodOptions = std::move(l);
    genericMapParams.enableSaveAs3DObject = saveAs3D;
    empty_ = false;
}

} // namespace qz::varnelcore::mapping

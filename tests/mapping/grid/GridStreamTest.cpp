// Stream form and insertion options.
#include "GridTestUtil.h"

#include <mrpt/config/CConfigFileMemory.h>
#include <mrpt/io/CMemoryStream.h>
#include <mrpt/maps/COccupancyGridMap2D.h>
#include <mrpt/serialization/CArchive.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

using namespace qz::varnelcore::mapping;
using namespace qz::varnelcore::mapping::test;

namespace {

// A hand-made stream, little-endian as MRPT writes it.
struct Bytes {
    std::vector<uint8_t> data;
    // Appends the raw memory of `v`, so the argument's type sets the width of the field: 9.0f
    // writes four bytes, a plain 9.0 would write eight and shift all that follows. Hence the
    // explicit uint8_t{1} and int32_t{1} at the callers.
    template <class T>
    Bytes& put(T v)
    {
        uint8_t raw[sizeof v];
        std::memcpy(raw, &v, sizeof v);
        data.insert(data.end(), raw, raw + sizeof v);
        return *this;
    }
    Bytes& append(const std::vector<uint8_t>& more)
    {
        data.insert(data.end(), more.begin(), more.end());
        return *this;
    }
};

// The fixture grid: x -1..0.5, y 0..1, 0.5 m cells: 3 columns, 2 rows.
constexpr float kX0 = -1, kX1 = 0.5f, kY0 = 0, kY1 = 1, kRes = 0.5f;
// Row by row from yMin: -127, 0, 127 is row 0 and 10, -3, 55 is row 1. Both ends of the range and
// the unknown value 0 are among them.
const std::vector<GridCell> kCells = {-127, 0, 127, 10, -3, 55};

// The bounds stay those of the fixture whatever `cols` and `rows` say, so a caller can announce
// counts that contradict them. Versions 0 and 1 have no cell width byte, and `bits` is ignored for
// them.
Bytes head(uint8_t version, uint8_t bits, uint32_t cols = 3, uint32_t rows = 2)
{
    Bytes b;
    b.put(version);
    if (version >= 2)
        b.put(bits);
    b.put(cols).put(rows).put(kX0).put(kX1).put(kY0).put(kY1).put(kRes);
    return b;
}

// Option values that differ from every default, as the stream writes them.
void putInsertionOptions(Bytes& b)
{
    // The order and widths are the stream's own: flags take one byte and the decimation two, 20
    // bytes in all. The values must stay equal to those in setOptions, or the byte comparisons
    // fail.
    b.put(1.5f).put(uint8_t{1}).put(9.0f).put(0.75f).put(uint8_t{0}).put(uint16_t{3}).put(0.01f);
}
void putLikelihoodOptions(Bytes& b)
{
    // The leading int32 is the likelihood method; 1 is lmRayTracing, as setOptions sets it.
    b.put(int32_t{1}).put(0.5f).put(0.9f).put(0.1f).put(40.0f).put(uint32_t{7}).put(0.4f).put(uint8_t{1});
    b.put(3.0f).put(uint32_t{4}).put(2.0f).put(uint8_t{0}).put(int32_t{6}).put(2.0f).put(int32_t{2}).put(4.0f);
    // The number of OWA weights comes before the weights themselves, so a reader learns the length
    // from the stream.
    b.put(uint32_t{2}).put(0.25f).put(0.75f).put(uint8_t{0});
}
void putTail(Bytes& b, uint8_t version)
{
    // Each later version adds fields at the end, so a version 3 tail is one byte and a version 5
    // tail is 1 + 8 + 1 = 10. The 3D byte is inverted against the member: 1 is written for
    // enableSaveAs3DObject = false.
    if (version >= 1)
        b.put(uint8_t{1});  // 3D export disabled
    if (version >= 4)
        b.put(2.0f).put(5.0f);
    if (version >= 5)
        b.put(uint8_t{1});
}

// The same option values set on a grid.
void setOptions(COccupancyGridMap2D& g)
{
    // The CFD sizes and the widening flag are members of the insertion options, but the stream
    // holds them in the tail, after the likelihood options. A value changed here has to change in
    // the matching put function too.
    auto& o = g.insertionOptions;
    o.mapAltitude = 1.5f;
    o.useMapAltitude = true;
    o.maxDistanceInsertion = 9;
    o.maxOccupancyUpdateCertainty = 0.75f;
    o.considerInvalidRangesAsFreeSpace = false;
    o.decimation = 3;
    o.horizontalTolerance = 0.01f;
    o.CFD_features_gaussian_size = 2;
    o.CFD_features_median_size = 5;
    o.wideningBeamsWithDistance = true;
    auto& l = g.likelihoodOptions;
    l.likelihoodMethod = mrpt::maps::COccupancyGridMap2D::lmRayTracing;
    l.LF_stdHit = 0.5f;
    l.LF_zHit = 0.9f;
    l.LF_zRandom = 0.1f;
    l.LF_maxRange = 40;
    l.LF_decimation = 7;
    l.LF_maxCorrsDistance = 0.4f;
    l.LF_alternateAverageMethod = true;
    l.MI_exponent = 3;
    l.MI_skip_rays = 4;
    l.MI_ratio_max_distance = 2;
    l.rayTracing_useDistanceFilter = false;
    l.rayTracing_decimation = 6;
    l.rayTracing_stdHit = 2;
    l.consensus_takeEachRange = 2;
    l.consensus_pow = 4;
    l.OWA_weights = {0.25f, 0.75f};
    l.enableLikelihoodCache = false;
    g.genericMapParams.enableSaveAs3DObject = false;
}

// Returns the body from its version byte on, without the class name that `out << g` would put in
// front. The bytes are copied out while the memory stream that owns them is still alive.
std::vector<uint8_t> written(const COccupancyGridMap2D& g)
{
    mrpt::io::CMemoryStream buf;
    auto out = mrpt::serialization::archiveFrom(buf);
    g.writeToStream(out);
    const auto* p = static_cast<const uint8_t*>(buf.getRawBufferData());
    return {p, p + buf.getTotalBytesCount()};
}

// Reads `bytes` into `g`; the error text, empty on success.
std::string readInto(COccupancyGridMap2D& g, const std::vector<uint8_t>& bytes)
{
    // (MRPT's memory stream must not seek while empty: it would point past its end.)
    mrpt::io::CMemoryStream buf;
    if (!bytes.empty()) {
        buf.Write(bytes.data(), bytes.size());
        // Writing leaves the position at the end, so without the rewind the read would find
        // nothing.
        buf.Seek(0);
    }
    auto in = mrpt::serialization::archiveFrom(buf);
    try {
        // Failures come back as text rather than as an exception, so that the callers can compare
        // messages case by case.
        g.readFromStream(in);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

COccupancyGridMap2D fixtureGrid()
{
    COccupancyGridMap2D g(kX0, kX1, kY0, kY1, kRes);
    // Index i is column i % 3 of row i / 3: i = 3 puts 10 into cell (0, 1).
    for (uint32_t i = 0; i < kCells.size(); ++i)
        g.setCell(i % 3, i / 3, kCells[i]);
    setOptions(g);
    return g;
}

// Signed cells become their two's complement bytes: -127 turns into 129.
std::vector<uint8_t> cellBytes(const std::vector<GridCell>& cells)
{
    std::vector<uint8_t> out;
    for (const GridCell c : cells)
        out.push_back(static_cast<uint8_t>(c));
    return out;
}

} // namespace

TEST(GridStreamTest, WritesVersion5OfMrptsGridStreamByteByByte)
{
    Bytes fixture = head(5, 8);
    fixture.append(cellBytes(kCells));
    putInsertionOptions(fixture);
    putLikelihoodOptions(fixture);
    putTail(fixture, 5);
    // The expected bytes are built by hand and not by the reader, so an error made alike in
    // writing and reading still shows.
    EXPECT_EQ(written(fixtureGrid()), fixture.data);

    // After a move the cells sit rotated in the buffer; the stream still
    // holds them in logical order.
    COccupancyGridMap2D moved(0, 8, 0, 4, 0.1f);
    for (uint32_t i = 0; i < 60; ++i)
        moved.setCell(i, i % 40, static_cast<GridCell>(i - 30));
    // The window is 8 m wide; asking for 1 cm more on the right makes it slide. The assertion
    // after it makes sure that the buffer really is rotated, as the rest would prove nothing
    // otherwise.
    moved.moveWindow(0, 8.01f, 0, 4, 4.0, 2.0);
    ASSERT_NE(moved.ringOffsets().start, 0u);
    setOptions(moved);
    Bytes want;
    want.put(uint8_t{5}).put(uint8_t{8}).put(moved.columnCount()).put(moved.rowCount());
    // Bounds are taken from the grid after the move, as it no longer covers 0 to 8 m.
    want.put(moved.xMin()).put(moved.xMax()).put(moved.yMin()).put(moved.yMax()).put(0.1f);
    want.append(cellBytes(readAll(moved)));
    putInsertionOptions(want);
    putLikelihoodOptions(want);
    putTail(want, 5);
    EXPECT_EQ(written(moved), want.data);
    EXPECT_NE(moved.ringOffsets().start, 0u);  // writing reorders nothing
}

TEST(GridStreamTest, MrptsOwnGridWritesTheSameBytesAndReadsOursBack)
{
    // MRPT's grid writes version 6, which differs from 5 only in how the 3D
    // export switch is kept: compare around it.
    const COccupancyGridMap2D ours = fixtureGrid();
    mrpt::maps::COccupancyGridMap2D theirs(kX0, kX1, kY0, kY1, kRes);
    for (uint32_t i = 0; i < kCells.size(); ++i)
        theirs.getRow(static_cast<int>(i / 3))[i % 3] = kCells[i];
    // Our insertion options are a type of their own with extra fields, so the shared ones are
    // copied singly. A field that goes into the stream but is missed here would make the byte
    // comparison fail.
    theirs.insertionOptions.mapAltitude = ours.insertionOptions.mapAltitude;
    theirs.insertionOptions.useMapAltitude = ours.insertionOptions.useMapAltitude;
    theirs.insertionOptions.maxDistanceInsertion = ours.insertionOptions.maxDistanceInsertion;
    theirs.insertionOptions.maxOccupancyUpdateCertainty = ours.insertionOptions.maxOccupancyUpdateCertainty;
    theirs.insertionOptions.considerInvalidRangesAsFreeSpace = ours.insertionOptions.considerInvalidRangesAsFreeSpace;
    theirs.insertionOptions.decimation = ours.insertionOptions.decimation;
    theirs.insertionOptions.horizontalTolerance = ours.insertionOptions.horizontalTolerance;
    theirs.insertionOptions.CFD_features_gaussian_size = ours.insertionOptions.CFD_features_gaussian_size;
    theirs.insertionOptions.CFD_features_median_size = ours.insertionOptions.CFD_features_median_size;
    theirs.insertionOptions.wideningBeamsWithDistance = ours.insertionOptions.wideningBeamsWithDistance;
    theirs.likelihoodOptions = ours.likelihoodOptions;

    mrpt::io::CMemoryStream buf;
    auto out = mrpt::serialization::archiveFrom(buf);
    out << theirs;
    const auto* raw = static_cast<const uint8_t*>(buf.getRawBufferData());
    const std::vector<uint8_t> framed(raw, raw + buf.getTotalBytesCount());
    // Object framing: 0x80 | name length, the name, the version, the body, 0x88.
    ASSERT_GT(framed.size(), 2u);
    // The low seven bits of the first byte are the name length n, so the name fills bytes 1 to n
    // and the version stands at n + 1. A name of 31 characters starts with 0x9F and has its
    // version at index 32.
    const size_t nameEnd = 1 + (framed[0] & 0x7F);
    ASSERT_EQ(framed.at(nameEnd), 6);
    ASSERT_EQ(framed.back(), 0x88);
    // Drops the version byte in front and the end mark 0x88 behind.
    const std::vector<uint8_t> theirBody(framed.begin() + static_cast<long>(nameEnd) + 1, framed.end() - 1);

    const std::vector<uint8_t> mine = written(ours);
    const size_t tail = 2 * sizeof(float) + 1;  // CFD sizes, widening flag
    // For the fixture this is 137 - 1 - 1 - 9 = 126 bytes: from the cell width byte to the last
    // likelihood option.
    const size_t prefix = mine.size() - 1 - 1 - tail;  // without version byte and 3D switch
    ASSERT_GT(theirBody.size(), prefix + tail);
    // The front is compared from the start and the tail from the end, so the 3D switch between
    // them may differ in length without disturbing either.
    EXPECT_TRUE(std::equal(mine.begin() + 1, mine.begin() + 1 + static_cast<long>(prefix), theirBody.begin()));
    EXPECT_TRUE(std::equal(mine.end() - static_cast<long>(tail), mine.end(), theirBody.end() - static_cast<long>(tail)));

    // Our body framed as MRPT's grid of version 5: MRPT reads it as its own.
    std::vector<uint8_t> asMrpt(framed.begin(), framed.begin() + static_cast<long>(nameEnd));
    // Our bytes begin with their own version 5, which takes the place of the 6 that followed the
    // name.
    asMrpt.insert(asMrpt.end(), mine.begin(), mine.end());
    asMrpt.push_back(0x88);
    mrpt::io::CMemoryStream back;
    back.Write(asMrpt.data(), asMrpt.size());
    back.Seek(0);
    auto in = mrpt::serialization::archiveFrom(back);
    const auto object = in.ReadObject();
    const auto read = std::dynamic_pointer_cast<mrpt::maps::COccupancyGridMap2D>(object);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getSizeX(), 3u);
    EXPECT_EQ(read->getSizeY(), 2u);
    for (uint32_t i = 0; i < kCells.size(); ++i)
        EXPECT_EQ(read->getRawMap()[i], kCells[i]) << i;
    EXPECT_FALSE(read->genericMapParams.enableSaveAs3DObject);
    EXPECT_TRUE(read->insertionOptions.wideningBeamsWithDistance);
    EXPECT_EQ(read->likelihoodOptions.OWA_weights, ours.likelihoodOptions.OWA_weights);
}

TEST(GridStreamTest, ReadsHandMadeStreamsOfVersions0To5)
{
    // Probabilities (before version 3) become log-odds; 16-bit cells keep
    // their high byte.
    const std::vector<uint8_t> probabilities = {0, 128, 255, 166, 0, 128};
    // The middle value 128 becomes unknown (0), the ends 0 and 255 become -127 and 127, and 166,
    // above the middle, becomes a mildly occupied 10.
    const std::vector<GridCell> fromProbabilities = {-127, 0, 127, 10, -127, 0};
    struct Case {
        uint8_t version;
        uint8_t bits;
        std::vector<GridCell> cells;
    };
    // Versions 0 and 1 cannot announce 16-bit cells, so the wide form is tried from version 2 on.
    // Version 3 runs in both widths because it is the first with log-odds.
    const Case cases[] = {
        {0, 8, fromProbabilities}, {1, 8, fromProbabilities}, {2, 16, fromProbabilities},
        {3, 8, kCells},            {3, 16, kCells},           {4, 8, kCells},
        {5, 8, kCells},
    };
    // A fresh grid supplies the values expected where the stream carries no options.
    const COccupancyGridMap2D defaults(0, 1, 0, 1, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int(c.version) << ", " << int(c.bits) << " bits");
        Bytes b = head(c.version, c.bits);
        const std::vector<uint8_t> narrow = c.version < 3 ? probabilities : cellBytes(kCells);
        for (const uint8_t v : narrow) {
            // The low byte 0x5A is a filler that has to be dropped: cell byte 129 goes out as
            // 0x815A. A reader that kept the low byte would see 90 in every cell.
            if (c.bits == 16)
                b.put(static_cast<uint16_t>(v << 8 | 0x5A));
            else
                b.put(v);
        }
        // A version 0 stream ends after its cells; putTail adds nothing to it either.
        if (c.version >= 1) {
            putInsertionOptions(b);
            putLikelihoodOptions(b);
        }
        putTail(b, c.version);

        // The target starts as 2 x 2 cells, so 3 columns and xMin = -1 can only come from the
        // stream.
        COccupancyGridMap2D g(0, 1, 0, 1, 0.5f);
        ASSERT_EQ(readInto(g, b.data), "");
        EXPECT_EQ(g.columnCount(), 3u);
        EXPECT_EQ(g.rowCount(), 2u);
        EXPECT_FLOAT_EQ(g.xMin(), kX0);
        EXPECT_EQ(readAll(g), c.cells);
        const bool options = c.version >= 1;
        EXPECT_EQ(g.insertionOptions.decimation, options ? 3 : defaults.insertionOptions.decimation);
        EXPECT_EQ(g.likelihoodOptions.OWA_weights.size(), options ? 2u : defaults.likelihoodOptions.OWA_weights.size());
        EXPECT_EQ(g.genericMapParams.enableSaveAs3DObject, !options);
        EXPECT_FLOAT_EQ(g.insertionOptions.CFD_features_median_size, c.version >= 4 ? 5.0f : 3.0f);
        EXPECT_EQ(g.insertionOptions.wideningBeamsWithDistance, c.version >= 5);
        EXPECT_FALSE(g.isEmpty());
    }
}

TEST(GridStreamTest, RefusesUnknownVersionsAndBadLengthsAndKeepsTheMap)
{
    // Only zero cells follow the header, no options, so a refusal other than "truncated" must come
    // from the header itself.
    const auto withCells = [](Bytes b, size_t cells) {
        b.append(std::vector<uint8_t>(cells, 0));
        return b.data;
    };
    Bytes hugeOwa = head(5, 8);
    hugeOwa.append(cellBytes(kCells));
    putInsertionOptions(hugeOwa);
    hugeOwa.put(int32_t{1});
    hugeOwa.append(std::vector<uint8_t>(4 * 10 + 3 + 4 * 3 + 1, 0));
    hugeOwa.put(uint32_t{0xFFFFFFFF}).put(1.0f);
    Bytes badMethod = head(5, 8);
    badMethod.append(cellBytes(kCells));
    putInsertionOptions(badMethod);
    // The stream stops right after the unknown method. By then the geometry, the cells and the
    // insertion options have been read, which makes this a good probe for a target changed too
    // early.
    badMethod.put(int32_t{7});

    // A whole version 5 stream of 0 x 0 cells with these bounds and resolution.
    const auto degenerate = [](float x0, float x1, float y0, float y1, float res) {
        Bytes b;
        b.put(uint8_t{5}).put(uint8_t{8}).put(uint32_t{0}).put(uint32_t{0});
        b.put(x0).put(x1).put(y0).put(y1).put(res);
        // Options and tail are complete, so a reader that let the numbers pass would succeed
        // instead of failing as truncated.
        putInsertionOptions(b);
        putLikelihoodOptions(b);
        putTail(b, 5);
        return b.data;
    };
    constexpr float kInf = std::numeric_limits<float>::infinity();

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;  // whole text, or a part of it
    };
    // The mismatch case swaps 3 x 2 into 2 x 3, which is still six cells, so comparing totals
    // would not notice it. 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, so the product
    // needs a wider type; it contradicts the bounds as well, and the expected text fixes that the
    // size limit is reported first.
    const Case cases[] = {
        {"version 6", withCells(head(6, 8), 6), "Cannot parse object: unknown serialization version number: '6'"},
        {"version 255", withCells(head(255, 8), 6), "Cannot parse object: unknown serialization version number: '255'"},
        {"12-bit cells", withCells(head(5, 12), 6), "neither 8 nor 16 bits"},
        {"counts not the bounds'", withCells(head(5, 8, 2, 3), 6), "do not match"},
        {"more than 2^30 cells", withCells(head(5, 8, 65536, 65536), 6), "too many cells"},
        // 2^30 cells announced by bounds and counts alike, 6 sent.
        {"cells cut short",
         [] {
             Bytes b;
             // 32768 * 32768 is exactly 2^30, the largest count the limit lets through, and 32768
             // m at 1 m per cell agrees with it. Reading therefore gets as far as the cells and
             // runs out of bytes there.
             b.put(uint8_t{5}).put(uint8_t{8}).put(uint32_t{32768}).put(uint32_t{32768});
             b.put(0.0f).put(32768.0f).put(0.0f).put(32768.0f).put(1.0f);
             b.append(std::vector<uint8_t>(6, 0));
             return b.data;
         }(),
         "truncated"},
        {"4 billion weights announced", hugeOwa.data, "truncated"},
        {"unknown likelihood method", badMethod.data, "unknown likelihood method"},
        {"empty", {}, ""},
        // Degenerate grids: no cells, so only the numbers can refuse them.
        {"0 x 0 cells, resolution NaN", degenerate(0, 0, 0, 0, std::nanf("")), "resolution is not a positive number"},
        {"0 x 0 cells, resolution 0", degenerate(0, 0, 0, 0, 0), "resolution is not a positive number"},
        {"0 x 0 cells, resolution -1", degenerate(0, 0, 0, 0, -1), "resolution is not a positive number"},
        {"0 x 0 cells, resolution infinite", degenerate(0, 0, 0, 0, kInf), "resolution is not a positive number"},
        {"0 x 0 cells, x bound NaN", degenerate(std::nanf(""), 0, 0, 0, 0.1f), "bounds are not finite"},
        {"0 x 0 cells, y bound infinite", degenerate(0, 0, 0, kInf, 0.1f), "bounds are not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target differs from every stream in geometry, cells and decimation (9 against 3), so
        // any part taken over before the failure shows up below. Reading has to finish and check
        // the whole stream before it touches the grid.
        COccupancyGridMap2D g(0, 1, 0, 1, 0.1f);
        g.setCell(3, 3, 42);
        g.insertionOptions.decimation = 9;
        const std::string error = readInto(g, c.bytes);
        EXPECT_FALSE(error.empty());
        // An empty expected text is found in any string, so for the empty stream the check above,
        // that there is an error at all, is the one that counts.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(g.columnCount(), 10u);
        EXPECT_EQ(g.resolution(), 0.1f);
        EXPECT_EQ(g.cell(3, 3), 42);
        EXPECT_EQ(g.insertionOptions.decimation, 9);
    }
}


TEST(GridStreamTest, RoundTripAfterMovesKeepsLogicalCells)
{
    COccupancyGridMap2D g(-6, 6, -5, 5, 0.05f);
    // Both options are set away from their defaults so that the end of the test can show that they
    // do not travel with the stream.
    g.insertionOptions.lidarForceFreeRadius = 0.1f;
    g.insertionOptions.tuneforBetterMapping = true;
    // From x = 1 the 5.5 m ray ends near x = 6.5, beyond the window's edge at 6, which makes the
    // window slide.
    ASSERT_TRUE(insertAt(g, makeScan({5.5f, 3.5f, 1.0f}, {0.1f, 0.5f, 2.0f}), 1.0, 0.3));
    ASSERT_TRUE(insertAt(g, makeScan({4.0f, 3.0f}, {-1.4f, 2.2f}), 2.5, -0.9));
    ASSERT_NE(g.ringOffsets().start, 0u);
    const std::vector<GridCell> before = readAll(g);
    const RingOffsets ringBefore = g.ringOffsets();

    mrpt::io::CMemoryStream buf;
    auto out = mrpt::serialization::archiveFrom(buf);
    g.writeToStream(out);
    EXPECT_EQ(g.ringOffsets().start, ringBefore.start);  // writing reorders nothing

    // Size and resolution differ from the source, so the read has to replace the geometry and not
    // just fill in cells.
    COccupancyGridMap2D back(0, 1, 0, 1, 0.1f);
    buf.Seek(0);
    auto in = mrpt::serialization::archiveFrom(buf);
    back.readFromStream(in);
    EXPECT_EQ(back.columnCount(), g.columnCount());
    EXPECT_EQ(back.rowCount(), g.rowCount());
    EXPECT_FLOAT_EQ(back.xMin(), g.xMin());
    EXPECT_FLOAT_EQ(back.yMax(), g.yMax());
    // The stream holds logical order, so the copy starts unrotated although the source is not. Its
    // buffer thus differs from the source's, and only the logical cells can be compared.
    EXPECT_EQ(back.ringOffsets().start, 0u);
    EXPECT_EQ(readAll(back), before);
    // The options of this class are not part of MRPT's stream.
    EXPECT_FALSE(back.insertionOptions.tuneforBetterMapping);
    EXPECT_FLOAT_EQ(back.insertionOptions.lidarForceFreeRadius, 0.0f);

    // A truncated stream fails and leaves the target as it was.
    mrpt::io::CMemoryStream cut;
    // The grid has about 240 x 200 cells and little more than a hundred bytes around them, so half
    // of the stream ends in the middle of the cells.
    cut.Write(buf.getRawBufferData(), buf.getTotalBytesCount() / 2);
    cut.Seek(0);
    COccupancyGridMap2D keep(0, 1, 0, 1, 0.1f);
    keep.setCell(3, 3, 42);
    auto inCut = mrpt::serialization::archiveFrom(cut);
    EXPECT_ANY_THROW(keep.readFromStream(inCut));
    EXPECT_EQ(keep.columnCount(), 10u);
    EXPECT_EQ(keep.cell(3, 3), 42);
}

TEST(GridStreamTest, ObjectFramingNeverParsesAsMrptGrid)
{
    // A framed object names our own class, which no registry resolves: the
    // read fails cleanly instead of handing our bytes to MRPT's grid.
    COccupancyGridMap2D g(0, 1, 0, 1, 0.1f);
    mrpt::io::CMemoryStream buf;
    auto out = mrpt::serialization::archiveFrom(buf);
    // Unlike writeToStream, this puts the class name in front of the body, and ReadObject looks
    // the class up by that name.
    out << g;
    buf.Seek(0);
    auto in = mrpt::serialization::archiveFrom(buf);
    EXPECT_ANY_THROW(in.ReadObject());
}

TEST(GridStreamTest, OptionsLoadAndDump)
{
    COccupancyGridMap2D::TInsertionOptions o;
    o.lidarForceFreeRadius = 0.3f;
    mrpt::config::CConfigFileMemory cfg(
        "[grid]\nhorizontalTolerance = 0.1\nmaxDistanceInsertion = 20\ntuneforBetterMapping = true\ndecimation = 2\n");
    o.loadFromConfigFile(cfg, "grid");
    // The file gives this angle in degrees and the field holds radians: 0.1 * pi / 180 =
    // 0.0017453292.
    EXPECT_NEAR(o.horizontalTolerance, 0.0017453292f, 1e-9);
    EXPECT_FLOAT_EQ(o.maxDistanceInsertion, 20.0f);
    EXPECT_TRUE(o.tuneforBetterMapping);
    EXPECT_EQ(o.decimation, 2);
    EXPECT_FLOAT_EQ(o.lidarForceFreeRadius, 0.3f);  // missing key keeps the value
    // Also absent from the file; this one was never set here, so it shows the default.
    EXPECT_FLOAT_EQ(o.maxOccupancyUpdateCertainty, 0.65f);

    std::ostringstream text;
    o.dumpToTextStream(text);
    // rfind with position 0 can match only at the very start, so this checks that the text begins
    // with the heading.
    EXPECT_EQ(text.str().rfind("\n----------- [COccupancyGridMap2D::TInsertionOptions] ------------ \n\n", 0), 0u);
    EXPECT_NE(text.str().find("tuneforBetterMapping"), std::string::npos);
}

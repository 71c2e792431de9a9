// Stream form and insertion options.
#include "GridTestUtil.h"

#include <mrpt/config/CConfigFileMemory.h>
#include <mrpt/io/CMemoryStream.h>
#include <mrpt/serialization/CArchive.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace qz::varnelcore::mapping;
using namespace qz::varnelcore::mapping::test;

TEST(GridStreamTest, RoundTripAfterMovesKeepsLogicalCells)
{
    COccupancyGridMap2D g(-6, 6, -5, 5, 0.05f);
    g.insertionOptions.lidarForceFreeRadius = 0.1f;
    g.insertionOptions.tuneforBetterMapping = true;
    ASSERT_TRUE(insertAt(g, makeScan({5.5f, 3.5f, 1.0f}, {0.1f, 0.5f, 2.0f}), 1.0, 0.3));
    ASSERT_TRUE(insertAt(g, makeScan({4.0f, 3.0f}, {-1.4f, 2.2f}), 2.5, -0.9));
    ASSERT_NE(g.ringOffsets().start, 0u);
    const std::vector<GridCell> before = readAll(g);
    const RingOffsets ringBefore = g.ringOffsets();

    mrpt::io::CMemoryStream buf;
    auto out = mrpt::serialization::archiveFrom(buf);
    g.writeToStream(out);
    EXPECT_EQ(g.ringOffsets().start, ringBefore.start);  // writing reorders nothing

    COccupancyGridMap2D back(0, 1, 0, 1, 0.1f);
    buf.Seek(0);
    auto in = mrpt::serialization::archiveFrom(buf);
    back.readFromStream(in);
    EXPECT_EQ(back.columnCount(), g.columnCount());
    EXPECT_EQ(back.rowCount(), g.rowCount());
    EXPECT_FLOAT_EQ(back.xMin(), g.xMin());
    EXPECT_FLOAT_EQ(back.yMax(), g.yMax());
    EXPECT_EQ(back.ringOffsets().start, 0u);
    EXPECT_EQ(readAll(back), before);
    EXPECT_TRUE(back.insertionOptions.tuneforBetterMapping);
    EXPECT_FLOAT_EQ(back.insertionOptions.lidarForceFreeRadius, 0.1f);

    // A truncated stream fails and leaves the target as it was.
    mrpt::io::CMemoryStream cut;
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
    EXPECT_NEAR(o.horizontalTolerance, 0.0017453292f, 1e-9);
    EXPECT_FLOAT_EQ(o.maxDistanceInsertion, 20.0f);
    EXPECT_TRUE(o.tuneforBetterMapping);
    EXPECT_EQ(o.decimation, 2);
    EXPECT_FLOAT_EQ(o.lidarForceFreeRadius, 0.3f);  // missing key keeps the value
    EXPECT_FLOAT_EQ(o.maxOccupancyUpdateCertainty, 0.65f);

    std::ostringstream text;
    o.dumpToTextStream(text);
    EXPECT_EQ(text.str().rfind("\n----------- [COccupancyGridMap2D::TInsertionOptions] ------------ \n\n", 0), 0u);
    EXPECT_NE(text.str().find("tuneforBetterMapping"), std::string::npos);
}

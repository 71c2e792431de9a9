// The composite map model: the metadata its setters write, clear, the text
// forms of numbers and the typed metadata reads.
#include "norg/robot_platforms/objects/CompositeMap.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace norg::robot_platforms::objects;

// Each layer holds its values twice, as typed members and as metadata text, so the checks compare
// both after construction, after the setters and after clear.
TEST(CompositeMapModel, NewLayersSettersAndClear) {
    // A new layer may already carry metadata: two of these types start with default entries, while
    // a grid has none until a setter runs.
    EXPECT_EQ(RectangleAreaMapLayer().metadata(), (Metadata{{"id", ""}, {"version", "1"}}));
    EXPECT_EQ(ImageFeaturesMapLayer().metadata(), (Metadata{{"feature_type", "0"}}));
    EXPECT_TRUE(GridMapLayer().metadata().empty());

    GridMapLayer grid;
    grid.setResolution(0.05f, 0.05f);
    // Only x and y reach the metadata; z is kept in the member alone, which is why it is read back
    // through origin() below.
    grid.setOrigin({-12.5, 0.1, 3});
    grid.setDimension(-2, 7);
    grid.setName("floor");
    EXPECT_EQ(grid.metadata(), (Metadata{{"resolution_x", "0.0500000007"}, {"resolution_y", "0.0500000007"},
                                         {"origin_x", "-12.5"}, {"origin_y", "0.10000000000000001"},
                                         {"dimension_width", "-2"}, {"dimension_height", "7"}, {"name", "floor"}}));
    EXPECT_EQ(grid.origin().z, 3);
    grid.cells() = {1, 2};
    // For a grid, clear resets the name and cells along with the metadata; the two layer types
    // below keep their members.
    grid.clear();
    EXPECT_TRUE(grid.metadata().empty());
    EXPECT_TRUE(grid.cells().empty());
    EXPECT_EQ(grid.name(), "");

    ImageFeaturesMapLayer features;
    features.setFeatureType(4);
    // After this the getter and the metadata disagree: featureType() still gives 4 but no entry
    // says so.
    features.clear();
    EXPECT_TRUE(features.metadata().empty());
    EXPECT_EQ(features.featureType(), 4);  // the member stays
    RectangleAreaMapLayer areas;
    areas.setId("zone");
    areas.clear();
    EXPECT_TRUE(areas.metadata().empty());
    EXPECT_EQ(areas.id(), "zone");

    CompositeMap map;
    EXPECT_FALSE(map.hasDefault());
    map.metadata["default"] = "";
    EXPECT_TRUE(map.hasDefault());
}

// Floats are written with up to 9 significant digits and doubles with up to 17, enough to read the
// same value back, and trailing zeros are dropped, so -2 gives "-2".
TEST(CompositeMapModel, TextFormsOfNumbers) {
    EXPECT_EQ(floatToText(0.05f), "0.0500000007");
    EXPECT_EQ(doubleToText(0.1), "0.10000000000000001");
    EXPECT_EQ(doubleToText(-2), "-2");
    EXPECT_EQ(doubleToText(std::numeric_limits<double>::quiet_NaN()), "nan");
    // The sign of a NaN survives in the text.
    EXPECT_EQ(doubleToText(-std::numeric_limits<double>::quiet_NaN()), "-nan");
    EXPECT_EQ(floatToText(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(doubleToText(std::numeric_limits<double>::infinity()), "inf");
}

TEST(CompositeMapModel, TypedMetadataReads) {
    // One text is read as all three types. An expected value counts only where its throws flag is
    // false; the zeros beside a true flag are never compared.
    struct Case {
        const char* text;
        bool intThrows;
        std::int32_t intValue;
        bool countThrows;
        // A minus sign is accepted for counts and wraps modulo 2^64, so "-1" reads as the largest
        // 64-bit value.
        std::uint64_t countValue;
        // Only acceptance is checked for doubles: 2^64 is too big for a count yet reads as a
        // double, while "1e999" exceeds the double range and throws.
        bool doubleThrows;
    } cases[] = {
        {"2147483647", false, 2147483647, false, 2147483647, false},
        {"2147483648", true, 0, false, 2147483648u, false},
        {"-2147483648", false, std::numeric_limits<std::int32_t>::min(), false, std::uint64_t(0) - 2147483648u, false},
        {"+12", false, 12, false, 12, false},
        {"-1", false, -1, false, std::numeric_limits<std::uint64_t>::max(), false},
        {"", true, 0, true, 0, true},
        {"1.5", true, 0, true, 0, false},
        {" 1", true, 0, true, 0, true},
        {"0x10", true, 0, true, 0, true},
        {"18446744073709551616", true, 0, true, 0, false},
        {"1e999", true, 0, true, 0, true},
        {"nan", true, 0, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Metadata m{{"k", c.text}};
        std::int32_t i = 0;
        if (c.intThrows) {
            // The fallback 5 does not stand in for unreadable text: a key that is present but
            // malformed throws.
            EXPECT_THROW(getMetadataInt(m, "k", i, 5), boost::bad_lexical_cast);
        } else {
            EXPECT_TRUE(getMetadataInt(m, "k", i, 5));
            EXPECT_EQ(i, c.intValue);
        }
        std::uint64_t n = 0;
        if (c.countThrows) {
            EXPECT_THROW(getMetadataCount(m, "k", n), boost::bad_lexical_cast);
        } else {
            EXPECT_TRUE(getMetadataCount(m, "k", n));
            EXPECT_EQ(n, c.countValue);
        }
        double d = 0;
        if (c.doubleThrows) {
            EXPECT_THROW(getMetadataDouble(m, "k", d), boost::bad_lexical_cast);
        } else {
            EXPECT_TRUE(getMetadataDouble(m, "k", d));
        }
    }
    std::int32_t i = 0;
    // A missing key returns false and stores the fallback, here 9; the double read below takes no
    // fallback and leaves its output alone.
    EXPECT_FALSE(getMetadataInt({}, "k", i, 9));
    EXPECT_EQ(i, 9);
    double d = 3;
    EXPECT_FALSE(getMetadataDouble({}, "k", d));
    EXPECT_EQ(d, 3);

    std::int32_t j = 0;
    EXPECT_TRUE(getMetadataJsonInt({{"v", "1"}}, "v", j));
    EXPECT_EQ(j, 1);
    // Read as the JSON library reads an int: true 1, false and null 0.
    for (const auto& [text, value] : std::vector<std::pair<std::string, int>>{{"true", 1}, {"false", 0}, {"null", 0}}) {
        // Reset to a value no case expects, so a read that returned true without storing would
        // fail; otherwise the 0 from "false" would satisfy "null".
        j = 7;
        EXPECT_TRUE(getMetadataJsonInt({{"v", text}}, "v", j)) << text;
        EXPECT_EQ(j, value) << text;
    }
    // Unlike the reads above, this one reports bad text by returning false, whether it is an
    // array, a quoted number or not JSON.
    EXPECT_FALSE(getMetadataJsonInt({{"v", "[1]"}}, "v", j));
    EXPECT_FALSE(getMetadataJsonInt({{"v", "\"1\""}}, "v", j));
    EXPECT_FALSE(getMetadataJsonInt({{"v", "one"}}, "v", j));
    EXPECT_FALSE(getMetadataJsonInt({}, "v", j));
}

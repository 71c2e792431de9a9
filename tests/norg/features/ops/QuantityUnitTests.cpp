// Numbers with units from the robot configuration: accepted forms, their
// base-unit values, and the texts that must fail without touching the output.
#include "norg/features/system_resource/QuantityUnit.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace norg::features::system_resource;

namespace {

struct Converted {
    const char* text;
    float value;
};

TEST(QuantityUnit, ConvertsToBaseUnits) {
    // A temperature is only scaled, with no offset: 9 fahrenheit give 9 * 5 / 9 = 5. In "1 m/s*ms"
    // the star brings ms back above the line, hence 0.001.
    const Converted cases[] = {
        {"10cm", 0.1f},        {"30deg", 0.5235988f}, {"30 degree", 0.5235988f}, {"0.5pi", 1.5707964f},
        {"1 km/hour", 0.2777778f}, {"1kg", 1.0f},     {"1000g", 1.0f},           {"9fahrenheit", 5.0f},
        {"20celsius", 20.0f},  {"5", 5.0f},           {"5.", 5.0f},              {"-.5", -0.5f},
        {"", 0.0f},            {"  \t ", 0.0f},       {"2*m", 2.0f},             {"+3 mm", 0.003f},
        {"2 inch", 0.0508f},   {"1 m/s kg", 1.0f},    {"1 m/s*ms", 0.001f},      {"1 mile", 1609.344f},
    };
    for (const auto& c : cases) {
        // Starting from -99 proves that blank text really writes 0 and does not just leave the
        // output alone.
        float value = -99.0f;
        EXPECT_TRUE(convertQuantity(c.text, value)) << c.text;
        // The tolerance grows with the value: about 1e-6 near zero and about 0.0016 for the mile.
        EXPECT_NEAR(value, c.value, 1e-6f * (1.0f + std::abs(c.value))) << c.text;
    }
}

TEST(QuantityUnit, MalformedTextFailsAndKeepsOutput) {
    // Unit names are case sensitive, and a blank before the slash is an error. The last literal is
    // split in two because a hex escape would otherwise take in the digit 1.
    const char* cases[] = {"-",   ".",    "1.2.3", "+",      "m",     "10 CM",  "1e3m", "1m/",
                           "1m / s", "10m2", "1/celsius", "1 W/fahrenheit", "1 m/fahrenheit", "5 #", "1 m\xc3\xa9",
                           "0x10", "1 inches", "\xc2\xa0" "1"};
    for (const char* text : cases) {
        float value = 42.0f;
        EXPECT_FALSE(convertQuantity(text, value)) << text;
        EXPECT_EQ(value, 42.0f) << text;
    }
}

TEST(QuantityUnit, TokenizerSidesAndNumberText) {
    struct Case {
        const char* text;
        const char* number;
        std::vector<int> above;
        std::vector<int> below;
    };
    const int m = int(QuantityUnit::Metre), s = int(QuantityUnit::Second), kg = int(QuantityUnit::Kilogram);
    // After a slash, units parted by a blank stay below the line, so kg joins s there. A star
    // returns to the upper side, and the number keeps its sign as text.
    const Case cases[] = {
        {"1 m s", "1", {m, s}, {}},
        {"1 m/s kg", "1", {m}, {s, kg}},
        {"1 m/s*kg", "1", {m, kg}, {s}},
        {"-2.5/s", "-2.5", {}, {s}},
        {"  7", "7", {}, {}},
    };
    for (const auto& c : cases) {
        std::string number;
        std::vector<int> above, below;
        ASSERT_TRUE(tokenizeQuantity(c.text, number, above, below)) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
        EXPECT_EQ(above, c.above) << c.text;
        EXPECT_EQ(below, c.below) << c.text;
    }
}

TEST(QuantityUnit, UnitNamesAndFactors) {
    int id = -1;
    EXPECT_TRUE(parseUnitName("deg", id));
    EXPECT_EQ(id, int(QuantityUnit::Degree));
    EXPECT_TRUE(parseUnitName("cd", id));
    EXPECT_EQ(id, 32);
    // Reset so that the check after the loop shows that failed names leave the id untouched.
    id = -1;
    for (const char* text : {"", "M", "degrees", "Kg"}) EXPECT_FALSE(parseUnitName(text, id)) << text;
    EXPECT_EQ(id, -1);
    // The factor is a pair of numerator and denominator, here 5 / 9. The ids tried below sit just
    // outside the range, 33 being one past the 32 of cd.
    EXPECT_EQ(unitFactor(int(QuantityUnit::Fahrenheit)), std::make_pair(5.0, 9.0));
    EXPECT_THROW(unitFactor(33), std::invalid_argument);
    EXPECT_THROW(unitFactor(-1), std::invalid_argument);
}

}  // namespace

/*
 * Pins fastSin and fastCos to exact results at a few angles, then sweeps both against the standard
 * library from -50 to 50 radians, several turns either way, with NaN as the last input.
 */
#include "mapping/grid/FastTrig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::varnelcore::mapping;

TEST(FastTrigTest, KnownValues)
{
    struct Case { float angle; bool sine; float expected; };
    // The expected values are whole multiples of 1/4096, which a float holds exactly, so they can
    // be compared with EXPECT_EQ: 3448 / 4096 = 0.841796875. The positive peak is 4095/4096, not
    // 1.
    const Case cases[] = {
        {0.0f, true, 0.0f},
        {0.0f, false, 4095.0f / 4096.0f},
        {1.5707964f, true, 4095.0f / 4096.0f},
        {3.1415927f, false, -1.0f},
        {3.0f, true, 0.14111328125f},
        {100.0f, true, -0.5068359375f},
        {1.0f, true, 0.841796875f},
        {1.0f, false, 0.540283203125f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.sine ? fastSin(c.angle) : fastCos(c.angle), c.expected) << c.angle << (c.sine ? " sin" : " cos");
}

TEST(FastTrigTest, CloseToLibraryEverywhere)
{
    for (float a = -50.0f; a < 50.0f; a += 0.001237f) {
        ASSERT_NEAR(fastSin(a), std::sin(a), 1.5e-3) << a;
        ASSERT_NEAR(fastCos(a), std::cos(a), 1.5e-3) << a;
    }
    EXPECT_EQ(fastSin(std::nanf("")), 0.0f);  // no undefined conversion
}

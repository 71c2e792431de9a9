// Colour ramps of the point objects.
#include <gtest/gtest.h>

#include <cmath>

#include "gui/objects/PointColours.h"

using namespace norg::robot_platforms::tarnwell::gui::obj;

TEST(HsvToRgb, EachSectorAndOutOfRangeHues) {
  const struct {
    float h, s, v;
    std::uint32_t rgb;
  } cases[] = {
      {0.0f, 1, 1, 0xFF0000},         {1.0f / 6, 1, 1, 0xFFFF00}, {2.0f / 6, 1, 1, 0x00FF00},
      {3.0f / 6, 1, 1, 0x00FFFF},     {4.0f / 6, 1, 1, 0x0000FF}, {5.0f / 6, 1, 1, 0xFF00FF},
      {0.25f, 1, 1, 0x7FFF00},        {0.5f, 0, 0.5f, 0x7F7F7F},  {1.0f, 1, 1, 0x000000},
      {0.5f, 0.5f, 1, 0x7FFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(hsvToRgb(c.h, c.s, c.v), c.rgb) << c.h << " " << c.s << " " << c.v;
  EXPECT_EQ(hsvToRgb(std::nanf(""), 1, 1), 0u);
  EXPECT_EQ(hsvToRgb(-0.1f, 1, 1), 0u);
  EXPECT_EQ(hsvToRgb(1e30f, 1, 1), 0u);
}

TEST(HeightHue, RampFromCyanToRedOrangeClampedAtBothEnds) {
  EXPECT_FLOAT_EQ(mapPointHeightHue(-2.0), 0.5f);
  EXPECT_FLOAT_EQ(mapPointHeightHue(-50.0), 0.5f);
  // The ramp is linear between -2 and 20, so 9 is its midpoint: (0.5 + 0.0277778) / 2 = 0.2638889.
  // NaN takes the low end.
  EXPECT_NEAR(mapPointHeightHue(9.0), 0.2638889, 1e-6);
  EXPECT_NEAR(mapPointHeightHue(20.0), 0.0277778, 1e-6);
  EXPECT_FLOAT_EQ(mapPointHeightHue(1e9), mapPointHeightHue(20.0));
  EXPECT_FLOAT_EQ(mapPointHeightHue(std::nan("")), 0.5f);
}

TEST(LidarByteHue, ClampedBlueToRed) {
  EXPECT_FLOAT_EQ(lidarByteHue(5), lidarByteHue(20));
  EXPECT_FLOAT_EQ(lidarByteHue(20), 2.0f / 3.0f);
  // Between 20 and 80 the hue is (80 - value) / 90, so 50 gives 30 / 90.
  EXPECT_FLOAT_EQ(lidarByteHue(50), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(lidarByteHue(200), 0.0f);
  EXPECT_EQ(hsvToRgb(lidarByteHue(20), 1, 1), 0x0000FFu);
  EXPECT_EQ(hsvToRgb(lidarByteHue(80), 1, 1), 0xFF0000u);
}

TEST(SwapRedBlue, GuiColourToEngineColour) {
  // Alpha and green stay in place, so applying the swap twice restores the colour.
  EXPECT_EQ(swapRedBlue(0x80112233u), 0x80332211u);
  EXPECT_EQ(swapRedBlue(swapRedBlue(0x12345678u)), 0x12345678u);
}

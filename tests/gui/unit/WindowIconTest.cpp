// The window icon read from the program's PNG art, and the window-manager
// hints refusing to work without a window.
#include <gtest/gtest.h>

#include "gui/frontend/X11Window.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace qz::varnelcore::tools::remote::gui;

TEST(WindowIcon, ReadsThePngAsArgbAtTheAskedSide) {
  const std::string icon = (varnel::test::sourceDir() / "media/img/icon48.png").string();
  const std::string logo = (varnel::test::sourceDir() / "media/img/corvane.png").string();
  struct Case {
    const char* name;
    std::string path;
    int side;
    bool loaded;
  };
  const Case cases[] = {
      {"the icon as it is", icon, 48, true},
      {"the icon scaled down", icon, 16, true},
      {"the wide logo squeezed square", logo, 32, true},
      {"a missing file", "/nonexistent/icon.png", 48, false},
      {"no side", icon, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IconImage image = loadIconImage(c.path, c.side);
    if (!c.loaded) {
      EXPECT_TRUE(image.argb.empty());
      continue;
    }
    EXPECT_EQ(image.width, c.side);
    EXPECT_EQ(image.height, c.side);
    ASSERT_EQ(image.argb.size(), static_cast<std::size_t>(c.side * c.side));
  }
  // The committed icon: blue, (nearly) opaque in the middle of its left edge, clear in a rounded corner.
  const IconImage image = loadIconImage(icon, 48);
  const std::uint32_t leftMiddle = image.argb[24 * 48 + 4];
  EXPECT_GE(leftMiddle >> 24, 0xC0u);
  EXPECT_GT(leftMiddle & 0xFF, (leftMiddle >> 16) & 0xFF) << "more blue than red";
  EXPECT_EQ(image.argb[0] >> 24, 0u);
}

TEST(WindowIcon, HintsNeedADisplayAWindowAndSaneValues) {
  IconImage icon;
  icon.width = icon.height = 1;
  icon.argb = {0xFF0000FFu};
  EXPECT_FALSE(setX11WindowIcon(nullptr, 1, icon));
  EXPECT_FALSE(setX11MinimumSize(nullptr, 1, 400, 300));
  int fakeDisplay = 0;
  EXPECT_FALSE(setX11WindowIcon(&fakeDisplay, 0, icon));  // no window: nothing is sent
  icon.argb.clear();                                      // size and pixels disagree
  EXPECT_FALSE(setX11WindowIcon(&fakeDisplay, 1, icon));
  EXPECT_FALSE(setX11MinimumSize(&fakeDisplay, 1, 0, 300));
}

}  // namespace

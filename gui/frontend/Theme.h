#pragma once
// Rendering themes (colours and sizes of the 3D view) and the rendering
// options record that the main scene owns and its objects and windows read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::varnelcore::tools::remote::gui {

// Sixteen 4-byte values; colours are 32-bit ARGB.
struct Theme {
  std::uint32_t overlayText;           // info overlay text lines
  std::uint32_t overlayConnected;      // overlay status line while connected
  std::uint32_t overlayDisconnected;   // overlay status line while not connected
  std::uint32_t background;            // clear colour
  std::uint32_t mapPoints;
  std::uint32_t keyFrames;
  std::uint32_t reserved6;             // no reader yet
  float mapPointScale;
  std::uint32_t trajectory;
  float trajectoryWidth;
  std::uint32_t connectionLine1;
  std::uint32_t connectionLine2;
  float connectionWidth1;
  float connectionWidth2;
  float heightColoring1;               // map point height colouring parameters
  float heightColoring2;

  bool operator==(const Theme&) const = default;
};
static_assert(sizeof(Theme) == 64, "a theme is sixteen 4-byte values");

// "light" equals the default theme except its background.
const Theme& defaultTheme();
// Names in menu order: "light", "dark".
const std::vector<std::string>& themeNames();
// Null for an unknown name.
const Theme* findTheme(std::string_view name);

// The main scene's rendering options; whoever changes a field calls markChanged.
struct RenderingOptions {
  Theme currentTheme = defaultTheme();  // 2D map display mode
  Theme selectedTheme = *findTheme("dark");
  std::uint32_t mapDisplayMode = 0;     // 0 "3D Map", 1 "2D Map"
  std::uint8_t showMapPoints = 1;
  std::uint8_t showKeyFrames = 1;
  std::uint8_t showFrameConnections = 0;
  std::uint8_t showTrajectory = 1;
  std::uint8_t showUnmatchedKeypoints = 0;
  std::uint8_t showInactiveMapPoints = 0;
  std::uint8_t showLidarScan = 1;
  std::uint8_t showComap = 1;
  std::uint8_t colorMapPointsByHeight = 1;
  std::int64_t changeStamp = steadyNowNs();
  std::string themeName = "dark";

  static std::int64_t steadyNowNs();
  static void markChanged(RenderingOptions& options);
};

// Copies the named theme into selectedTheme ("dark" for an unknown name),
// stores the name and marks the options changed.
void applyTheme(RenderingOptions& options, std::string_view name);

// 64-bit FNV-1a, the hash of theme names.
std::uint64_t fnv1a64(std::string_view text);

}  // namespace qz::varnelcore::tools::remote::gui

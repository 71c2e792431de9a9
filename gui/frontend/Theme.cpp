/*
 * Holds the built-in themes in one table, built on first use and constant afterwards, so the
 * references and pointers handed out stay valid. Default member values of RenderingOptions read it
 * too. Applying a theme copies it into the options and then stamps them as changed.
 */
#include "gui/frontend/Theme.h"

#include <unordered_map>

#include "gui/frontend/FramePacing.h"

namespace qz::varnelcore::tools::remote::gui {

namespace {

// Values follow the field order of Theme; two swapped colours would still compile.
constexpr Theme kLight{0xFF303030, 0xFF006885, 0xFF877F04, 0xFFE0E0E0, 0xC0043D64, 0xFF0E419D,
                       0xFF0000FF, 12.0f,      0xB0303030, 1.0f,       0x1000FF00, 0x30EA00FF,
                       0.8f,       5.0f,       1.0f,       0.5f};
constexpr Theme kDark{0xFFC0C0C0, 0xFF3AD348, 0xFFE5DC45, 0x00000000, 0xC000DEFF, 0xFFFEDE06,
                      0xFF0000FF, 12.0f,      0xB0D3D3D3, 1.0f,       0x0900FF00, 0xB0FF07F0,
                      0.8f,       5.0f,       0.6f,       1.0f};

// is_transparent here and std::equal_to<> in the map together let find take a string_view without
// building a string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return static_cast<std::size_t>(fnv1a64(s)); }
};

struct ThemeTable {
  std::unordered_map<std::string, Theme, NameHash, std::equal_to<>> byName;
  std::vector<std::string> names;
  Theme defaultTheme;

  ThemeTable() {
    for (const auto& [name, theme] : {std::pair{"light", kLight}, std::pair{"dark", kDark}}) {
      byName.emplace(name, theme);
      names.emplace_back(name);
    }
    defaultTheme = kLight;
    defaultTheme.background = 0xFF7F7F7F;
  }
};

const ThemeTable& table() {
  static const ThemeTable instance;
  return instance;
}

}  // namespace

std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // Unsigned, because a sign-extended byte from 0x80 up would also flip the hash's high bits.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

const Theme& defaultTheme() { return table().defaultTheme; }
const std::vector<std::string>& themeNames() { return table().names; }

const Theme* findTheme(std::string_view name) {
  const auto& map = table().byName;
  const auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

std::int64_t RenderingOptions::steadyNowNs() { return steadyClockNs(); }

void RenderingOptions::markChanged(RenderingOptions& options) { options.changeStamp = steadyNowNs(); }

void applyTheme(RenderingOptions& options, std::string_view name) {
  const Theme* theme = findTheme(name);
  // The name is replaced along with the theme, so "Light" (case counts) stores "dark" as
  // themeName; that second lookup succeeds because the table's constructor inserts "dark".
  if (!theme) {
    name = "dark";
    theme = findTheme(name);
  }
  options.selectedTheme = *theme;
  options.themeName = std::string(name);
  RenderingOptions::markChanged(options);
}

}  // namespace qz::varnelcore::tools::remote::gui

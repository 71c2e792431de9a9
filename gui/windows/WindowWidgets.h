#pragma once
// Small pieces the windows share: the texts of one translation namespace,
// lengths at the display scale, icon labels, coloured buttons, the "[Min, Max]" height range input and the
// table of detected floors.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "i18n/Translator.h"
#include "mapping/comap/ComapOptions.h"
#include "mapping/floors/FloorInfo.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

// The texts of one namespace: `constexpr Texts text{"mapmgr_win"};` then
// text("key") or text("key", {{"path", p}}).
struct Texts {
  const char* ns;
  std::string operator()(const char* key, const i18n::TranslationArgs& args = {}) const {
    return i18n::tr(key, ns, args);
  }
};

// Widget lengths are given at display scale 1, as window sizes are; this is
// one at the display scale the window is laid out at (its area's scale).
inline float atDisplayScale(float lengthAtScale1, float displayScale) { return lengthAtScale1 * displayScale; }

// An icon-font glyph, a space and the caption.
std::string iconLabel(const char* icon, const std::string& caption);

// Pushes the button colours of one hue (normal, hovered, active at HSV
// saturation and value 0.6, 0.7, 0.8); the caller pops kButtonHueColours.
inline constexpr int kButtonHueColours = 3;
void pushButtonHue(float hue);

// The "[Min, Max]" input over a manual height range kept as {upper, lower}
// (the options' order), the lower bound shown first. An edit stores the
// values and makes them the options' height range; true then.
bool heightRangeInput(std::array<float, 2>& manualUpperLower,
                      qz::varnelcore::tools::remote::LIDAR2DComapGeneratingOptions& options);

// The resolution field, labelled with its range as "[0.01 - 0.50]". It
// holds what the user typed, inside the range or not: options that make no
// map are refused with the reason where they are used, never changed here
// unseen. True on an edit.
bool resolutionInput(float& resolution, float smallest, float largest);

// Why 2D map options cannot make a map, naming the option at fault, with the
// resolutions allowed; empty for None.
std::string comapOptionsFaultText(qz::varnelcore::tools::remote::ComapOptionsFault fault, float smallest,
                                  float largest);

// The table of detected floors: a check mark at the current floor, the id,
// the typical, lowest and highest height, the confidence and a button
// labelled action per floor. Its columns are as wide as their headers and
// values, so the table widens a window that fits its content, up to
// `roomRight` (window-local x; the window's room): beyond that it scrolls
// sideways inside itself. Buttons are probed as probePrefix + id, the check
// mark as "current floor " + id. Returns the floor whose button was pressed.
std::optional<qz::varnelcore::mapping::FloorInfo> floorTable(
    const std::vector<qz::varnelcore::mapping::FloorInfo>& floors, int currentFloor, const std::string& action,
    const std::string& windowId, const char* probePrefix, float roomRight);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

/*
 * Draws the rendering options menu and the language menu, each from a list rebuilt out of the
 * current settings on every frame. A list function works out the lines and their marks without
 * drawing. The window's onRenderContent draws them and hands a clicked line to the matching apply
 * function, which writes the change back. The next frame's list then shows it, so the menus hold
 * no selection of their own.
 */
#include "gui/windows/RenderingSettingPopups.h"

#include <imgui.h>

#include "gui/windows/ItemProbe.h"
#include "remote/app/AppOptions.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

namespace {

constexpr const char* kOptionsNs = "rendering_options";
using Kind = OptionsMenuItem::Kind;

struct SwitchRow {
  const char* key;
  // A pointer to member lets one table row serve both for reading the switch and, copied into the
  // item, for flipping it later.
  std::uint8_t RenderingOptions::*field;
};

// Menu order.
const SwitchRow kSwitches[] = {
    {"Show Unmatched Keypoints", &RenderingOptions::showUnmatchedKeypoints},
    {"Show Frame Connections", &RenderingOptions::showFrameConnections},
    {"Show Map Points", &RenderingOptions::showMapPoints},
    {"Show Key Frames", &RenderingOptions::showKeyFrames},
    {"Show LIDAR Scan", &RenderingOptions::showLidarScan},
    {"Show CoMap", &RenderingOptions::showComap},
    {"Show Trajectory", &RenderingOptions::showTrajectory},
    {"Show Inactive Map Points", &RenderingOptions::showInactiveMapPoints},
    {"Coloring Map Point by Height", &RenderingOptions::colorMapPointsByHeight},
};

OptionsMenuItem switchItem(const RenderingOptions& o, const SwitchRow& row) {
  OptionsMenuItem item{Kind::Switch, row.key, o.*row.field != 0};
  item.toggle = row.field;
  return item;
}

}  // namespace

std::vector<OptionsMenuItem> renderingOptionItems(const RenderingOptions& o) {
  std::vector<OptionsMenuItem> items;
  items.push_back({Kind::Heading, "Map Display Mode"});
  items.push_back({Kind::DisplayMode, "3D Map", o.mapDisplayMode == 0, 0});
  items.push_back({Kind::DisplayMode, "2D Map", o.mapDisplayMode == 1, 1});
  // Any mode but 0 gets the short menu, with only the LIDAR scan switch. That row is taken by its
  // index, 4, so reordering kSwitches changes which switch is offered here.
  if (o.mapDisplayMode != 0) {
    items.push_back({Kind::Separator, ""});
    items.push_back(switchItem(o, kSwitches[4]));
    return items;
  }
  items.push_back({Kind::Heading, "themes"});
  for (const std::string& name : qz::varnelcore::tools::remote::gui::themeNames())
    items.push_back({Kind::Theme, name, name == o.themeName});
  items.push_back({Kind::Separator, ""});
  for (const SwitchRow& row : kSwitches) items.push_back(switchItem(o, row));
  return items;
}

void applyOptionsMenuItem(RenderingOptions& o, const OptionsMenuItem& item) {
  switch (item.kind) {
    case Kind::DisplayMode:
      o.mapDisplayMode = item.displayMode;
      break;
    case Kind::Theme:
      qz::varnelcore::tools::remote::gui::applyTheme(o, item.key);
      break;
    case Kind::Switch:
      // Any non-zero byte counts as on and becomes 0; zero becomes 1.
      o.*item.toggle = o.*item.toggle ? 0 : 1;
      break;
    default:
      // Headings and separators leave before markChanged, so they never stamp the options.
      return;
  }
  RenderingOptions::markChanged(o);
}

void RenderingSettingPopups::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) {
  setTitle("renderoption_popups");
}

void RenderingSettingPopups::onRenderContent() {
  if (!options_) return;
  // The list is built before anything is clicked, so a change made in the loop cannot alter the
  // lines still to be drawn in this frame.
  for (const OptionsMenuItem& item : renderingOptionItems(*options_)) {
    if (item.kind == Kind::Separator) {
      ImGui::Separator();
      continue;
    }
    const std::string label = i18n::tr(item.key, kOptionsNs);
    if (item.kind == Kind::Heading) {
      ImGui::Separator();
      // The label goes in as an argument, so a '%' in a translation is not read as a conversion.
      ImGui::TextDisabled("%s", label.c_str());
      continue;
    }
    const bool clicked = ImGui::MenuItem(label.c_str(), nullptr, item.marked);
    // Must directly follow MenuItem, since it refers to the last item drawn.
    probeLastItem(id(), label.c_str());
    if (clicked) applyOptionsMenuItem(*options_, item);
  }
}

// Auto detect comes first, and LanguageSwitchPopups relies on that for its separator. Each
// locale's name is looked up in that locale itself, not in the current one.
std::vector<LanguageMenuItem> languageItems(const qz::varnelcore::tools::remote::AppOptions& app) {
  std::vector<LanguageMenuItem> items;
  auto translator = i18n::translator();
  if (!translator) return items;
  const std::string detected = translator->detectedLocale();
  items.push_back({translator->translate("auto detect", "common",
                                         {{"locale", translator->translate("localename", "common", {}, detected)}}),
                   detected, true, app.localeAutoDetect});
  // While auto detect is on, no single locale is marked, not even the one in use.
  const std::string current = translator->currentLocale();
  for (const std::string& locale : translator->supportedLocales())
    items.push_back({translator->translate("localename", "common", {}, locale), locale, false,
                     !app.localeAutoDetect && locale == current});
  return items;
}

void applyLanguageItem(qz::varnelcore::tools::remote::AppOptions& app, const LanguageMenuItem& item) {
  // The record is updated before setLocale, so listeners run with the new choice already in it.
  // Auto detect leaves app.locale at the last language chosen by hand.
  app.localeAutoDetect = item.autoDetect;
  if (!item.autoDetect) app.locale = item.locale;
  // The listeners (every window) retitle on this thread before it returns.
  if (auto translator = i18n::translator()) translator->setLocale(item.locale);
}

void LanguageSwitchPopups::onAttach(irr::video::IVideoDriver*, irrimgui::IIMGUIHandle*) { setTitle("lansel_popups"); }

void LanguageSwitchPopups::onRenderContent() {
  if (!app_) return;
  const std::vector<LanguageMenuItem> items = languageItems(*app_);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool clicked = ImGui::MenuItem(items[i].label.c_str(), nullptr, items[i].marked);
    probeLastItem(id(), items[i].label.c_str());
    if (clicked) applyLanguageItem(*app_, items[i]);
    // Sets the auto detect line apart from the locales below it.
    if (i == 0) ImGui::Separator();
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

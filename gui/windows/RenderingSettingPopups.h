#pragma once
// The toolbar's rendering options menu (3D/2D map display, colour theme, the
// scene's display switches) and its language menu. Both only edit state
// that others apply: the options record's change stamp, the translator.

#include <cstdint>
#include <string>
#include <vector>

#include "gui/frontend/Theme.h"
#include "gui/windows/UIWindow.h"

namespace qz::varnelcore::tools::remote {
struct AppOptions;
}

namespace norg::robot_platforms::tarnwell::gui::ui {

using qz::varnelcore::tools::remote::gui::RenderingOptions;

// One line of the options menu as it would be drawn now.
struct OptionsMenuItem {
  enum class Kind { Heading, Separator, DisplayMode, Theme, Switch };
  Kind kind;
  std::string key;  // translation key in "rendering_options" (the theme's name for themes)
  bool marked = false;
  std::uint32_t displayMode = 0;                                     // DisplayMode
  std::uint8_t RenderingOptions::*toggle = nullptr;                  // Switch
};

std::vector<OptionsMenuItem> renderingOptionItems(const RenderingOptions& options);
// What clicking the item does; every click marks the options changed.
void applyOptionsMenuItem(RenderingOptions& options, const OptionsMenuItem& item);

class RenderingSettingPopups : public UIPopupWindow {
 public:
  explicit RenderingSettingPopups(RenderingOptions* options) : options_(options) {}
  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;
  void onRenderContent() override;

 private:
  RenderingOptions* options_;
};

// One line of the language menu: the locale it chooses ("" for auto detect
// with the detected locale) and whether it is marked.
struct LanguageMenuItem {
  std::string label;
  std::string locale;
  bool autoDetect = false;
  bool marked = false;
};

// Needs the process-wide translator; without one the list is empty.
std::vector<LanguageMenuItem> languageItems(const qz::varnelcore::tools::remote::AppOptions& app);
void applyLanguageItem(qz::varnelcore::tools::remote::AppOptions& app, const LanguageMenuItem& item);

class LanguageSwitchPopups : public UIPopupWindow {
 public:
  explicit LanguageSwitchPopups(qz::varnelcore::tools::remote::AppOptions* app) : app_(app) {}
  void onAttach(irr::video::IVideoDriver* driver, irrimgui::IIMGUIHandle* gui) override;
  void onRenderContent() override;

 private:
  qz::varnelcore::tools::remote::AppOptions* app_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::ui

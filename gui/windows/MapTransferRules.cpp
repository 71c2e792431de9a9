#include "gui/windows/MapTransferRules.h"

#include "i18n/FloatFormat.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

std::string transferOperationKey(int sessionKind) {
  switch (sessionKind) {
    case 0: return "Downloading";
    case 1: return "Uploading";
    default: return {};
  }
}

double transferPercent(std::uint8_t progress) { return progress * 100.0 / 255.0; }

std::string transferProgressText(const std::string& templateText, const std::string& operationName,
                                 std::uint8_t progress) {
  return i18n::Translator::interpolate(i18n::formatSingleFloat(templateText, transferPercent(progress)),
                                       {{"opname", operationName}});
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

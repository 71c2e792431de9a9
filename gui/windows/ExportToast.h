#pragma once
// The toast that ends every export of the windows: saved (info, 3 s), or an
// error (5 s) that says why nothing was written. "Nothing to export" reads
// the same for every export, so it is worded here once.

#include <string>

#include "gui/client/ClientExports.h"
#include "gui/windows/WindowWidgets.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

// One export's own texts, keys in text's namespace, each with the argument
// "filename".
struct ExportTexts {
  Texts text;
  const char* savedKey;
  const char* failedKey;
};

void toastExportResult(qz::varnelcore::tools::remote::gui::ExportResult result, const ExportTexts& texts,
                       const std::string& filename);

}  // namespace norg::robot_platforms::tarnwell::gui::ui

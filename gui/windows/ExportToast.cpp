/*
 * Turns an export's outcome into exactly one toast, passing the file name as an argument to each
 * text.
 */
#include "gui/windows/ExportToast.h"

#include "gui/toast/Toast.h"

namespace norg::robot_platforms::tarnwell::gui::ui {

using qz::varnelcore::tools::remote::gui::ExportResult;

void toastExportResult(ExportResult result, const ExportTexts& texts, const std::string& filename) {
  const i18n::TranslationArgs args{{"filename", filename}};
  // The two error calls pass no duration and so use these 5000 ms; the success call gives its own
  // 3000.
  constexpr TextToasts toast{5000};
  switch (result) {
    case ExportResult::Written:
      toast(ToastKind::Info, 3000, texts.text(texts.savedKey, args));
      return;
    case ExportResult::NothingToExport:
      toast(ToastKind::Error, i18n::tr("Nothing to export", "common", args));
      return;
    case ExportResult::Failed:
      toast(ToastKind::Error, texts.text(texts.failedKey, args));
      return;
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::ui

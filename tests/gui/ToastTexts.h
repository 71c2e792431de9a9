#pragma once
// The texts of the toasts shown now, oldest first: all of them or those of
// one kind.
#include <optional>
#include <string>
#include <vector>

#include "gui/toast/Toast.h"

namespace varnel::test {

inline std::vector<std::string> toastTexts(
    std::optional<norg::robot_platforms::tarnwell::gui::ToastKind> kind = std::nullopt) {
  std::vector<std::string> out;
  for (const auto& t : norg::robot_platforms::tarnwell::gui::toastSnapshot())
    if (!kind || t.kind == *kind) out.emplace_back(t.content);
  return out;
}

}  // namespace varnel::test

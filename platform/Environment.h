#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz::varnelcore::tools::remote::platform {

// The process's current directory as narrow text, without a trailing
// separator. Throws std::filesystem::filesystem_error when it cannot be read.
std::string currentWorkingDirectory();

// Scale factor of the display relative to 96 DPI: VARNEL_DPI_SCALE when it
// holds a number in [0.5, 8], else Xft.dpi / 96 from the X server's resource
// database, else 1.0. Any other VARNEL_DPI_SCALE is said on standard error.
float displayDpiScale();

// Parsing halves of displayDpiScale, kept apart so they can be tested.
std::optional<float> parseDpiScaleOverride(std::string_view text);
std::optional<float> xftDpiScaleFromResources(std::string_view resources);

}  // namespace qz::varnelcore::tools::remote::platform

#pragma once
// Screenshots of the window tests. Each is named after its test process,
// <temp>/varnel-<name>-<pid>.png, so that test processes side by side (ctest
// -j, a second build tree's suite, the binary run by hand) never write,
// remove or read each other's files; one of the same name left by a process
// that has ended is removed, so that one of each name stays for a look.
// A screenshot is read only once its write succeeded: one that could not be
// written, or does not read as an image, stops the test with that message
// instead of failing a later comparison.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "gui/frontend/IrrVisualFrontEndImpl.h"

namespace varnel::test {

// Where this process keeps the screenshot `name`.
std::filesystem::path screenshotPath(const std::string& name);

// Stops the running test with `why`, also from a helper that returns a
// value: googletest reports the exception as the test's failure and runs no
// more of its body.
[[noreturn]] void stopTest(const std::string& why);

// The image at path, whose write reported `written` (none: never taken).
cv::Mat readScreenshot(const std::filesystem::path& path, std::optional<bool> written);

// The front end's own screenshot (its back buffer) of the next frame that
// `frame` draws (by default one runFrame()).
cv::Mat frontEndScreenshot(qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl& frontEnd,
                           const std::string& name, const std::function<bool()>& frame = {});

// The X window's screenshot as the X server shows it (ImageMagick's import).
cv::Mat windowScreenshot(unsigned long xWindow, const std::string& name);

}  // namespace varnel::test

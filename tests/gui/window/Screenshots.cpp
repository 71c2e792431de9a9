/*
 * Names, takes and reads back the screenshots of the window tests. Both ways of taking one,
 * through the front end's hooks or through an external command on an X window, get their path from
 * screenshotPath, which first clears files left by ended processes. Both then end in
 * readScreenshot, which returns the image or throws through stopTest.
 */
#include "tests/gui/window/Screenshots.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

namespace varnel::test {

namespace {

namespace fs = std::filesystem;

// Removes <folder>/<prefix><pid>.png of processes that have ended.
void removeLeftOvers(const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // The length test comes first: it leaves at least one character for the pid and keeps the
    // offset of the last compare from wrapping below zero.
    if (file.size() <= prefix.size() + 4 || file.compare(0, prefix.size(), prefix) != 0 ||
        file.compare(file.size() - 4, 4, ".png") != 0)
      continue;
    const std::string digits = file.substr(prefix.size(), file.size() - prefix.size() - 4);
    // Nine digits fit pid_t. With prefix "varnel-a-", the file "varnel-a-b-12.png" leaves "b-12"
    // and is kept, as it belongs to another name.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    std::error_code ignored;
    // Signal 0 only probes. ESRCH alone means the process is gone; EPERM means it runs under
    // another user, so its file stays.
    if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove(it->path(), ignored);
  }
}

}  // namespace

fs::path screenshotPath(const std::string& name) {
  const fs::path folder = fs::temp_directory_path();
  const std::string prefix = "varnel-" + name + "-";
  removeLeftOvers(folder, prefix);
  return folder / (prefix + std::to_string(::getpid()) + ".png");
}

void stopTest(const std::string& why) { throw std::runtime_error(why); }

cv::Mat readScreenshot(const fs::path& path, std::optional<bool> written) {
  if (!written) stopTest("No screenshot was taken to " + path.string());
  if (!*written) stopTest("Screenshot to " + path.string() + " failed.");
  // imread reports an unreadable file by an empty image, not by an exception.
  cv::Mat image = cv::imread(path.string(), cv::IMREAD_COLOR);
  if (image.empty()) stopTest("Screenshot " + path.string() + " does not read as an image.");
  std::printf("screenshot kept at %s\n", path.c_str());
  return image;
}

cv::Mat frontEndScreenshot(qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl& frontEnd,
                           const std::string& name, const std::function<bool()>& frame) {
  const fs::path path = screenshotPath(name);
  qz::varnelcore::tools::remote::gui::TestHooks hooks;
  hooks.screenshotPath = path.string();
  hooks.screenshotAfterMs = 0;
  frontEnd.setTestHooks(hooks);
  // The next drawn frame takes it; a few more in case a frame draws nothing.
  for (int i = 0; i < 10 && !frontEnd.screenshotWritten(); ++i)
    if (!(frame ? frame() : frontEnd.runFrame())) break;
  return readScreenshot(path, frontEnd.screenshotWritten());
}

cv::Mat windowScreenshot(unsigned long xWindow, const std::string& name) {
  const fs::path path = screenshotPath(name);
  std::error_code ec;
  // Without this, an earlier shot of the same name from this process could be read as the new one.
  fs::remove(path, ec);
  // Quoted: a name with a space would be two files, one in the working folder.
  const std::string command = "import -window " + std::to_string(xWindow) + " '" + path.string() + "'";
  return readScreenshot(path, std::system(command.c_str()) == 0);
}

}  // namespace varnel::test

/*
 * Forwards dialog requests to one replaceable, process-wide implementation and measures how long
 * callers spend blocked in them. Each shorthand holds an InDialog on its stack during the call, so
 * the time is counted even when the call throws. Calls made directly through fileDialogs() are not
 * timed. The mutex guards only the time record; the implementation pointer has no lock.
 */
#include "platform/FileDialogs.h"

#include "platform/ZenityFileDialogs.h"

#include <cctype>
#include <mutex>
#include <optional>

namespace qz::varnelcore::tools::remote::platform {
namespace {

std::shared_ptr<FileDialogs>& current() {
  static std::shared_ptr<FileDialogs> dialogs = std::make_shared<ZenityFileDialogsImpl>();
  return dialogs;
}

using Clock = std::chrono::steady_clock;

struct DialogTime {
  std::mutex mutex;
  Clock::duration closed{};           // of the dialogs closed
  std::optional<Clock::time_point> openSince;  // of the one open now
};

DialogTime& dialogTime() {
  static DialogTime time;
  return time;
}

// Counts the time from its making to its end as time in a dialog.
class InDialog {
 public:
  InDialog() {
    std::lock_guard lock(dialogTime().mutex);
    // Only the outermost guard starts and stops the clock, so nested or overlapping dialogs don't
    // reset the start.
    outer_ = !dialogTime().openSince;
    if (outer_) dialogTime().openSince = Clock::now();
  }
  ~InDialog() {
    DialogTime& t = dialogTime();
    std::lock_guard lock(t.mutex);
    if (!outer_) return;
    t.closed += Clock::now() - *t.openSince;
    t.openSince.reset();
  }
  InDialog(const InDialog&) = delete;
  InDialog& operator=(const InDialog&) = delete;

 private:
  bool outer_ = false;
};

}  // namespace

Clock::duration timeInFileDialogs() {
  DialogTime& t = dialogTime();
  std::lock_guard lock(t.mutex);
  return t.closed + (t.openSince ? Clock::now() - *t.openSince : Clock::duration{});
}

FileDialogs& fileDialogs() { return *current(); }

void setFileDialogs(std::shared_ptr<FileDialogs> dialogs) {
  // This drops the process's hold on the old implementation, so don't keep a reference from
  // fileDialogs() across this call.
  current() = dialogs ? std::move(dialogs) : std::make_shared<ZenityFileDialogsImpl>();
}

std::optional<std::filesystem::path> showSaveFileDialog(const std::string& title, const FileFilters& filters,
                                                        const std::string& requiredExtension) {
  const InDialog in;
  return fileDialogs().saveFile(title, filters, requiredExtension);
}

std::filesystem::path withRequiredExtension(const std::filesystem::path& path, const std::string& extension) {
  if (extension.empty()) return path;
  const std::string name = path.string();
  // Takes unsigned char because std::tolower is undefined for negative values other than EOF.
  const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  bool endsWith = name.size() >= extension.size();
  for (std::size_t i = 0; endsWith && i < extension.size(); ++i) {
    // For "map.CVCM" and ".cvcm" the comparison starts at index 8 - 5 = 3. A shorter name never
    // gets here, so the subtraction can't wrap.
    endsWith = lower(name[name.size() - extension.size() + i]) == lower(extension[i]);
  }
  if (endsWith) return path;
  std::filesystem::path out = path;
  out += extension;
  return out;
}

std::optional<std::filesystem::path> showOpenFileDialog(const std::string& title, const FileFilters& filters) {
  const InDialog in;
  return fileDialogs().openFile(title, filters);
}

std::optional<std::filesystem::path> showFolderDialog(const std::string& title) {
  const InDialog in;
  return fileDialogs().pickFolder(title);
}

}  // namespace qz::varnelcore::tools::remote::platform

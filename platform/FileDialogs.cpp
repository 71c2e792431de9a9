#include "platform/FileDialogs.h"

#include "platform/ZenityFileDialogs.h"

namespace qz::varnelcore::tools::remote::platform {
namespace {

std::shared_ptr<FileDialogs>& current() {
  static std::shared_ptr<FileDialogs> dialogs = std::make_shared<ZenityFileDialogsImpl>();
  return dialogs;
}

}  // namespace

FileDialogs& fileDialogs() { return *current(); }

void setFileDialogs(std::shared_ptr<FileDialogs> dialogs) {
  current() = dialogs ? std::move(dialogs) : std::make_shared<ZenityFileDialogsImpl>();
}

std::optional<std::filesystem::path> showSaveFileDialog(const std::string& title, const FileFilters& filters) {
  return fileDialogs().saveFile(title, filters);
}

std::optional<std::filesystem::path> showOpenFileDialog(const std::string& title, const FileFilters& filters) {
  return fileDialogs().openFile(title, filters);
}

std::optional<std::filesystem::path> showFolderDialog(const std::string& title) {
  return fileDialogs().pickFolder(title);
}

}  // namespace qz::varnelcore::tools::remote::platform

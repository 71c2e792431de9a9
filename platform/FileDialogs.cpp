#include "platform/FileDialogs.h"

#include "platform/ZenityFileDialogs.h"

#include <cctype>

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

std::optional<std::filesystem::path> showSaveFileDialog(const std::string& title, const FileFilters& filters,
                                                        const std::string& requiredExtension) {
  return fileDialogs().saveFile(title, filters, requiredExtension);
}

std::filesystem::path withRequiredExtension(const std::filesystem::path& path, const std::string& extension) {
  if (extension.empty()) return path;
  const std::string name = path.string();
  const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  bool endsWith = name.size() >= extension.size();
  for (std::size_t i = 0; endsWith && i < extension.size(); ++i) {
    endsWith = lower(name[name.size() - extension.size() + i]) == lower(extension[i]);
  }
  if (endsWith) return path;
  std::filesystem::path out = path;
  out += extension;
  return out;
}

std::optional<std::filesystem::path> showOpenFileDialog(const std::string& title, const FileFilters& filters) {
  return fileDialogs().openFile(title, filters);
}

std::optional<std::filesystem::path> showFolderDialog(const std::string& title) {
  return fileDialogs().pickFolder(title);
}

}  // namespace qz::varnelcore::tools::remote::platform

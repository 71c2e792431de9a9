#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileDialogs.h"
#include "platform/Process.h"

namespace qz::varnelcore::tools::remote::platform {

// File dialogs through the `zenity` program, started with an argument vector
// (no shell). The program runner and the existence check are injectable so
// the argument vectors and the overwrite question can be tested.
class ZenityFileDialogsImpl : public FileDialogs {
 public:
  using Runner = std::function<std::optional<ProcessResult>(const std::vector<std::string>& argv)>;
  using ExistsCheck = std::function<bool(const std::filesystem::path&)>;

  ZenityFileDialogsImpl();  // runs the real zenity, checks the real file system
  ZenityFileDialogsImpl(Runner runner, ExistsCheck exists);

  std::optional<std::filesystem::path> saveFile(const std::string& title, const FileFilters& filters,
                                                const std::string& requiredExtension = {}) override;
  std::optional<std::filesystem::path> openFile(const std::string& title, const FileFilters& filters) override;
  std::optional<std::filesystem::path> pickFolder(const std::string& title) override;

  // Argument vectors, exposed for tests.
  static std::vector<std::string> fileSelectionArgs(const std::string& title, const FileFilters& filters,
                                                    bool save, const std::string& presetName);
  static std::vector<std::string> folderSelectionArgs(const std::string& title);
  static std::vector<std::string> overwriteQuestionArgs(const std::string& title,
                                                        const std::filesystem::path& path);

 private:
  std::optional<std::filesystem::path> _runSelection(const std::vector<std::string>& argv);

  Runner _runner;
  ExistsCheck _exists;
};

}  // namespace qz::varnelcore::tools::remote::platform

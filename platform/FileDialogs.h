#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::varnelcore::tools::remote::platform {

// {description, pattern}, for example {"BMP image file", "*.bmp"}. Several
// patterns may be given separated by ';' or spaces ("*.png;*.jpg").
using FileFilter = std::pair<std::string, std::string>;
using FileFilters = std::vector<FileFilter>;

// Modal native file dialogs, called on the UI thread. An empty result means
// the user cancelled or no dialog could be shown.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Asks before an existing file is replaced. A non-empty requiredExtension
  // (".cvcm") is appended unless the name already ends in it, in any letter
  // case; otherwise, when the chosen name has no extension, the first
  // filter's extension is added. Either happens before that question, so the
  // question names the file that will really be written.
  virtual std::optional<std::filesystem::path> saveFile(const std::string& title, const FileFilters& filters,
                                                        const std::string& requiredExtension = {}) = 0;
  // Only an existing file is accepted.
  virtual std::optional<std::filesystem::path> openFile(const std::string& title, const FileFilters& filters) = 0;
  virtual std::optional<std::filesystem::path> pickFolder(const std::string& title) = 0;
};

// The dialogs the process uses: zenity unless replaced (tests install a
// ScriptedFileDialogs). Replace only on the UI thread.
FileDialogs& fileDialogs();
void setFileDialogs(std::shared_ptr<FileDialogs> dialogs);  // null restores zenity

// Shorthands over fileDialogs().
std::optional<std::filesystem::path> showSaveFileDialog(const std::string& title, const FileFilters& filters,
                                                        const std::string& requiredExtension = {});
std::optional<std::filesystem::path> showOpenFileDialog(const std::string& title, const FileFilters& filters);
std::optional<std::filesystem::path> showFolderDialog(const std::string& title);

// The time spent in the dialogs above, all told, the one open now included:
// each is a window of its own in front of the program's, which draws nothing
// meanwhile.
std::chrono::steady_clock::duration timeInFileDialogs();

// The extension ".bmp" of the first plain "*.bmp" pattern of the first
// filter; empty when there is none ("*.*", "*").
std::string defaultExtension(const FileFilters& filters);

// path with extension (".cvcm") appended unless its name already ends in
// it, compared without letter case: "map" -> "map.cvcm", "map.CVCM" kept,
// "map.bin" -> "map.bin.cvcm". An empty extension leaves the path as it is.
std::filesystem::path withRequiredExtension(const std::filesystem::path& path, const std::string& extension);

}  // namespace qz::varnelcore::tools::remote::platform

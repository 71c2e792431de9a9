/*
 * Builds zenity argument vectors, runs them and turns exit code and output into an optional path.
 * Open, save and folder requests share _runSelection, so a cancel, a missing program and an error
 * all come back as nullopt. Saving is a loop: pick a name, complete its extension, ask before
 * replacing an existing file, and on a refusal pick again starting from the refused name.
 */
#include "platform/ZenityFileDialogs.h"

#include <algorithm>
#include <system_error>

namespace qz::varnelcore::tools::remote::platform {
namespace {

constexpr const char* kProgram = "zenity";
constexpr int kMaxSaveRounds = 64;  // guards against a runner that never ends the loop

// Splits at semicolons, spaces and tabs and drops empty pieces: "*.csv; *.txt" gives "*.csv" and
// "*.txt". The extra ";" appended to the input flushes the last pattern.
std::vector<std::string> splitPatterns(const std::string& patterns) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : patterns + ";") {
    if (c == ';' || c == ' ' || c == '\t') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is emptied before the next pattern.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

// zenity's filter syntax is "NAME | PATTERN PATTERN ..."; a '|' in the name
// would split it.
std::string zenityFilter(const FileFilter& filter) {
  std::string name = filter.first;
  std::replace(name.begin(), name.end(), '|', '/');
  std::string arg = "--file-filter=" + name + " |";
  for (const auto& p : splitPatterns(filter.second)) arg += " " + p;
  return arg;
}

}  // namespace

// Takes the extension from the first pattern of the first filter, dot included: "*.tar.gz" gives
// ".tar.gz". Patterns that name no single extension, such as "*.*" or "*", give an empty string.
std::string defaultExtension(const FileFilters& filters) {
  if (filters.empty()) return {};
  const auto patterns = splitPatterns(filters.front().second);
  if (patterns.empty()) return {};
  const std::string& p = patterns.front();
  if (p.size() < 3 || p.compare(0, 2, "*.") != 0) return {};
  const std::string ext = p.substr(1);
  if (ext.find_first_of("*?[]/") != std::string::npos) return {};
  return ext;
}

ZenityFileDialogsImpl::ZenityFileDialogsImpl()
    : ZenityFileDialogsImpl([](const std::vector<std::string>& argv) { return runProcess(argv, 64 * 1024); },
                            [](const std::filesystem::path& p) {
                              // The error_code overload reports a failed lookup as false instead
                              // of throwing.
                              std::error_code ec;
                              return std::filesystem::exists(p, ec);
                            }) {}

ZenityFileDialogsImpl::ZenityFileDialogsImpl(Runner runner, ExistsCheck exists)
    : _runner(std::move(runner)), _exists(std::move(exists)) {}

std::vector<std::string> ZenityFileDialogsImpl::fileSelectionArgs(const std::string& title, const FileFilters& filters,
                                                                  bool save, const std::string& presetName) {
  std::vector<std::string> argv{kProgram, "--file-selection", "--title=" + title};
  if (save) argv.push_back("--save");
  if (!presetName.empty()) argv.push_back("--filename=" + presetName);
  for (const auto& f : filters) {
    // A filter without patterns is left out, as it would match nothing.
    if (!splitPatterns(f.second).empty()) argv.push_back(zenityFilter(f));
  }
  return argv;
}

std::vector<std::string> ZenityFileDialogsImpl::folderSelectionArgs(const std::string& title) {
  return {kProgram, "--file-selection", "--directory", "--title=" + title};
}

std::vector<std::string> ZenityFileDialogsImpl::overwriteQuestionArgs(const std::string& title,
                                                                      const std::filesystem::path& path) {
  return {kProgram, "--question", "--no-markup", "--title=" + title,
          "--text=" + path.string() + " already exists.\nDo you want to replace it?"};
}

std::optional<std::filesystem::path> ZenityFileDialogsImpl::_runSelection(const std::vector<std::string>& argv) {
  const auto result = _runner(argv);
  if (!result || result->exitCode != 0) return std::nullopt;  // missing tool, cancel or error
  std::string text = result->output;
  // Only the one newline that ends the output is cut, since a file name may itself end in one.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) return std::nullopt;
  return std::filesystem::path(text);
}

std::optional<std::filesystem::path> ZenityFileDialogsImpl::saveFile(const std::string& title,
                                                                     const FileFilters& filters,
                                                                     const std::string& requiredExtension) {
  const std::string ext = defaultExtension(filters);
  std::string preset;
  for (int round = 0; round < kMaxSaveRounds; ++round) {
    auto path = _runSelection(fileSelectionArgs(title, filters, true, preset));
    if (!path) return std::nullopt;
    // A required extension takes precedence over the filter's. Otherwise only a name without an
    // extension is completed: with "*.csv" first, "run" becomes "run.csv" and "run.txt" stays.
    if (!requiredExtension.empty()) {
      *path = withRequiredExtension(*path, requiredExtension);
    } else if (!ext.empty() && path->extension().empty() && !path->filename().empty()) {
      *path += ext;
    }
    // Checked after the extension is settled, so the question concerns the very path that is
    // returned.
    if (!_exists(*path)) return path;
    const auto answer = _runner(overwriteQuestionArgs(title, *path));
    // Without an answer the existing file must not be replaced, so the save counts as cancelled.
    if (!answer) return std::nullopt;
    if (answer->exitCode == 0) return path;
    preset = path->string();  // "no": let the user pick another name
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> ZenityFileDialogsImpl::openFile(const std::string& title,
                                                                     const FileFilters& filters) {
  auto path = _runSelection(fileSelectionArgs(title, filters, false, {}));
  // A chosen path that does not exist is treated like a cancel.
  if (path && !_exists(*path)) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> ZenityFileDialogsImpl::pickFolder(const std::string& title) {
  return _runSelection(folderSelectionArgs(title));
}

}  // namespace qz::varnelcore::tools::remote::platform

#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileDialogs.h"

namespace qz::varnelcore::tools::remote::platform {

// Dialogs that answer from a script instead of asking a person: each call
// takes the next queued answer (empty = cancelled; an empty queue also
// cancels) and is recorded. For tests of the windows that open dialogs.
class ScriptedFileDialogs : public FileDialogs {
 public:
  enum class Kind { Save, Open, Folder };
  struct Call {
    Kind kind;
    std::string title;
    FileFilters filters;
    std::string requiredExtension;
  };

  void pushAnswer(std::optional<std::filesystem::path> answer) { _answers.push_back(std::move(answer)); }
  // What goes on while the next dialog stands open, the caller's thread
  // blocked in it: run by that call before it answers.
  void whileNextIsOpen(std::function<void()> meanwhile) { _meanwhile = std::move(meanwhile); }
  const std::vector<Call>& calls() const { return _calls; }

  // The required extension is applied to the scripted answer as the real
  // dialog would, before the caller sees the path.
  std::optional<std::filesystem::path> saveFile(const std::string& title, const FileFilters& filters,
                                                const std::string& requiredExtension = {}) override {
    auto answer = _answer(Kind::Save, title, filters);
    _calls.back().requiredExtension = requiredExtension;
    if (answer) answer = withRequiredExtension(*answer, requiredExtension);
    return answer;
  }
  std::optional<std::filesystem::path> openFile(const std::string& title, const FileFilters& filters) override {
    return _answer(Kind::Open, title, filters);
  }
  std::optional<std::filesystem::path> pickFolder(const std::string& title) override {
    return _answer(Kind::Folder, title, {});
  }

 private:
  std::optional<std::filesystem::path> _answer(Kind kind, const std::string& title, const FileFilters& filters) {
    _calls.push_back({kind, title, filters, {}});
    if (auto meanwhile = std::exchange(_meanwhile, nullptr)) meanwhile();
    if (_answers.empty()) return std::nullopt;
    auto answer = std::move(_answers.front());
    _answers.pop_front();
    return answer;
  }

  std::deque<std::optional<std::filesystem::path>> _answers;
  std::vector<Call> _calls;
  std::function<void()> _meanwhile;
};

}  // namespace qz::varnelcore::tools::remote::platform

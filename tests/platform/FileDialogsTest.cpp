/*
 * Exercises the file dialogs without opening a window. Most tests give ZenityFileDialogsImpl a
 * fake process runner and a fake existence check, queue the answers zenity would print, then
 * compare the returned path and the recorded argument vectors. Saving is the longest path: select
 * a file, complete its extension, ask before replacing an existing one, and select again if
 * refused. The remaining tests cover the extension helpers, the scripted dialogs and their
 * installation for the whole process, and the real runner when the program cannot be found.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/FileDialogs.h"
#include "platform/ScriptedFileDialogs.h"
#include "platform/ZenityFileDialogs.h"

namespace qz::varnelcore::tools::remote::platform {
namespace {

using Argv = std::vector<std::string>;
namespace fs = std::filesystem;

// Plays the part of zenity: records each argument vector and answers from a
// queue. A missing answer means the program could not be started.
struct FakeZenity {
  std::deque<std::optional<ProcessResult>> answers;
  std::vector<Argv> calls;
  std::set<fs::path> existing;

  // Both callbacks point back into this object, so it must outlive the returned dialogs and stay
  // in place. Answers and existing paths may still be added after this call.
  ZenityFileDialogsImpl dialogs() {
    return ZenityFileDialogsImpl(
        [this](const Argv& argv) {
          calls.push_back(argv);
          // A dialog the test did not plan for therefore looks like a missing program, not like a
          // repeated answer.
          if (answers.empty()) return std::optional<ProcessResult>();
          auto a = answers.front();
          answers.pop_front();
          return a;
        },
        [this](const fs::path& p) { return existing.count(p) > 0; });
  }
  // The newline stands for the one zenity prints after the path; the dialogs must strip it.
  void chooses(const std::string& path) { answers.push_back(ProcessResult{0, path + "\n"}); }
  void cancels() { answers.push_back(ProcessResult{1, ""}); }
  void answersYes() { answers.push_back(ProcessResult{0, ""}); }
  // Same exit code as cancels(); only the place in the queue tells a refused question from a
  // cancelled selection.
  void answersNo() { answers.push_back(ProcessResult{1, ""}); }
};

const FileFilters kBmp = {{"BMP image file", "*.bmp"}, {"All files", "*.*"}};

TEST(ZenityArgs, ArgumentVectors) {
  EXPECT_EQ(ZenityFileDialogsImpl::fileSelectionArgs("Save Map", kBmp, true, ""),
            (Argv{"zenity", "--file-selection", "--title=Save Map", "--save",
                  "--file-filter=BMP image file | *.bmp", "--file-filter=All files | *.*"}));
  // Patterns split at semicolons are joined by spaces. A bar separates name from patterns in
  // zenity's filter syntax, so one inside a name becomes a slash. A filter without patterns is
  // left out.
  EXPECT_EQ(ZenityFileDialogsImpl::fileSelectionArgs("Open", {{"Images", "*.png;*.jpg"}, {"a|b", "*.x"}, {"none", ""}},
                                                     false, ""),
            (Argv{"zenity", "--file-selection", "--title=Open", "--file-filter=Images | *.png *.jpg",
                  "--file-filter=a/b | *.x"}));
  EXPECT_EQ(ZenityFileDialogsImpl::fileSelectionArgs("S", {}, true, "/tmp/a b.bmp"),
            (Argv{"zenity", "--file-selection", "--title=S", "--save", "--filename=/tmp/a b.bmp"}));
  // The title stays a single argument, with its shell characters unchanged.
  EXPECT_EQ(ZenityFileDialogsImpl::folderSelectionArgs("Pick; rm -rf $HOME"),
            (Argv{"zenity", "--file-selection", "--directory", "--title=Pick; rm -rf $HOME"}));
  // With --no-markup the angle brackets in the path are shown as typed instead of being parsed as
  // markup.
  EXPECT_EQ(ZenityFileDialogsImpl::overwriteQuestionArgs("Save", "/tmp/<b>.bmp"),
            (Argv{"zenity", "--question", "--no-markup", "--title=Save",
                  "--text=/tmp/<b>.bmp already exists.\nDo you want to replace it?"}));
}

TEST(ZenityArgs, DefaultExtension) {
  // The first pattern of the first filter decides: "*.bmp" gives ".bmp". A pattern whose extension
  // holds a wildcard gives none.
  EXPECT_EQ(defaultExtension(kBmp), ".bmp");
  EXPECT_EQ(defaultExtension({{"Maps", "*.cvcm;*.bak"}}), ".cvcm");
  EXPECT_EQ(defaultExtension({{"All", "*.*"}}), "");
  EXPECT_EQ(defaultExtension({{"All", "*"}}), "");
  EXPECT_EQ(defaultExtension({{"Odd", "*.b?p"}}), "");
  EXPECT_EQ(defaultExtension({}), "");
}

TEST(ZenityDialogs, SaveAddsExtensionBeforeTheOverwriteQuestion) {
  FakeZenity z;
  z.existing = {"/maps/floor.bmp"};
  z.chooses("/maps/floor");  // typed without extension; floor.bmp exists
  z.answersYes();
  auto d = z.dialogs();
  EXPECT_EQ(d.saveFile("Save", kBmp), fs::path("/maps/floor.bmp"));
  // Two calls prove the order. Had "/maps/floor" been looked up as typed, it would not exist and
  // no question would follow.
  ASSERT_EQ(z.calls.size(), 2u);
  EXPECT_EQ(z.calls[1], ZenityFileDialogsImpl::overwriteQuestionArgs("Save", "/maps/floor.bmp"));
}

TEST(RequiredExtension, SuffixRule) {
  struct Case {
    const char* in;
    const char* ext;
    const char* out;
  } cases[] = {
      {"map", ".cvcm", "map.cvcm"},          {"map.CVCM", ".cvcm", "map.CVCM"},
      {"map.bin", ".cvcm", "map.bin.cvcm"},  {"a.b", ".cvcm", "a.b.cvcm"},
      {"/d/x.cvcm", ".cvcm", "/d/x.cvcm"},   {"cvcm", ".cvcm", "cvcm.cvcm"},
      {"floor", ".bmp", "floor.bmp"},        {"floor.BMP", ".bmp", "floor.BMP"},
      {"a.b", ".bmp", "a.b.bmp"},            {"run.dat", ".txt", "run.dat.txt"},
      {"keep.bin", "", "keep.bin"},
  };
  // The extension is appended, never swapped: "map.bin" becomes "map.bin.cvcm". Case is ignored
  // when looking for it, and "cvcm" without a dot is only a name.
  for (const auto& c : cases) EXPECT_EQ(withRequiredExtension(c.in, c.ext), fs::path(c.out)) << c.in;
}

TEST(ZenityDialogs, RequiredExtensionIsAddedBeforeTheOverwriteQuestion) {
  FakeZenity z;
  z.existing = {"/maps/map.bin.cvcm"};
  z.chooses("/maps/map.bin");  // has an extension, but not the required one
  z.answersYes();
  auto d = z.dialogs();
  // Unlike the default taken from the filters, a required extension is added even when the name
  // already has another one.
  EXPECT_EQ(d.saveFile("Save", {{"Maps", "*.cvcm"}}, ".cvcm"), fs::path("/maps/map.bin.cvcm"));
  ASSERT_EQ(z.calls.size(), 2u);
  EXPECT_EQ(z.calls[1], ZenityFileDialogsImpl::overwriteQuestionArgs("Save", "/maps/map.bin.cvcm"));
}

TEST(ScriptedDialogs, HonourTheRequiredExtension) {
  ScriptedFileDialogs d;
  // Answers are handed out in the order pushed, and nullopt stands for a cancelled dialog.
  d.pushAnswer(fs::path("/tmp/map"));
  d.pushAnswer(fs::path("/tmp/points.ASC"));
  d.pushAnswer(std::nullopt);
  EXPECT_EQ(d.saveFile("Save", {}, ".cvcm"), fs::path("/tmp/map.cvcm"));
  EXPECT_EQ(d.saveFile("Save", {}, ".asc"), fs::path("/tmp/points.ASC"));
  EXPECT_EQ(d.saveFile("Save", {}, ".bmp"), std::nullopt);
  ASSERT_EQ(d.calls().size(), 3u);
  EXPECT_EQ(d.calls()[0].requiredExtension, ".cvcm");
}

TEST(ZenityDialogs, SaveRefusedOverwriteAsksAgain) {
  FakeZenity z;
  z.existing = {"/maps/a.bmp"};
  z.chooses("/maps/a.bmp");
  z.answersNo();
  z.chooses("/maps/b.bmp");
  auto d = z.dialogs();
  EXPECT_EQ(d.saveFile("Save", kBmp), fs::path("/maps/b.bmp"));
  ASSERT_EQ(z.calls.size(), 3u);
  // The second selection starts from the refused path, so the user can edit it rather than begin
  // anew.
  EXPECT_EQ(z.calls[2], ZenityFileDialogsImpl::fileSelectionArgs("Save", kBmp, true, "/maps/a.bmp"));
}

TEST(ZenityDialogs, SaveOutcomes) {
  {  // new file, extension already given, no question
    FakeZenity z;
    // The upper-case extension counts as present; otherwise the result would end in ".BMP.bmp".
    z.chooses("/maps/new.BMP");
    auto d = z.dialogs();
    EXPECT_EQ(d.saveFile("Save", kBmp), fs::path("/maps/new.BMP"));
    EXPECT_EQ(z.calls.size(), 1u);
  }
  {  // a path with a newline inside stays whole
    FakeZenity z;
    // Only the final newline belongs to zenity, so cutting at the first one would damage this
    // path.
    z.chooses("/maps/two\nlines.bmp");
    auto d = z.dialogs();
    EXPECT_EQ(d.saveFile("Save", kBmp), fs::path("/maps/two\nlines.bmp"));
  }
  {  // cancel in the question dialog's absence (tool vanished) gives nothing
    FakeZenity z;
    z.existing = {"/maps/a.bmp"};
    z.chooses("/maps/a.bmp");
    // The queue is now empty for the question, and a question that could not be asked must not
    // count as a yes.
    auto d = z.dialogs();
    EXPECT_EQ(d.saveFile("Save", kBmp), std::nullopt);
  }
}

TEST(ZenityDialogs, CancelErrorsAndMissingToolGiveNothing) {
  std::vector<std::optional<ProcessResult>> failures = {
      std::nullopt,                       // zenity not installed
      ProcessResult{1, ""},               // cancelled
      ProcessResult{5, ""},               // timeout / error
      ProcessResult{0, "\n"},             // empty answer
      ProcessResult{134, "/tmp/x.bmp\n"}, // crashed after printing
  };
  for (const auto& f : failures) {
    FakeZenity z;
    // One copy of the failure for each of the three calls below. In the crash case a path was
    // printed, yet exit code 134 makes the output void.
    z.answers = {f, f, f};
    auto d = z.dialogs();
    EXPECT_EQ(d.saveFile("Save", kBmp), std::nullopt);
    EXPECT_EQ(d.openFile("Open", kBmp), std::nullopt);
    EXPECT_EQ(d.pickFolder("Folder"), std::nullopt);
  }
}

TEST(ZenityDialogs, OpenAcceptsOnlyExistingFiles) {
  FakeZenity z;
  z.existing = {"/data/map.cvcm"};
  z.chooses("/data/map.cvcm");
  // Zenity reports success here, but the path is not in the existing set, so openFile must give
  // nothing.
  z.chooses("/data/gone.cvcm");
  auto d = z.dialogs();
  EXPECT_EQ(d.openFile("Open", {{"Maps", "*.cvcm"}}), fs::path("/data/map.cvcm"));
  EXPECT_EQ(d.openFile("Open", {{"Maps", "*.cvcm"}}), std::nullopt);
  EXPECT_EQ(z.calls[0], ZenityFileDialogsImpl::fileSelectionArgs("Open", {{"Maps", "*.cvcm"}}, false, ""));
}

TEST(ZenityDialogs, MissingProgramBehavesAsCancelled) {
  // The real runner, with PATH pointing nowhere: nothing can be started.
  const char* path = std::getenv("PATH");
  // A copy, since the setenv below may invalidate the pointer.
  const std::string saved = path ? path : "";
  ::setenv("PATH", "/nonexistent-dir", 1);
  ZenityFileDialogsImpl d;
  EXPECT_EQ(d.pickFolder("Folder"), std::nullopt);
  ::setenv("PATH", saved.c_str(), 1);
}

TEST(ScriptedDialogs, InjectedForTheProcess) {
  auto scripted = std::make_shared<ScriptedFileDialogs>();
  scripted->pushAnswer(fs::path("/tmp/out.txt"));
  scripted->pushAnswer(std::nullopt);
  // This replaces the dialogs for the whole process, so the test must undo it before it ends.
  setFileDialogs(scripted);
  EXPECT_EQ(showSaveFileDialog("Export", {{"Text", "*.txt"}}), fs::path("/tmp/out.txt"));
  EXPECT_EQ(showFolderDialog("Record into"), std::nullopt);
  EXPECT_EQ(showOpenFileDialog("Load", {}), std::nullopt);  // queue empty: cancelled
  ASSERT_EQ(scripted->calls().size(), 3u);
  EXPECT_EQ(scripted->calls()[0].kind, ScriptedFileDialogs::Kind::Save);
  EXPECT_EQ(scripted->calls()[0].filters, (FileFilters{{"Text", "*.txt"}}));
  EXPECT_EQ(scripted->calls()[1].title, "Record into");
  // Null brings back the zenity implementation, which the cast below confirms; later tests would
  // otherwise get the scripted one.
  setFileDialogs(nullptr);
  EXPECT_NE(dynamic_cast<ZenityFileDialogsImpl*>(&fileDialogs()), nullptr);
}

}  // namespace
}  // namespace qz::varnelcore::tools::remote::platform

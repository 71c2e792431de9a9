#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "remote/app/AppOptions.h"
#include "remote/app/CommandLine.h"
#include "remote/app/Entry.h"
#include "tests/support/TestPaths.h"

namespace qz::varnelcore::tools::remote {
namespace {

// Captures what the entry writes to a stream.
class Capture {
 public:
  // The entry writes to FILE pointers, so a temporary file takes its output; the C library removes
  // it when the destructor closes it.
  Capture() : _file(std::tmpfile()) {}
  ~Capture() { std::fclose(_file); }
  std::FILE* file() { return _file; }
  std::string text() {
    // The writer leaves the position at the end of the file, so without the rewind the loop would
    // read nothing.
    std::fflush(_file);
    std::rewind(_file);
    std::string s;
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = std::fgetc(_file)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
  }

 private:
  std::FILE* _file;
};

struct EntryRun {
  int code;
  std::string out, err;
  int initCalls = 0, runCalls = 0;
};

// The list has no closing null pointer, so argc alone tells the entry where the arguments end.
EntryRun runWith(std::vector<const char*> argv, bool initOk) {
  // The braces matter: code has no default of its own and is zeroed by them.
  EntryRun r{};
  Capture out, err;
  // Init comes first, then run. Both count into r by reference, which stays valid because runEntry
  // returns before r does.
  EntrySteps steps{[&] { ++r.initCalls; return initOk; }, [&] { ++r.runCalls; return 0; }};
  r.code = runEntry(static_cast<int>(argv.size()), argv.data(), steps, out.file(), err.file());
  r.out = out.text();
  r.err = err.text();
  return r;
}

class EntryTest : public ::testing::Test {
 protected:
  // Without the reset, a port of 7000 stored by one test would still be there when another expects
  // 7447.
  void SetUp() override { appOptions() = AppOptions{}; }
  void TearDown() override { appOptions() = AppOptions{}; }
};

TEST_F(EntryTest, HelpPrintsTextAndSkipsInit) {
  const EntryRun r = runWith({"prog", "-p", "9000", "-h"}, true);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, helpText("prog"));  // its default line still reads 7447
  EXPECT_EQ(r.initCalls, 0);
  EXPECT_EQ(appOptions().port, 7447u);  // options read before -h have no effect
}

TEST_F(EntryTest, MissingValueShowsHelp) {
  EXPECT_EQ(runWith({"prog", "--size"}, true).code, -1);
  EXPECT_EQ(runWith({"prog", "-p"}, true).code, -1);
}

// A bad or missing value: one line on standard error names the option and the
// value, then the unchanged help on standard output; -h alone writes no error.
TEST_F(EntryTest, BadValueIsNamedOnStandardErrorBeforeTheHelp) {
  struct Case {
    std::vector<const char*> argv;
    const char* err;
  };
  const Case cases[] = {
      {{"prog", "-p", "70000"}, "Bad value for option -p: \"70000\"\n"},
      {{"prog", "--size", "800"}, "Bad value for option --size: \"800\"\n"},
      {{"prog", "dev", "--size", "0x600"}, "Bad value for option --size: \"0x600\"\n"},
      {{"prog", "--size"}, "Missing value for option --size\n"},
      {{"prog", "-p"}, "Missing value for option -p\n"},
      {{"prog", "-h", "-p", "70000"}, ""},  // reading stops at -h
      {{"prog", "-h"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const EntryRun r = runWith(c.argv, true);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, helpText("prog"));
    EXPECT_EQ(r.initCalls, 0);
  }
}

TEST_F(EntryTest, FailedInitReportsOnStandardError) {
  const EntryRun r = runWith({"prog", "10.0.0.7"}, false);
  EXPECT_EQ(r.code, -2);
  EXPECT_EQ(r.err, "Application init failed.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.runCalls, 0);
}

TEST_F(EntryTest, NormalRunStoresOptionsBeforeInit) {
  const EntryRun r = runWith({"prog", "-p", "7000", "--size", "800x600", "dev"}, true);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.initCalls, 1);
  EXPECT_EQ(r.runCalls, 1);
  EXPECT_EQ(appOptions().targetAddress, "dev");
  EXPECT_EQ(appOptions().port, 7000u);
  EXPECT_EQ(appOptions().width, 800);
  EXPECT_EQ(appOptions().height, 600);
}

// With argc 0 there is not even a program name to step over; the entry must go on as if no option
// was given.
TEST_F(EntryTest, EmptyArgumentVector) {
  const EntryRun r = runWith({}, true);
  EXPECT_EQ(r.code, 0);
}

// The built program: the shell sees -1 as 255, and the help goes to stdout.
TEST(VisualizerProgram, HelpExitCodesAndBytes) {
  const std::filesystem::path exe = varnel::test::binaryDir() / "bin" / "varnel-visualizer";
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "visualizer not built: " << exe;

  for (const auto& extra : std::vector<std::vector<std::string>>{{"-h"}, {"-p"}, {"--size", "800"}, {"-p", "70000"}}) {
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    SCOPED_TRACE(argv.back());
    const auto r = platform::runProcess(argv);
    // Stops here on a failed start, since the result is dereferenced next.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exitCode, 255);
    // The bad values in the list also produce an error line, so equality with the bare help shows
    // that the line does not go to standard output.
    EXPECT_EQ(r->output, helpText(exe.string()));
  }
  // Standard error joined to standard output: the line comes first.
  const auto r = platform::runProcess({"/bin/sh", "-c", "exec \"$0\" -p 70000 2>&1", exe.string()});
  // The shell got the path as $0, so blanks in it do no harm, and exec replaces the shell, so the
  // code seen is the program's own.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exitCode, 255);
  EXPECT_EQ(r->output, "Bad value for option -p: \"70000\"\n" + helpText(exe.string()));
}

}  // namespace
}  // namespace qz::varnelcore::tools::remote

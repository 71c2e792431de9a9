/*
 * Checks how parseCommandLine turns an argument list into options or a request for help, and pins
 * the exact text of helpText. One table drives most of it: a row holds the arguments, whether help
 * is expected and the complete set of expected options, and a single loop compares them. The
 * argument lists start at the first real argument, without a program name. The remaining tests
 * parse on top of options that already hold values and compare the help byte for byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "remote/app/CommandLine.h"

namespace qz::varnelcore::tools::remote {
namespace {

// Rows fill the fields by position, so a new field belongs at the end. Trailing fields that a row
// leaves out take the defaults here, which are also what the parser must give when no option sets
// them.
struct Case {
  const char* name;
  std::vector<std::string_view> args;
  bool help;
  // Expected options (only checked when no help is shown).
  std::string target = "";
  std::uint32_t port = 7447;
  std::int32_t width = 1200, height = 750;
  bool fullscreen = false, autofollow = false, headingLocked = false;
};

// The two value options differ in strictness. A port is read up to the first character that is no
// digit, so "80x" gives 80 and "abc" gives 0 without help; a size must match as a whole, so
// "800x600px" shows help. An option also takes the next argument unseen: in "-p -h" the -h is the
// port text, reads as 0 and asks for no help.
const std::vector<Case> kCases = {
    {"no arguments: defaults", {}, false},
    {"-h alone", {"-h"}, true},
    {"-h after options", {"-p", "9000", "--fullscreen", "-h"}, true},
    {"-h before a bare argument", {"-h", "10.0.0.7"}, true},
    {"-p as last argument", {"-p"}, true},
    {"--size as last argument", {"--fullscreen", "--size"}, true},
    {"-p 9000", {"-p", "9000"}, false, "", 9000},
    {"-p abc reads as 0", {"-p", "abc"}, false, "", 0},
    {"-p leading digits only", {"-p", "80x", "dev"}, false, "dev", 80},
    {"-p with leading blanks and plus", {"-p", " +81"}, false, "", 81},
    {"-p 65535 is the largest port", {"-p", "65535"}, false, "", 65535},
    {"-p above 65535 shows help", {"-p", "65536"}, true},
    {"-p far above range shows help", {"-p", "99999999999999999999999"}, true},
    {"-p negative wraps above range: help", {"-p", "-1"}, true},
    {"-p takes the next argument whatever it is", {"-p", "-h"}, false, "", 0},
    {"last bare argument wins", {"127.0.0.2", "127.0.0.1"}, false, "127.0.0.1"},
    {"unknown dash option is the target", {"-x"}, false, "-x"},
    {"-hp is not -h", {"-hp"}, false, "-hp"},
    {"comparison is case-sensitive", {"-H", "--FULLSCREEN"}, false, "--FULLSCREEN"},
    {"--autofollow leaves heading free", {"--autofollow"}, false, "", 7447, 1200, 750, false, true, false},
    {"--autofollow-headinglocked sets both",
     {"--autofollow-headinglocked"}, false, "", 7447, 1200, 750, false, true, true},
    {"--size and --fullscreen", {"--size", "1920x1080", "--fullscreen"}, false, "", 7447, 1920, 1080, true},
    {"everything together",
     {"--autofollow", "-p", "7000", "dev.local", "--size", "800x600"}, false, "dev.local", 7000, 800, 600, false,
     true},
    {"--size without x shows help", {"--size", "800"}, true},
    {"--size text shows help", {"--size", "abc"}, true},
    {"--size missing height shows help", {"--size", "800x"}, true},
    {"--size missing width shows help", {"--size", "x600"}, true},
    {"--size zero shows help", {"--size", "0x600"}, true},
    {"--size negative shows help", {"--size", "-800x600"}, true},
    {"--size trailing text shows help", {"--size", "800x600px"}, true},
    {"--size capital X shows help", {"--size", "800X600"}, true},
    {"--size overflowing number shows help", {"--size", "99999999999x600"}, true},
};

TEST(CommandLine, TableOfCases) {
  for (const Case& c : kCases) {
    // The checks below do not stop the loop, so the row's name has to go with each failure.
    SCOPED_TRACE(c.name);
    const CommandLine cl = parseCommandLine(c.args);
    EXPECT_EQ(cl.showHelp, c.help);
    if (c.help) continue;
    const AppOptions& o = cl.options;
    EXPECT_EQ(o.targetAddress, c.target);
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.width, c.width);
    EXPECT_EQ(o.height, c.height);
    EXPECT_EQ(o.fullscreen, c.fullscreen);
    EXPECT_EQ(o.autofollow, c.autofollow);
    EXPECT_EQ(o.headingLocked, c.headingLocked);
    EXPECT_TRUE(o.localeAutoDetect);  // never set from the command line
    EXPECT_EQ(o.locale, "en-US");
  }
}

TEST(CommandLine, StartsFromTheGivenOptionsAndKeepsLocaleFields) {
  AppOptions start;
  start.locale = "zh-CN";
  start.localeAutoDetect = false;
  // 640 differs from the default 1200, so a parser that began from fresh options instead of the
  // given ones would fail the width check.
  start.width = 640;
  const CommandLine cl = parseCommandLine({"--fullscreen"}, start);
  EXPECT_EQ(cl.options.locale, "zh-CN");
  EXPECT_FALSE(cl.options.localeAutoDetect);
  EXPECT_EQ(cl.options.width, 640);
  EXPECT_TRUE(cl.options.fullscreen);
}

// Blanks count here: the -h line ends with one before its newline, and an empty line closes the
// text.
TEST(HelpText, ExactBytesWithInvocationPath) {
  const std::string expected =
      "CORVANE Varnel Remote Visualizer\n\n"
      "Command Line Option Usage:\n"
      "   /opt/varnel/varnel-visualizer [options] [targetAddress]\n\n"
      "Options:\n"
      "  -h                           show this help. \n"
      "  -p port                      target port.\n"
      "                               default: 7447\n"
      "  --fullscreen                 enable full screen mode.\n"
      "  --autofollow                 enable auto follow mode.\n"
      "  --autofollow-headinglocked   enable auto follow mode with heading locked.\n"
      "  --size  WxH                  specify the display size.\n"
      "\n";
  EXPECT_EQ(helpText("/opt/varnel/varnel-visualizer"), expected);
}

}  // namespace
}  // namespace qz::varnelcore::tools::remote

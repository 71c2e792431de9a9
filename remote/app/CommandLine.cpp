#include "remote/app/CommandLine.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace qz::varnelcore::tools::remote {
namespace {

constexpr unsigned long kMaxPort = 65535;
constexpr std::int32_t kMaxWindowSide = 32767;
constexpr std::uint32_t kDefaultPort = 7447;

// The port reads like strtoul with base 10: leading digits only, a text
// without digits gives 0. A value that does not fit a port (above 65535, or a
// negative number that strtoul wraps round) is refused.
bool readPort(std::string_view text, std::uint32_t& port) {
  const std::string copy(text);
  errno = 0;
  const unsigned long value = std::strtoul(copy.c_str(), nullptr, 10);
  if (errno == ERANGE || value > kMaxPort) return false;
  port = static_cast<std::uint32_t>(value);
  return true;
}

bool readSide(std::string_view text, std::int32_t& side) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), side);
  return ec == std::errc() && end == text.data() + text.size() && side > 0 && side <= kMaxWindowSide;
}

// "WxH" with two positive decimal numbers and nothing else.
bool readSize(std::string_view text, std::int32_t& width, std::int32_t& height) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  std::int32_t w = 0, h = 0;
  if (!readSide(text.substr(0, x), w) || !readSide(text.substr(x + 1), h)) return false;
  width = w;
  height = h;
  return true;
}

// Reads the value of option at args[i + 1]; on a missing or unusable value
// shows the help and names the option (and the value) in error.
template <typename Read>
void readValue(const std::vector<std::string_view>& args, std::size_t& i, CommandLine& cl, Read read) {
  const std::string_view option = args[i];
  if (i + 1 >= args.size()) {
    cl.showHelp = true;
    cl.error = "Missing value for option " + std::string(option);
    return;
  }
  const std::string_view value = args[++i];
  if (!read(value)) {
    cl.showHelp = true;
    cl.error = "Bad value for option " + std::string(option) + ": \"" + std::string(value) + "\"";
  }
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& args, const AppOptions& defaults) {
  CommandLine cl{defaults, false, {}};
  AppOptions& o = cl.options;
  for (std::size_t i = 0; i < args.size() && !cl.showHelp; ++i) {
    const std::string_view a = args[i];
    if (a == "-h") {
      cl.showHelp = true;
    } else if (a == "-p") {
      readValue(args, i, cl, [&](std::string_view v) { return readPort(v, o.port); });
    } else if (a == "--fullscreen") {
      o.fullscreen = true;
    } else if (a == "--autofollow") {
      o.autofollow = true;
    } else if (a == "--autofollow-headinglocked") {
      o.autofollow = true;
      o.headingLocked = true;
    } else if (a == "--size") {
      readValue(args, i, cl, [&](std::string_view v) { return readSize(v, o.width, o.height); });
    } else {
      o.targetAddress = std::string(a);
    }
  }
  return cl;
}

std::string helpText(std::string_view invocationPath) {
  std::string t;
  t += "CORVANE Varnel Remote Visualizer\n\n";
  t += "Command Line Option Usage:\n";
  t += "   ";
  t += invocationPath;
  t += " [options] [targetAddress]\n\n";
  t += "Options:\n";
  t += "  -h                           show this help. \n";
  t += "  -p port                      target port.\n";
  t += "                               default: " + std::to_string(kDefaultPort) + "\n";
  t += "  --fullscreen                 enable full screen mode.\n";
  t += "  --autofollow                 enable auto follow mode.\n";
  t += "  --autofollow-headinglocked   enable auto follow mode with heading locked.\n";
  t += "  --size  WxH                  specify the display size.\n";
  t += "\n";
  return t;
}

}  // namespace qz::varnelcore::tools::remote

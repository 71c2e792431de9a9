// varnel-devicesim: runs the simulated device until interrupted.
#include "tools/devicesim/DeviceSim.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace qz::varnelcore::tools::devicesim;

namespace {

// A signal handler may write a volatile sig_atomic_t; volatile also makes the main loop read it
// afresh each round. The handler does nothing else, and the shutdown itself runs in main.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

void usage() {
    // One joined literal; puts adds the final newline, so the last line has none. The option chain
    // in main is separate, so a new option has to be entered in both places.
    std::puts(
        "usage: varnel-devicesim [options]\n"
        "  --host ADDR          loopback address to listen on (default 127.0.0.1)\n"
        "  --port N             TCP port (default 7447, 0 = any free port)\n"
        "  --seed N             seed of everything the device does (default 1)\n"
        "  --zid HEX            the device's Zenoh id, 1 to 16 bytes in hex (default: derived from the seed)\n"
        "  --maps N             pre-built maps (default 0: one map that grows)\n"
        "  --keyframes N        key frames of each pre-built map\n"
        "  --mappoints N        map points of each pre-built map\n"
        "  --no-images          no stereo images in tracked frames or on input/stereo_cam\n"
        "  --raw-stereo         input/stereo_cam sends raw pairs instead of PNG\n"
        "  --static             the device stands still and publishes nothing by itself\n"
        "  --no-growth          the map does not grow while walking\n"
        "  --no-loop-closure    no loop closures at the end of each lap\n"
        "  --speed X            simulated seconds per wall-clock second (default 1)\n"
        "  --drift X            estimate drift in metres per second (default 0.002)\n"
        "  --extrinsic          calib_info includes the camera-in-body transform (type 1002)\n"
        "  --precompute-scans   compute the pre-built maps' key-frame scans at start\n"
        "  --split-storage-blocks  cut pulled map storage chunks inside blocks (fault)\n"
        "  --storage-end-delay MS  answer the end of a map save or load MS milliseconds late\n"
        "  --storage-begin-delay MS  answer the begin of a map save or load MS milliseconds late\n"
        "  --busy-while-open    refuse a new map session as busy while one is open\n"
        "  --busy-until-end-answered  with --busy-while-open: busy until a late end's answer went\n"
        "  --cmd-delay MS       answer device commands (but a map save's or load's) MS milliseconds late\n"
        "  --honour-timeouts    end each query at the time-out it carries, as a Zenoh router does; drop later answers\n"
        "  --command-port N     TCP/JSON command port with the 2D maps (default off, 0 = any free port)\n"
        "  --command-port-delay MS  answer each command port request MS milliseconds late\n"
        "  --command-port-unsupported NAME  refuse the command port request NAME (e.g. clearwalls) as unsupported\n"
        "  --scout              answer Zenoh scouts on the listening interface (not with VARNEL_SCOUTING=off)\n"
        "  --calib-delay MS     answer the calibration query (the client's connect) MS milliseconds late\n"
        "  --pull-delay MS      answer each map block pull MS milliseconds late (a slow device)\n"
        "  --push-delay MS      answer each map block push MS milliseconds late (a slow device)\n"
        "  --cmd-err N          answer the next N device commands with an error reply (fault; -1: all)\n"
        "  --help               this text");
}

// Two hex digits a byte, in order.
bool hexBytes(const std::string& text, std::vector<uint8_t>& out) {
    // An odd length is refused, since a byte needs two digits. Empty text passes and gives no
    // bytes, so callers that need some must check for that.
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (size_t k = 0; k < text.size(); k += 2) {
        unsigned byte = 0;
        for (const char c : text.substr(k, 2)) {
            // The cast matters: isdigit is undefined for negative char values other than EOF.
            const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                      : -1;
            // On a bad digit `out` keeps the bytes read so far, so it is of use only after a true
            // result.
            if (d < 0) return false;
            // The high digit comes first: "F3" gives 15 * 16 + 3 = 243.
            byte = byte * 16 + unsigned(d);
        }
        out.push_back(uint8_t(byte));
    }
    return true;
}

bool number(const char* s, double& out) {
    char* end = nullptr;
    out = std::strtod(s, &end);
    // The whole text must be a number: end == s catches empty or non-numeric text, and the check
    // for the terminator refuses "12ms". `out` is written even when the result is false.
    return end != s && *end == '\0';
}

}  // namespace

// Reads the options, starts the device, sets the requested faults on it and then prints incoming
// commands until a signal comes. Returns 0 after a normal stop or --help, 1 if the device can't
// start and 2 for bad arguments.
int main(int argc, char** argv) {
    DeviceSimOptions o;
    // These values aren't fields of the options: they become faults, which can be set only once
    // the device exists.
    double calibrationDelayMs = 0;
    double commandErrors = 0;
    double pullDelayMs = 0, pushDelayMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Reads the argument after the current option and steps i past it, so the loop doesn't
        // take the number for an option. A missing or malformed number ends the program with code
        // 2.
        auto value = [&](double& v) {
            if (i + 1 >= argc || !number(argv[i + 1], v)) {
                std::fprintf(stderr, "%s needs a number\n", a.c_str());
                std::exit(2);
            }
            ++i;
        };
        double v = 0;
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--host" && i + 1 < argc) {
            // The argument test is part of the condition, so a final --host without a value falls
            // through to the "unknown option" branch.
            o.host = argv[++i];
        } else if (a == "--port") {
            value(v);
            // The range is checked before the narrowing cast. The comma expression prints the
            // message and then makes 2 the return value.
            if (v < 0 || v > 65535) return std::fprintf(stderr, "bad port\n"), 2;
            o.port = uint16_t(v);
        } else if (a == "--command-port") {
            value(v);
            if (v < 0 || v > 65535) return std::fprintf(stderr, "bad command port\n"), 2;
            o.commandPort = int(v);
        } else if (a == "--zid" && i + 1 < argc) {
            // hexBytes accepts empty text, so the lower limit of one byte is checked here.
            if (!hexBytes(argv[++i], o.zid) || o.zid.empty() || o.zid.size() > 16)
                return std::fprintf(stderr, "--zid needs 1 to 16 bytes in hex\n"), 2;
        } else if (a == "--seed") {
            value(v);
            o.seed = uint64_t(v);
        } else if (a == "--maps") {
            value(v);
            o.prebuiltMaps = uint32_t(v);
        } else if (a == "--keyframes") {
            value(v);
            o.prebuiltKeyFrames = uint64_t(v);
            // Asking for key frames implies one map unless --maps gave a number. A later --maps
            // still overrides it, so --maps 3 works before or after this option.
            if (o.prebuiltMaps == 0) o.prebuiltMaps = 1;
        } else if (a == "--mappoints") {
            value(v);
            o.prebuiltMapPoints = uint64_t(v);
            if (o.prebuiltMaps == 0) o.prebuiltMaps = 1;
        } else if (a == "--no-images") {
            o.images = false;
        } else if (a == "--raw-stereo") {
            o.stereoPng = false;
        } else if (a == "--static") {
            o.walking = false;
        } else if (a == "--no-growth") {
            o.growMap = false;
        } else if (a == "--no-loop-closure") {
            o.loopClosures = false;
        } else if (a == "--speed") {
            value(v);
            o.speed = v;
        } else if (a == "--drift") {
            value(v);
            o.driftPerSecond = v;
        } else if (a == "--scout") {
            o.answerScouts = true;
        } else if (a == "--split-storage-blocks") {
            o.storageSplitBlocks = true;
        } else if (a == "--storage-end-delay") {
            value(v);
            o.storageEndReplyDelay = std::chrono::milliseconds(static_cast<int64_t>(v));
        } else if (a == "--storage-begin-delay") {
            value(v);
            o.storageBeginReplyDelay = std::chrono::milliseconds(static_cast<int64_t>(v));
        } else if (a == "--honour-timeouts") {
            o.honourQueryTimeouts = true;
        } else if (a == "--busy-while-open") {
            o.storageBusyWhileOpen = true;
        } else if (a == "--busy-until-end-answered") {
            // Sets the base option too, so this flag also works without --busy-while-open.
            o.storageBusyWhileOpen = true;
            o.storageBusyUntilEndAnswered = true;
        } else if (a == "--command-port-delay") {
            value(v);
            o.commandPortReplyDelay = std::chrono::milliseconds(static_cast<int64_t>(v));
        } else if (a == "--command-port-unsupported" && i + 1 < argc) {
            o.commandPortUnsupported = argv[++i];
        } else if (a == "--cmd-delay") {
            value(v);
            // Written as a negated range so that NaN, which strtod accepts, is refused as well.
            // The upper limit is one hour.
            if (!(v >= 0 && v <= 3600000)) return std::fprintf(stderr, "bad command delay\n"), 2;
            o.commandReplyDelay = std::chrono::milliseconds(static_cast<int64_t>(v));
        } else if (a == "--precompute-scans") {
            o.precomputeScans = true;
        } else if (a == "--extrinsic") {
            o.sendExtrinsic = true;
        } else if (a == "--calib-delay") {
            value(calibrationDelayMs);
        } else if (a == "--pull-delay") {
            value(pullDelayMs);
        } else if (a == "--push-delay") {
            value(pushDelayMs);
        } else if (a == "--cmd-err") {
            value(commandErrors);
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    // Applies only when both counts are zero: --maps 2 alone gives each map 200 key frames and
    // 10000 points, while adding --keyframes 50 leaves both counts as they are.
    if (o.prebuiltMaps > 0 && o.prebuiltKeyFrames == 0 && o.prebuiltMapPoints == 0) {
        o.prebuiltKeyFrames = 200;
        o.prebuiltMapPoints = 10000;
    }
    std::string err;
    auto sim = DeviceSim::start(o, &err);
    // A null result means the start failed, and err holds the reason to print.
    if (!sim) {
        std::fprintf(stderr, "varnel-devicesim: %s\n", err.c_str());
        return 1;
    }
    // Zero, the default, sets no fault, so the query is answered without an added delay.
    if (calibrationDelayMs > 0)
        sim->setFault("query/vslam/calib_info", Fault::delayBy(std::chrono::milliseconds(long(calibrationDelayMs))));
    // Both storage delays share this helper, which skips values of zero or less in the same way.
    const auto delayQueries = [&sim](const char* key, double ms) {
        if (ms > 0) sim->setFault(key, Fault::delayBy(std::chrono::milliseconds(int64_t(ms))));
    };
    delayQueries("query/vslam/streaming_storage_pull", pullDelayMs);
    delayQueries("query/vslam/streaming_storage_push", pushDelayMs);
    // Tested against zero, not for being positive, because -1 asks for an error on every command.
    if (commandErrors != 0) sim->setFault("query/vslam/command_req", Fault::errorReply(int(commandErrors)));
    std::printf("varnel-devicesim listening on %s (seed %llu)\n", sim->locator().c_str(), (unsigned long long)o.seed);
    if (sim->commandPort() != 0) std::printf("command port %s:%u\n", o.host.c_str(), unsigned(sim->commandPort()));
    // Output to a pipe is usually buffered in full, so without the flush a program waiting for the
    // listening line might not see it.
    std::fflush(stdout);
    // Installed only after the start; until then an interrupt has its default effect and ends the
    // process.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Each device command as it comes, so that a run by hand shows what the device got.
    size_t commandsShown = 0;
    // The flag is looked at about every 100 ms, which bounds how long a stop request waits here.
    while (!gStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto commands = sim->commands();
        // commandsShown lives outside the loop, so each round prints only what was added: with 3
        // shown and 5 in the list, indexes 3 and 4 follow.
        for (; commandsShown < commands.size(); ++commandsShown)
            std::printf("command 0x%llx (%zu parameter bytes)\n", (unsigned long long)commands[commandsShown].first,
                        commands[commandsShown].second.size());
        std::fflush(stdout);
    }
    // Runs on the main thread after the loop, since a signal handler may not do this kind of work.
    sim->stop();
    return 0;
}

// Time from a program's start to its first presented frame: the visualizer's
// front end with the main scene and no device, beside the same program with a
// Latin-only font atlas, at display scale 1 and 2. Every start is a process
// of its own (this program started again with --start), as a user starts it;
// the clock runs from just before the process is started to the end of its
// first frame (glFinish after the buffer swap). Needs an X display (the bench
// script runs it under Xvfb) and the source folder as working directory
// (media/ is read below it).
//
// The full atlas is kept in a cache folder of the benchmark's own (never the
// user's): the first start of each scale finds it empty, bakes the atlas and
// writes it; the measured starts read it. Figures: the median over the rounds
// of each kind and their ratio; beside them the cold first start and when
// the full CJK atlas was in use.
//
// Second figure: the longest frame (runFrame to glFinish after it) from the
// first frame until 2 s after the full atlas is in use, which covers reading
// it, sending it to the GPU and the swap; the median over the rounds (cache
// read), beside the cold start's (baked), the full atlas's size, and as the
// peer the Latin-only starts' longest frame over their first 3 s.
#include <GL/gl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/client/RemoteClient.h"
#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "i18n/Translator.h"
#include "remote/app/AppOptions.h"

using namespace qz::varnelcore::tools::remote;
using namespace qz::varnelcore::tools::remote::gui;

namespace {

constexpr int kRounds = 7;

double monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);  // the same clock in every process
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One start, in the child process: prints the clock at the first presented
// frame and, unless Latin-only, when the full atlas was in use.
constexpr double kAfterSwapMs = 2000;
constexpr double kPeerMs = 3000;
constexpr double kFullAtlasLimitMs = 120000;

int startOnce(bool latinOnly) {
  i18n::setTranslator(std::make_shared<i18n::Translator>(i18n::TranslatorOptions{}));
  AppOptions options;  // no target address: the program starts without a device
  IrrVisualFrontEndImpl frontEnd(&options);
  frontEnd.setTestHooks(TestHooks{});
  frontEnd.setLatinOnlyFonts(latinOnly);
  if (!frontEnd.init(1200, 750, false)) return 1;
  frontEnd.attachClient(RemoteClient::create());
  if (!frontEnd.runFrame()) return 1;
  glFinish();
  std::printf("first %.3f\n", monotonicMs());
  if (latinOnly) {
    // The peer: frames of the program that never swaps an atlas, as long.
    const double start = monotonicMs();
    double longest = 0;
    while (monotonicMs() - start < kPeerMs) {
      const double t0 = monotonicMs();
      if (!frontEnd.runFrame()) return 1;
      glFinish();
      longest = std::max(longest, monotonicMs() - t0);
    }
    std::printf("longest %.3f\n", longest);
  } else {
    double longest = 0, fullAt = -1;
    const double t0Start = monotonicMs();
    for (int i = 0; i < 100000; ++i) {
      const double t0 = monotonicMs();
      if (!frontEnd.runFrame()) return 1;
      glFinish();
      const double t1 = monotonicMs();
      longest = std::max(longest, t1 - t0);
      if (fullAt < 0 && frontEnd.fullGlyphs()) {
        fullAt = t1;
        std::printf("full %.3f\n", fullAt);
        std::printf("atlas %d %d\n", ImGui::GetIO().Fonts->TexWidth, ImGui::GetIO().Fonts->TexHeight);
      }
      if (fullAt >= 0 && t1 - fullAt >= kAfterSwapMs) break;
      if (fullAt < 0 && t1 - t0Start >= kFullAtlasLimitMs) break;  // never came: reported as a failure
    }
    if (fullAt < 0) std::printf("full -1\n");
    std::printf("longest %.3f\n", longest);
  }
  frontEnd.shutdown();
  return 0;
}

struct Start {
  double firstFrameMs = -1;  // from the start of the process
  double fullGlyphsMs = -1;
  double longestFrameMs = -1;
  int atlasWidth = 0, atlasHeight = 0;
};

Start spawn(const std::string& self, const char* scale, bool latinOnly) {
  const std::string command = "VARNEL_DPI_SCALE=" + std::string(scale) + " '" + self + "' --start " +
                              (latinOnly ? "latin" : "full") + " 2>/dev/null";
  Start s;
  const double t0 = monotonicMs();
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return s;
  char line[128];
  while (std::fgets(line, sizeof line, out)) {
    double t = 0;
    if (std::sscanf(line, "first %lf", &t) == 1) s.firstFrameMs = t - t0;
    if (std::sscanf(line, "full %lf", &t) == 1 && t > 0) s.fullGlyphsMs = t - t0;
    if (std::sscanf(line, "longest %lf", &t) == 1) s.longestFrameMs = t;
    std::sscanf(line, "atlas %d %d", &s.atlasWidth, &s.atlasHeight);
  }
  if (::pclose(out) != 0) s.firstFrameMs = -1;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--start") == 0) return startOnce(std::strcmp(argv[2], "latin") == 0);
  const std::string self = argv[0];
  const auto cache = std::filesystem::temp_directory_path() / ("varnel-bench-cache-" + std::to_string(::getpid()));
  std::filesystem::remove_all(cache);
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  struct Figure {
    const char* scale;
    double ratio;
    double longestFrameMs;
  };
  std::vector<Figure> figures;
  for (const char* scale : {"1", "2"}) {
    const Start cold = spawn(self, scale, false);
    std::vector<double> full, latin, fullGlyphs, longest, latinLongest;
    int atlasWidth = 0, atlasHeight = 0;
    for (int i = 0; i < kRounds; ++i) {  // interleaved, so a change in load hits both kinds
      const Start l = spawn(self, scale, true);
      const Start f = spawn(self, scale, false);
      if (l.firstFrameMs < 0 || f.firstFrameMs < 0) {
        std::fprintf(stderr, "a start failed (no X display, or not run from the source folder?)\n");
        return 1;
      }
      latin.push_back(l.firstFrameMs);
      full.push_back(f.firstFrameMs);
      fullGlyphs.push_back(f.fullGlyphsMs);
      longest.push_back(f.longestFrameMs);
      latinLongest.push_back(l.longestFrameMs);
      atlasWidth = f.atlasWidth;
      atlasHeight = f.atlasHeight;
      if (f.fullGlyphsMs < 0) {
        std::fprintf(stderr, "the full atlas never came into use at scale %s\n", scale);
        return 1;
      }
    }
    const double ratio = median(full) / median(latin);
    std::printf(
        "scale %s: first frame %.0f ms (Latin-only atlas %.0f ms), full CJK atlas in use after %.0f ms; "
        "cold first start (no cached atlas): first frame %.0f ms, full CJK atlas after %.0f ms\n",
        scale, median(full), median(latin), median(fullGlyphs), cold.firstFrameMs, cold.fullGlyphsMs);
    std::printf(
        "scale %s: full atlas %d x %d (%.1f MB as alpha); longest frame until 2 s after it is in use %.0f ms "
        "(cold start: %.0f ms; Latin-only starts over their first 3 s, no atlas swapped: %.0f ms)\n",
        scale, atlasWidth, atlasHeight, double(atlasWidth) * atlasHeight / 1e6, median(longest),
        cold.longestFrameMs, median(latinLongest));
    figures.push_back({scale, ratio, median(longest)});
  }
  std::filesystem::remove_all(cache);
  for (const Figure& f : figures)
    std::printf("BENCH gui_first_frame_vs_latin_only_scale%s %.3f ratio target <= 1.2\n", f.scale, f.ratio);
  for (const Figure& f : figures)
    std::printf("BENCH gui_font_swap_frame_max_scale%s %.1f ms target < 50\n", f.scale, f.longestFrameMs);
  return 0;
}

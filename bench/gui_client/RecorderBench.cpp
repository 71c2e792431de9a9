// The dataset recorder's writer thread: 320 x 240 grey stereo pairs written
// as PNG (the simulated device streams 15 pairs per second; the target is
// five times that), and the cost of one push while the writer is busy.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "gui/recorder/DiscreteFileRecorder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qz::varnelcore::tools::DiscreteFileRecorder;

// A camera-like picture: smooth gradient plus noise, so PNG has work to do.
cv::Mat picture(int seed) {
  cv::Mat m(240, 320, CV_8UC1);
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) m.at<std::uint8_t>(r, c) = static_cast<std::uint8_t>((r + c + seed) / 3);
  cv::Mat noise(240, 320, CV_8UC1);
  cv::randu(noise, 0, 24);
  return m + noise;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("varnel-recorder-bench-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  constexpr int kPairs = 300;
  std::vector<cv::Mat> left, right;
  for (int i = 0; i < kPairs; ++i) {
    left.push_back(picture(i));
    right.push_back(picture(i + 7));
  }

  DiscreteFileRecorder recorder;
  if (!recorder.startRecording(dir / "pairs")) return 1;
  // Push everything at once (well below the queue bound), then time how
  // long the writer needs to write it all.
  std::vector<double> pushUs;
  const auto t0 = Clock::now();
  for (int i = 0; i < kPairs; ++i) {
    const auto p0 = Clock::now();
    recorder.pushImage(0, 0, left[std::size_t(i)], 1000 + std::uint64_t(i));
    pushUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - p0).count());
    recorder.pushImage(0, 1, right[std::size_t(i)], 1000 + std::uint64_t(i));
  }
  recorder.stopRecording();  // returns once every item is written
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  fs::remove_all(dir, ec);
  std::sort(pushUs.begin(), pushUs.end());
  const double medianPushUs = pushUs[pushUs.size() / 2];
  std::printf("%d pairs of 320 x 240 grey PNG in %.2f s; push median %.2f us, max %.1f us\n", kPairs, seconds,
              medianPushUs, pushUs.back());
  std::printf("BENCH gui_recorder_pairs_per_s %.0f pairs/s target > 75\n", kPairs / seconds);
  std::printf("BENCH gui_recorder_push_us %.2f us target < 20\n", medianPushUs);
  return 0;
}

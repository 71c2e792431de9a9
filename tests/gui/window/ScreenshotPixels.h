#pragma once
// Reading screenshots in the window tests: pixel access, counting pixels of a
// colour in an area, and the colours the main scene draws with.
#include <algorithm>
#include <cstdlib>

#include <opencv2/core.hpp>

namespace varnel::test {

inline cv::Vec3b at(const cv::Mat& img, int x, int y) { return img.at<cv::Vec3b>(y, x); }

// Pixels of `area` (clipped to the image) for which pred holds.
template <typename Pred>
int countPixels(const cv::Mat& img, cv::Rect area, Pred pred) {
  int n = 0;
  area &= cv::Rect(0, 0, img.cols, img.rows);
  for (int y = area.y; y < area.y + area.height; ++y)
    for (int x = area.x; x < area.x + area.width; ++x) n += pred(at(img, x, y)) ? 1 : 0;
  return n;
}

// Colours of the main scene (BGR).
inline bool pyramidRed(cv::Vec3b p) { return p[2] > 90 && p[1] < 40 && p[0] < 40; }
inline bool frustumYellow(cv::Vec3b p) { return p[2] > 150 && p[1] > 130 && p[0] < 90; }
inline bool lidarMagenta(cv::Vec3b p) { return p[2] > 25 && p[0] > 25 && p[1] < 15 && std::abs(p[2] - p[0]) < 30; }
// Height colours of the dark theme: saturation 0.6 from cyan-blue to orange;
// any clearly coloured pixel that is neither magenta nor the pure red pyramid.
inline bool heightColoured(cv::Vec3b p) {
  const int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
  return mx > 150 && mn > 40 && mx - mn > 60 && !(p[1] < p[0] && p[1] < p[2]);
}

}  // namespace varnel::test

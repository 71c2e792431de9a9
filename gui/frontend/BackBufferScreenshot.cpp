#include "gui/frontend/BackBufferScreenshot.h"

#include <filesystem>
#include <system_error>

#include <GL/gl.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace qz::varnelcore::tools::remote::gui {

bool writeBackBufferPng(const std::string& path, int width, int height) {
  if (path.empty() || width <= 0 || height <= 0) return false;
  cv::Mat bgra(height, width, CV_8UC4);
  GLint oldReadBuffer = 0, oldAlignment = 0;
  glGetIntegerv(GL_READ_BUFFER, &oldReadBuffer);
  glGetIntegerv(GL_PACK_ALIGNMENT, &oldAlignment);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data);
  glPixelStorei(GL_PACK_ALIGNMENT, oldAlignment);
  glReadBuffer(static_cast<GLenum>(oldReadBuffer));
  if (glGetError() != GL_NO_ERROR) return false;

  cv::Mat bgr;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);  // the back buffer's alpha is not a picture's
  cv::flip(bgr, bgr, 0);                        // OpenGL rows run bottom-up
  const std::string temp = path + ".part.png";
  try {
    if (!cv::imwrite(temp, bgr)) return false;
  } catch (const cv::Exception&) {
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (!ec) return true;
  std::filesystem::remove(temp, ec);
  return false;
}

}  // namespace qz::varnelcore::tools::remote::gui

/*
 * Copies the back buffer into an OpenCV image, makes it an upright BGR picture and hands it to
 * writeImageFile.
 */
#include "gui/frontend/BackBufferScreenshot.h"

#include <GL/gl.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "gui/client/ImageFile.h"

namespace qz::varnelcore::tools::remote::gui {

bool writeBackBufferPng(const std::string& path, int width, int height) {
  if (path.empty() || width <= 0 || height <= 0) return false;
  cv::Mat bgra(height, width, CV_8UC4);
  GLint oldReadBuffer = 0, oldAlignment = 0;
  glGetIntegerv(GL_READ_BUFFER, &oldReadBuffer);
  glGetIntegerv(GL_PACK_ALIGNMENT, &oldAlignment);
  glReadBuffer(GL_BACK);
  // The Mat's rows have no padding; an alignment of 8 would stretch a 3-pixel row from 12 to 16
  // bytes and overrun it.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data);
  glPixelStorei(GL_PACK_ALIGNMENT, oldAlignment);
  glReadBuffer(static_cast<GLenum>(oldReadBuffer));
  // Checked after the old state is restored, so a failed read leaves it restored too.
  if (glGetError() != GL_NO_ERROR) return false;

  cv::Mat bgr;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);  // the back buffer's alpha is not a picture's
  cv::flip(bgr, bgr, 0);                        // OpenGL rows run bottom-up
  return writeImageFile(path, bgr);
}

}  // namespace qz::varnelcore::tools::remote::gui

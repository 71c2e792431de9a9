#include "gui/objects/PointCloudLayer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "gui/objects/GlCapabilities.h"
#include "gui/objects/PointCloudBuffer.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

PointCloudLayer::~PointCloudLayer() { release(); }

void PointCloudLayer::release() {
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
  if (texture_) glDeleteTextures(1, &texture_);
  if (depth_) glDeleteRenderbuffers(1, &depth_);
  framebuffer_ = texture_ = depth_ = 0;
  width_ = height_ = 0;
  valid_ = false;
}

void PointCloudLayer::setEnabled(bool enabled) {
  enabled_ = enabled;
  valid_ = false;
}

bool PointCloudLayer::available() {
  if (!checked_) {
    checked_ = true;
    usable_ = glVersionAtLeast(3, 0) || glHasExtension("GL_ARB_framebuffer_object");
  }
  return usable_;
}

bool PointCloudLayer::ensureTarget(int width, int height) {
  if (framebuffer_ && width == width_ && height == height_) return true;
  release();
  // The engine keeps track of the texture it bound last: ours is bound only
  // between a push and a pop of the texture state.
  glPushAttrib(GL_TEXTURE_BIT);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glPopAttrib();
  // The depth copy needs the frame's own depth format.
  GLint depthBits = 0, stencilBits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depthBits);
  glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
  const GLenum depthFormat = stencilBits > 0 ? (depthBits > 24 ? GL_DEPTH32F_STENCIL8 : GL_DEPTH24_STENCIL8)
                             : depthBits <= 16 ? GL_DEPTH_COMPONENT16
                             : depthBits <= 24 ? GL_DEPTH_COMPONENT24
                                               : GL_DEPTH_COMPONENT32;
  glGenRenderbuffers(1, &depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, depthFormat, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, stencilBits > 0 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                            GL_RENDERBUFFER, depth_);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (!complete || !texture_ || !framebuffer_ || !depth_) {
    release();
    usable_ = false;  // this driver cannot: draw directly from now on
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

bool PointCloudLayer::draw(const PointCloudBuffer& buffer) {
  if (!enabled_ || !available()) return false;
  View view;
  glGetIntegerv(GL_VIEWPORT, view.viewport);
  glGetFloatv(GL_PROJECTION_MATRIX, view.projection);
  glGetFloatv(GL_MODELVIEW_MATRIX, view.modelView);
  glGetFloatv(GL_POINT_SIZE, &view.pointSize);
  view.depthStamp = depthStamp_;
  const int width = view.viewport[2], height = view.viewport[3];
  if (width <= 0 || height <= 0) return true;  // nothing to see
  if (!ensureTarget(width, height)) return false;

  const std::size_t count = buffer.drawnCount();
  const bool keep = valid_ && view == view_ && buffer.layoutGeneration() == generation_ && count >= drawnInLayer_;
  const std::size_t from = keep ? drawnInLayer_ : 0;
  if (!keep || from < count) {
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glPushAttrib(GL_VIEWPORT_BIT | GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT);
    // Same place in the layer as in the viewport, whose corner may not be
    // the window's.
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    if (!keep) {
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      // The frame's depth under the points: the points are tested against
      // it as the material says, as they would be in the frame itself.
      while (glGetError() != GL_NO_ERROR) {
      }
      GLboolean depthMask = GL_FALSE;
      glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
      glDepthMask(GL_TRUE);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
      glBlitFramebuffer(view.viewport[0], view.viewport[1], view.viewport[0] + width, view.viewport[1] + height, 0, 0,
                        width, height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
      glDepthMask(depthMask);
      if (glGetError() != GL_NO_ERROR) {  // formats that do not match: draw directly from now on
        glPopAttrib();
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        release();
        usable_ = false;
        return false;
      }
    }
    // Colour as the direct draw blends it; coverage accumulates in alpha, so
    // the layer holds premultiplied colour.
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    buffer.drawRange(from, count);
    glPopAttrib();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    ++(keep ? counts_.appended : counts_.full);
  } else {
    ++counts_.reused;
  }
  view_ = view;
  generation_ = buffer.layoutGeneration();
  drawnInLayer_ = count;
  valid_ = true;
  compose();
  return true;
}

void PointCloudLayer::compose() const {
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_DEPTH_BUFFER_BIT | GL_CURRENT_BIT |
               GL_POLYGON_BIT | GL_TRANSFORM_BIT);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glActiveTexture(GL_TEXTURE0);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  // One quad over the viewport, a texel per pixel.
  for (GLenum m : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
    glMatrixMode(m);
    glPushMatrix();
    glLoadIdentity();
  }
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(-1, -1);
  glTexCoord2f(1, 0);
  glVertex2f(1, -1);
  glTexCoord2f(1, 1);
  glVertex2f(1, 1);
  glTexCoord2f(0, 1);
  glVertex2f(-1, 1);
  glEnd();
  for (GLenum m : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
    glMatrixMode(m);
    glPopMatrix();
  }
  glPopAttrib();
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

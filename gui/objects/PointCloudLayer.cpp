#include "gui/objects/PointCloudLayer.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <utility>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "gui/objects/GlCapabilities.h"
#include "gui/objects/PointCloudBuffer.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

namespace {

double threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// OpenGL 4.4 caps a vertex array's stride at 2048 bytes on some drivers.
constexpr std::size_t kMaxStride = 2048 / sizeof(irr::video::S3DVertex);
// Below this many points a measured draw says little about the cost per point.
constexpr std::size_t kMeasuredDrawMin = 8192;
// Budgets smaller than this would take many frames to refine for no gain.
constexpr std::size_t kBudgetMin = 16384;

}  // namespace

PointCloudLayer::~PointCloudLayer() { release(); }

void PointCloudLayer::releaseTarget(Target& t) {
  if (t.framebuffer) glDeleteFramebuffers(1, &t.framebuffer);
  if (t.texture) glDeleteTextures(1, &t.texture);
  if (t.depth) glDeleteRenderbuffers(1, &t.depth);
  t = Target{};
}

void PointCloudLayer::release() {
  releaseTarget(front_);
  releaseTarget(back_);
}

void PointCloudLayer::setEnabled(bool enabled) {
  enabled_ = enabled;
  front_.valid = back_.valid = false;
}

bool PointCloudLayer::available() {
  if (!checked_) {
    checked_ = true;
    usable_ = glVersionAtLeast(3, 0) || glHasExtension("GL_ARB_framebuffer_object");
  }
  return usable_;
}

std::size_t PointCloudLayer::pointBudget() const {
  if (fixedBudget_) return fixedBudget_;
  if (costCount_ < 3) return std::numeric_limits<std::size_t>::max();  // not measured yet
  std::array<double, 8> costs = costs_;
  const std::size_t n = std::min(costCount_, costs.size());
  std::nth_element(costs.begin(), costs.begin() + static_cast<std::ptrdiff_t>(n / 2),
                   costs.begin() + static_cast<std::ptrdiff_t>(n));
  const double perPoint = std::max(costs[n / 2], 1e-3);
  const double points = kFrameBudgetMs * 1e6 / perPoint;
  if (points >= static_cast<double>(std::numeric_limits<std::size_t>::max() / 2))
    return std::numeric_limits<std::size_t>::max();
  return std::max(kBudgetMin, static_cast<std::size_t>(points));
}

bool PointCloudLayer::ensureTarget(Target& t, int width, int height) {
  if (t.framebuffer && width == t.width && height == t.height) return true;
  releaseTarget(t);
  // The engine keeps track of the texture it bound last: ours is bound only
  // between a push and a pop of the texture state.
  glPushAttrib(GL_TEXTURE_BIT);
  glGenTextures(1, &t.texture);
  glBindTexture(GL_TEXTURE_2D, t.texture);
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
  glGenRenderbuffers(1, &t.depth);
  glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, depthFormat, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glGenFramebuffers(1, &t.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, stencilBits > 0 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                            GL_RENDERBUFFER, t.depth);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (!complete || !t.texture || !t.framebuffer || !t.depth) {
    release();
    usable_ = false;  // this driver cannot: draw directly from now on
    return false;
  }
  t.width = width;
  t.height = height;
  return true;
}

bool PointCloudLayer::beginRedraw(const Target& t, const View& view, int previousFramebuffer) {
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // The frame's depth under the points: the points are tested against it as
  // the material says, as they would be in the frame itself.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLboolean depthMask = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glDepthMask(GL_TRUE);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
  glBlitFramebuffer(view.viewport[0], view.viewport[1], view.viewport[0] + t.width, view.viewport[1] + t.height, 0, 0,
                    t.width, t.height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
  glDepthMask(depthMask);
  return glGetError() == GL_NO_ERROR;
}

void PointCloudLayer::drawPoints(const PointCloudBuffer& buffer, std::size_t from, std::size_t to,
                                 std::size_t stride) {
  if (from >= to) return;
  const double t0 = threadCpuNs();
  buffer.drawRange(from, to, stride);
  const std::size_t points = (to - from + stride - 1) / stride;
  if (points >= kMeasuredDrawMin) {
    costs_[costCount_ % costs_.size()] = (threadCpuNs() - t0) / static_cast<double>(points);
    ++costCount_;
  }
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
  if (!ensureTarget(front_, width, height)) return false;

  const std::size_t count = buffer.drawnCount();
  const bool keep =
      front_.valid && view == view_ && buffer.layoutGeneration() == generation_ && count >= front_.drawn;
  if (!keep) back_.valid = false;  // a refinement of another view or list
  const std::size_t budget = pointBudget();
  const bool refine = keep && front_.coarse;
  if (refine && !ensureTarget(back_, width, height)) return false;

  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  // Draws into a target with the layer's states; false when the depth copy
  // of a redraw failed.
  auto into = [&](Target& t, bool redraw, auto&& drawing) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glPushAttrib(GL_VIEWPORT_BIT | GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT);
    // Same place in the layer as in the viewport, whose corner may not be
    // the window's.
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    const bool ok = !redraw || beginRedraw(t, view, previous);
    if (ok) {
      // Colour as the direct draw blends it; coverage accumulates in alpha,
      // so the layer holds premultiplied colour.
      glEnable(GL_BLEND);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      drawing();
    }
    glPopAttrib();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    return ok;
  };
  bool ok = true;
  if (!keep) {
    // More points than the budget: an even share of them now, the whole
    // cloud once the view rests.
    const std::size_t stride = count > budget ? std::min(kMaxStride, (count + budget - 1) / budget) : 1;
    ok = into(front_, true, [&] { drawPoints(buffer, 0, count, stride); });
    front_.coarse = stride > 1;
    front_.drawn = count;
    front_.valid = true;
    ++(front_.coarse ? counts_.coarse : counts_.full);
  } else if (front_.drawn < count) {
    into(front_, false, [&] { drawPoints(buffer, front_.drawn, count, 1); });
    front_.drawn = count;
    ++counts_.appended;
  } else if (!front_.coarse) {
    ++counts_.reused;
  }
  if (ok && refine) {
    // The view rests: the next budget's worth of the whole cloud, in order,
    // into the second target; shown once it holds all of it.
    const bool start = !back_.valid;
    const std::size_t from = start ? 0 : back_.drawn;
    const std::size_t to = std::min(count, from + budget);
    ok = into(back_, start, [&] { drawPoints(buffer, from, to, 1); });
    back_.valid = true;
    back_.coarse = false;
    back_.drawn = to;
    ++counts_.refining;
    if (ok && to == count) {
      std::swap(front_, back_);
      back_.valid = false;
      ++counts_.refined;
    }
  }
  if (!ok) {  // formats that do not match: draw directly from now on
    release();
    usable_ = false;
    return false;
  }
  view_ = view;
  generation_ = buffer.layoutGeneration();
  compose(front_);
  return true;
}

void PointCloudLayer::warmUp(const PointCloudBuffer& probe) {
  const Counts counts = counts_;
  const bool redrawn = draw(probe);
  std::swap(front_, back_);
  front_.valid = false;
  if (redrawn) draw(probe);
  front_.valid = back_.valid = false;
  counts_ = counts;
}

void PointCloudLayer::compose(const Target& t) const {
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
  glBindTexture(GL_TEXTURE_2D, t.texture);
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

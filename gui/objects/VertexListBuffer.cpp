#include "gui/objects/VertexListBuffer.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "gui/objects/GlCapabilities.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;

VertexListBuffer::~VertexListBuffer() { release(); }

void VertexListBuffer::release() {
  for (Storage* s : {&drawn_, &filling_}) {
    if (s->buffer) glDeleteBuffers(1, &s->buffer);
    *s = Storage{};
  }
}

bool VertexListBuffer::usable(video::IVideoDriver* driver) {
  if (!enabled_) return false;
  if (!checked_) {
    checked_ = true;
    gpuUsable_ = glVertexBuffersUsable(driver);
  }
  return gpuUsable_;
}

void VertexListBuffer::markDirty() {
  dirty_ = true;
  copiedBytes_ = 0;  // a list half-uploaded is dropped
}

bool VertexListBuffer::upload(const std::vector<video::S3DVertex>& vertices) {
  if (!dirty_ || !gpuUsable_) return false;
  const std::size_t bytes = vertices.size() * sizeof(video::S3DVertex);
  if (bytes > 0) {
    if (!filling_.buffer) {
      glGenBuffers(1, &filling_.buffer);
      if (!filling_.buffer) {  // no buffers to be had: draw from client memory from now on
        gpuUsable_ = false;
        return false;
      }
    }
    glBindBuffer(GL_ARRAY_BUFFER, filling_.buffer);
    std::size_t budget = kCopyBytesPerFrame;
    if (copiedBytes_ == 0 && filling_.capacityBytes < bytes) {
      // Room to grow, so that a list that grows a little keeps its storage.
      // Fresh storage is faulted in page by page as it is written: it counts
      // twice against this frame's copy.
      filling_.capacityBytes = bytes + bytes / 2;
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(filling_.capacityBytes), nullptr, GL_STATIC_DRAW);
      budget /= 2;
    }
    const std::size_t n = std::min(bytes - copiedBytes_, budget);
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(copiedBytes_), static_cast<GLsizeiptr>(n),
                    reinterpret_cast<const char*>(vertices.data()) + copiedBytes_);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    copiedBytes_ += n;
    if (copiedBytes_ < bytes) return false;  // the rest next frame
  }
  filling_.count = vertices.size();
  std::swap(drawn_, filling_);
  copiedBytes_ = 0;
  dirty_ = false;
  ++uploads_;
  return true;
}

void VertexListBuffer::applyMaterialStates(video::IVideoDriver* driver) {
  static const video::S3DVertex ends[2] = {
      video::S3DVertex(0, 0, 0, 0, 0, 0, video::SColor(0, 0, 0, 0), 0, 0),
      video::S3DVertex(0, 0, 0, 0, 0, 0, video::SColor(0, 0, 0, 0), 0, 0)};
  static const std::uint32_t indices[2] = {0, 1};
  driver->drawVertexPrimitiveList(ends, 2, indices, 1, video::EVT_STANDARD, scene::EPT_LINES, video::EIT_32BIT);
}

void VertexListBuffer::drawLines(std::size_t first, std::size_t count) const {
  if (!drawn_.buffer || count == 0 || first + count > drawn_.count) return;
  glBindBuffer(GL_ARRAY_BUFFER, drawn_.buffer);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(3, GL_FLOAT, sizeof(video::S3DVertex), reinterpret_cast<const void*>(offsetof(video::S3DVertex, Pos)));
  glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, sizeof(video::S3DVertex),
                 reinterpret_cast<const void*>(offsetof(video::S3DVertex, Color)));
  glDrawArrays(GL_LINES, static_cast<GLint>(first), static_cast<GLsizei>(count));
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  // The engine draws from client memory: its array pointers are addresses,
  // not offsets into a bound buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

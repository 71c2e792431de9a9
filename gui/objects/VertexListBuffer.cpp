/*
 * Moves a vertex list into OpenGL buffers over several frames and draws line segments from the
 * last list that arrived whole. Buffer names circulate through three vectors: upload takes storage
 * from spare_, or makes it, gathers it in filling_, and after the last chunk swaps filling_ with
 * drawn_, whose old buffers become spare. A caller asks usable first, calls markDirty for a new
 * list, repeats upload until it returns true, and runs applyMaterialStates before drawLines.
 */
#include "gui/objects/VertexListBuffer.h"

#include <algorithm>
#include <cstddef>

// Must stand before the GL headers, which declare the buffer functions only when it is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "gui/objects/GlCapabilities.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;

VertexListBuffer::~VertexListBuffer() { release(); }

void VertexListBuffer::release() {
  for (auto* list : {&drawn_, &filling_, &spare_}) {
    for (unsigned b : *list) glDeleteBuffers(1, &b);
    list->clear();
  }
  drawnCount_ = 0;
}

bool VertexListBuffer::usable(video::IVideoDriver* driver) {
  // Tested before the driver check, so a disabled buffer leaves checked_ false and the driver is
  // asked on the first enabled call.
  if (!enabled_) return false;
  if (!checked_) {
    checked_ = true;
    gpuUsable_ = glVertexBuffersUsable(driver);
  }
  return gpuUsable_;
}

void VertexListBuffer::markDirty() {
  // A list half-uploaded is dropped; its chunks are filled again.
  spare_.insert(spare_.end(), filling_.begin(), filling_.end());
  filling_.clear();
  dirty_ = true;
}

bool VertexListBuffer::upload(const std::vector<video::S3DVertex>& vertices) {
  if (!dirty_ || !gpuUsable_) return false;
  ChunkUploadBudget budget;
  // Resumes where the last call stopped: with three chunks in filling_, copying goes on at vertex
  // 3 * kChunkVertices.
  for (std::size_t first = filling_.size() * kChunkVertices; first < vertices.size(); first += kChunkVertices) {
    const std::size_t n = std::min(kChunkVertices, vertices.size() - first);
    const std::size_t bytes = n * sizeof(video::S3DVertex);
    const bool needsStorage = spare_.empty();
    if (!budget.allows(bytes, needsStorage)) return false;  // the rest next frame
    unsigned buffer = 0;
    if (needsStorage) {
      buffer = makeChunkBuffer();
      if (!buffer) {  // no buffers to be had: draw from client memory from now on
        gpuUsable_ = false;
        return false;
      }
      budget.madeStorage();
    } else {
      buffer = spare_.back();
      spare_.pop_back();
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), vertices.data() + first);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    budget.copied(bytes);
    filling_.push_back(buffer);
  }
  // The old drawn buffers join spare_ before the swap, so clearing filling_ afterwards loses no
  // buffer name. An empty list skips the loop and gets here at once, leaving nothing drawn.
  spare_.insert(spare_.end(), drawn_.begin(), drawn_.end());
  drawn_.swap(filling_);
  filling_.clear();
  drawnCount_ = vertices.size();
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
  const std::size_t end = std::min(first + count, drawnCount_);
  if (first >= end) return;
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  for (std::size_t at = first; at < end;) {
    // A range starting 10 vertices before a chunk's end draws those 10, then goes on at offset 0
    // of the next buffer.
    const std::size_t chunk = at / kChunkVertices, offset = at % kChunkVertices;
    const std::size_t n = std::min(end - at, kChunkVertices - offset);
    glBindBuffer(GL_ARRAY_BUFFER, drawn_[chunk]);
    // With a buffer bound, the pointer is a byte offset into it, so both pointers are set again
    // after each bind.
    glVertexPointer(3, GL_FLOAT, sizeof(video::S3DVertex),
                    reinterpret_cast<const void*>(offsetof(video::S3DVertex, Pos)));
    glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, sizeof(video::S3DVertex),
                   reinterpret_cast<const void*>(offsetof(video::S3DVertex, Color)));
    glDrawArrays(GL_LINES, static_cast<GLint>(offset), static_cast<GLsizei>(n));
    at += n;
  }
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  // The engine draws from client memory: its array pointers are addresses,
  // not offsets into a bound buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

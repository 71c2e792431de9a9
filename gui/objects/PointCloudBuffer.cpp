#include "gui/objects/PointCloudBuffer.h"

#include <cstddef>
#include <utility>
#include <algorithm>
#include <functional>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "gui/objects/GlCapabilities.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;

PointCloudBuffer::~PointCloudBuffer() { release(); }

void PointCloudBuffer::release() {
  for (auto* list : {&drawn_, &filling_, &spare_}) {
    for (const Chunk& c : *list) glDeleteBuffers(1, &c.buffer);
    list->clear();
  }
}

void PointCloudBuffer::markDirty(std::size_t count, std::size_t kept) {
  // A list half-uploaded is dropped; its chunks are filled again.
  spare_.insert(spare_.end(), filling_.begin(), filling_.end());
  filling_.clear();
  tailAdded_ = 0;
  // The new list shares at least what both steps share with the drawn one.
  sharedWithDrawn_ = std::min({sharedWithDrawn_, kept, count});
  const std::size_t drawn = drawnCount();
  appending_ = drawn > 0 && sharedWithDrawn_ == drawn;
  dirty_ = count != 0 && !(appending_ && count == drawn);
  if (count == 0) {
    spare_.insert(spare_.end(), drawn_.begin(), drawn_.end());
    drawn_.clear();
    sharedWithDrawn_ = 0;
    appending_ = false;
    ++generation_;
  }
}

std::size_t PointCloudBuffer::drawnCount() const {
  std::size_t n = 0;
  for (const Chunk& c : drawn_) n += c.count;
  return n;
}

bool PointCloudBuffer::ensureGpu(video::IVideoDriver* driver) {
  if (!gpuChecked_) {
    gpuChecked_ = true;
    gpuUsable_ = glVertexBuffersUsable(driver);
  }
  return gpuUsable_;
}

void PointCloudBuffer::draw(video::IVideoDriver* driver, const video::SMaterial& material,
                            const std::vector<video::S3DVertex>& vertices, const std::vector<std::uint32_t>& indices) {
  if (!driver || vertices.empty() || indices.empty()) return;
  if (!ensureGpu(driver)) {
    dirty_ = false;  // nothing to upload: the list is drawn from client memory as it is
    driver->setMaterial(material);
    driver->drawVertexPrimitiveList(vertices.data(), static_cast<u32>(vertices.size()), indices.data(),
                                    static_cast<u32>(indices.size()), video::EVT_STANDARD, scene::EPT_POINTS,
                                    video::EIT_32BIT);
    return;
  }
  if (dirty_) uploadSome(vertices);
  if (drawn_.empty()) return;
  withPointStates(driver, material, vertices[0], [&] {
    if (!layer_.draw(*this)) drawRange(0, drawnCount());
  });
}

void PointCloudBuffer::withPointStates(video::IVideoDriver* driver, const video::SMaterial& material,
                                       const video::S3DVertex& at, const std::function<void()>& drawing) {
  // The engine applies a material's render states (blending, point size,
  // lighting, depth) when it draws; one fully transparent point does that.
  driver->setMaterial(material);
  video::S3DVertex primer(at.Pos, at.Normal, video::SColor(0, 0, 0, 0), at.TCoords);
  const std::uint32_t primerIndex = 0;
  driver->drawVertexPrimitiveList(&primer, 1, &primerIndex, 1, video::EVT_STANDARD, scene::EPT_POINTS,
                                  video::EIT_32BIT);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  drawing();
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void PointCloudBuffer::warmUp(video::IVideoDriver* driver, const video::SMaterial& material,
                              const core::vector3df& at) {
  if (!driver || !ensureGpu(driver)) return;
  // One invisible point in a buffer of its own, drawn through this buffer's
  // layer, whose offscreen targets are made and written once on the way.
  PointCloudBuffer probe;
  const std::vector<video::S3DVertex> one{
      video::S3DVertex(at, core::vector3df(0, 1, 0), video::SColor(0, 0, 0, 0), core::vector2df(0, 0))};
  probe.markDirty(one.size());
  probe.uploadSome(one);
  if (probe.drawn_.empty()) return;
  withPointStates(driver, material, one[0], [this, &probe] { layer_.warmUp(probe); });
}

void PointCloudBuffer::drawRange(std::size_t from, std::size_t to, std::size_t stride) const {
  if (stride == 0) stride = 1;
  std::size_t first = 0;  // the chunk's first vertex in the list
  for (const Chunk& c : drawn_) {
    const std::size_t end = first + c.count;
    // The chunk's first drawn vertex: from, from + stride, ... at or after its start.
    const std::size_t a = std::max(from, first);
    const std::size_t start = from + (a - from + stride - 1) / stride * stride;
    const std::size_t stop = std::min(to, end);
    if (start < stop) {
      const std::size_t offset = (start - first) * sizeof(video::S3DVertex);
      const auto step = static_cast<GLsizei>(stride * sizeof(video::S3DVertex));
      glBindBuffer(GL_ARRAY_BUFFER, c.buffer);
      glVertexPointer(3, GL_FLOAT, step, reinterpret_cast<const void*>(offset + offsetof(video::S3DVertex, Pos)));
      glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, step,
                     reinterpret_cast<const void*>(offset + offsetof(video::S3DVertex, Color)));
      // In order, without an index buffer: the indices are 0..n-1, and an
      // indexed draw costs a software renderer a vertex-cache lookup per
      // point. A stride above one draws every stride-th vertex.
      glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>((stop - start + stride - 1) / stride));
    }
    first = end;
  }
}

void PointCloudBuffer::uploadSome(const std::vector<video::S3DVertex>& vertices) {
  ChunkUploadBudget budget;
  if (appending_ && vertices.size() < drawnCount()) markDirty(vertices.size());  // cannot extend what it lacks
  const std::size_t base = appending_ ? drawnCount() : 0;
  // Appending: the last drawn chunk's free room takes the first new vertices
  // (behind its count, which the draws keep using until the swap).
  if (appending_ && tailAdded_ == 0 && drawn_.back().count < kChunkVertices) {
    Chunk& tail = drawn_.back();
    tailAdded_ = std::min(kChunkVertices - tail.count, vertices.size() - base);
    const std::size_t bytes = tailAdded_ * sizeof(video::S3DVertex);
    glBindBuffer(GL_ARRAY_BUFFER, tail.buffer);
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(tail.count * sizeof(video::S3DVertex)),
                    static_cast<GLsizeiptr>(bytes), vertices.data() + base);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    budget.copied(bytes);
  }
  while (dirty_) {
    std::size_t first = base + tailAdded_ + filling_.size() * kChunkVertices;
    if (first > vertices.size() || (first == vertices.size() && !appending_)) {
      // the list shrank under a running upload: start again
      markDirty(vertices.size());
      if (!dirty_) return;
      first = 0;
    }
    const std::size_t n = std::min(kChunkVertices, vertices.size() - first);
    if (n > 0) {
      const std::size_t bytes = n * sizeof(video::S3DVertex);
      const bool needsStorage = spare_.empty();
      if (!budget.allows(bytes, needsStorage)) return;  // the rest next frame
      Chunk c;
      if (needsStorage) {
        c.buffer = makeChunkBuffer();
        if (!c.buffer) {  // no buffers to be had: draw from client memory from now on
          gpuUsable_ = false;
          return;
        }
        c.capacityBytes = kChunkBytes;
        budget.madeStorage();
      } else {
        c = spare_.back();
        spare_.pop_back();
        glBindBuffer(GL_ARRAY_BUFFER, c.buffer);
      }
      glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), vertices.data() + first);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      budget.copied(bytes);
      c.count = static_cast<std::uint32_t>(n);
      filling_.push_back(c);
      if (first + n < vertices.size()) continue;
    }
    if (appending_) {
      drawn_.back().count += static_cast<std::uint32_t>(tailAdded_);
      drawn_.insert(drawn_.end(), filling_.begin(), filling_.end());
    } else {
      spare_.insert(spare_.end(), drawn_.begin(), drawn_.end());
      drawn_.swap(filling_);
      ++generation_;
    }
    filling_.clear();
    tailAdded_ = 0;
    appending_ = false;
    sharedWithDrawn_ = vertices.size();
    dirty_ = false;
    ++uploads_;
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

#include "gui/objects/PointCloudBuffer.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>
#include <algorithm>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;

namespace {

bool hasExtension(const char* name) {
  const auto* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (!all) return false;
  const std::size_t len = std::strlen(name);
  for (const char* p = std::strstr(all, name); p; p = std::strstr(p + 1, name))
    if ((p == all || p[-1] == ' ') && (p[len] == ' ' || p[len] == '\0')) return true;
  return false;
}

bool glVersionAtLeast(int major, int minor) {
  const auto* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (!v) return false;
  int ma = 0, mi = 0;
  if (std::sscanf(v, "%d.%d", &ma, &mi) != 2) return false;
  return ma > major || (ma == major && mi >= minor);
}

}  // namespace

PointCloudBuffer::~PointCloudBuffer() { release(); }

void PointCloudBuffer::release() {
  for (auto* list : {&drawn_, &filling_, &spare_}) {
    for (const Chunk& c : *list) glDeleteBuffers(1, &c.buffer);
    list->clear();
  }
}

void PointCloudBuffer::markDirty(std::size_t count) {
  dirty_ = count != 0;
  // A list half-uploaded is dropped; its chunks are filled again.
  spare_.insert(spare_.end(), filling_.begin(), filling_.end());
  filling_.clear();
  if (count == 0) {
    spare_.insert(spare_.end(), drawn_.begin(), drawn_.end());
    drawn_.clear();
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
    // Vertex colours are stored B, G, R, A in memory: BGRA colour arrays
    // let the GPU read them without conversion.
    gpuUsable_ = driver->getDriverType() == video::EDT_OPENGL && glVersionAtLeast(1, 5) &&
                 (glVersionAtLeast(3, 2) || hasExtension("GL_ARB_vertex_array_bgra") ||
                  hasExtension("GL_EXT_vertex_array_bgra"));
  }
  return gpuUsable_;
}

void PointCloudBuffer::draw(video::IVideoDriver* driver, const video::SMaterial& material,
                            const std::vector<video::S3DVertex>& vertices, const std::vector<std::uint32_t>& indices) {
  if (!driver || vertices.empty() || indices.empty()) return;
  if (!ensureGpu(driver)) {
    driver->setMaterial(material);
    driver->drawVertexPrimitiveList(vertices.data(), static_cast<u32>(vertices.size()), indices.data(),
                                    static_cast<u32>(indices.size()), video::EVT_STANDARD, scene::EPT_POINTS,
                                    video::EIT_32BIT);
    return;
  }
  if (dirty_) uploadSome(vertices);
  if (drawn_.empty()) return;
  // The engine applies a material's render states (blending, point size,
  // lighting, depth) when it draws; one fully transparent point does that.
  driver->setMaterial(material);
  video::S3DVertex primer(vertices[0].Pos, vertices[0].Normal, video::SColor(0, 0, 0, 0), vertices[0].TCoords);
  const std::uint32_t primerIndex = 0;
  driver->drawVertexPrimitiveList(&primer, 1, &primerIndex, 1, video::EVT_STANDARD, scene::EPT_POINTS,
                                  video::EIT_32BIT);

  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  for (const Chunk& c : drawn_) {
    glBindBuffer(GL_ARRAY_BUFFER, c.buffer);
    glVertexPointer(3, GL_FLOAT, sizeof(video::S3DVertex),
                    reinterpret_cast<const void*>(offsetof(video::S3DVertex, Pos)));
    glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, sizeof(video::S3DVertex),
                   reinterpret_cast<const void*>(offsetof(video::S3DVertex, Color)));
    // In order, without an index buffer: the indices are 0..n-1, and an
    // indexed draw costs a software renderer a vertex-cache lookup per point.
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(c.count));
  }
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void PointCloudBuffer::uploadSome(const std::vector<video::S3DVertex>& vertices) {
  std::size_t copied = 0, fresh = 0;
  while (dirty_) {
    std::size_t first = filling_.size() * kChunkVertices;
    if (first >= vertices.size()) {  // the list shrank under a running upload: start again
      markDirty(vertices.size());
      first = 0;
    }
    const std::size_t n = std::min(kChunkVertices, vertices.size() - first);
    const std::size_t bytes = n * sizeof(video::S3DVertex);
    const bool needsStorage = spare_.empty();
    if (copied > 0 && (copied + bytes > kCopyBytesPerFrame || (needsStorage && fresh + kChunkBytes > kFreshBytesPerFrame)))
      return;  // the rest next frame
    Chunk c;
    if (needsStorage) {
      glGenBuffers(1, &c.buffer);
      if (!c.buffer) {  // no buffers to be had: draw from client memory from now on
        gpuUsable_ = false;
        return;
      }
      glBindBuffer(GL_ARRAY_BUFFER, c.buffer);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(kChunkBytes), nullptr, GL_STATIC_DRAW);
      c.capacityBytes = kChunkBytes;
      fresh += kChunkBytes;
    } else {
      c = spare_.back();
      spare_.pop_back();
      glBindBuffer(GL_ARRAY_BUFFER, c.buffer);
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), vertices.data() + first);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    copied += bytes;
    c.count = static_cast<std::uint32_t>(n);
    filling_.push_back(c);
    if (first + n < vertices.size()) continue;
    spare_.insert(spare_.end(), drawn_.begin(), drawn_.end());
    drawn_.swap(filling_);
    filling_.clear();
    dirty_ = false;
    ++uploads_;
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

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
  if (vbo_[0] || vbo_[1]) glDeleteBuffers(2, vbo_);
  vbo_[0] = vbo_[1] = 0;
}

bool PointCloudBuffer::ensureGpu(video::IVideoDriver* driver) {
  if (!gpuChecked_) {
    gpuChecked_ = true;
    // Vertex colours are stored B, G, R, A in memory: BGRA colour arrays
    // let the GPU read them without conversion.
    gpuUsable_ = driver->getDriverType() == video::EDT_OPENGL && glVersionAtLeast(1, 5) &&
                 (glVersionAtLeast(3, 2) || hasExtension("GL_ARB_vertex_array_bgra") ||
                  hasExtension("GL_EXT_vertex_array_bgra"));
    if (gpuUsable_) {
      glGenBuffers(2, vbo_);
      gpuUsable_ = vbo_[0] != 0 && vbo_[1] != 0;
    }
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
  if (dirty_) uploadSlice(vertices);
  if (drawnCount_ == 0) return;
  // The engine applies a material's render states (blending, point size,
  // lighting, depth) when it draws; one fully transparent point does that.
  driver->setMaterial(material);
  video::S3DVertex primer(vertices[0].Pos, vertices[0].Normal, video::SColor(0, 0, 0, 0), vertices[0].TCoords);
  const std::uint32_t primerIndex = 0;
  driver->drawVertexPrimitiveList(&primer, 1, &primerIndex, 1, video::EVT_STANDARD, scene::EPT_POINTS,
                                  video::EIT_32BIT);

  glBindBuffer(GL_ARRAY_BUFFER, vbo_[0]);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(3, GL_FLOAT, sizeof(video::S3DVertex),
                  reinterpret_cast<const void*>(offsetof(video::S3DVertex, Pos)));
  glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, sizeof(video::S3DVertex),
                 reinterpret_cast<const void*>(offsetof(video::S3DVertex, Color)));
  // In order, without an index buffer: the indices are 0..n-1, and an
  // indexed draw costs a software renderer a vertex-cache lookup per point.
  glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(drawnCount_));
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void PointCloudBuffer::uploadSlice(const std::vector<video::S3DVertex>& vertices) {
  const std::size_t total = vertices.size() * sizeof(video::S3DVertex);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_[1]);
  if (uploadedBytes_ == 0)  // storage of the full size, filled below
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(total), nullptr, GL_STATIC_DRAW);
  const std::size_t n = std::min(kSliceBytes, total - uploadedBytes_);
  glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(uploadedBytes_), static_cast<GLsizeiptr>(n),
                  reinterpret_cast<const char*>(vertices.data()) + uploadedBytes_);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  uploadedBytes_ += n;
  if (uploadedBytes_ < total) return;
  std::swap(vbo_[0], vbo_[1]);
  drawnCount_ = static_cast<std::uint32_t>(vertices.size());
  dirty_ = false;
  ++uploads_;
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

#pragma once
// One GPU vertex buffer of standard engine vertices drawn as points with
// 32-bit indices. Uploaded once per rebuild (static usage), drawn every frame
// without copying. Falls back to the engine's client-side drawing where the
// driver is not OpenGL or lacks BGRA vertex colours.

#include <cstdint>
#include <vector>

#include "gui/irr/Irrlicht.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

class PointCloudBuffer {
 public:
  PointCloudBuffer() = default;
  ~PointCloudBuffer();  // needs the OpenGL context that made the buffers
  PointCloudBuffer(const PointCloudBuffer&) = delete;
  PointCloudBuffer& operator=(const PointCloudBuffer&) = delete;

  // The next draw uploads these lists (which must outlive the draw).
  void markDirty() { dirty_ = true; }
  // material must already be set on the driver.
  void draw(irr::video::IVideoDriver* driver, const irr::video::SMaterial& material,
            const std::vector<irr::video::S3DVertex>& vertices, const std::vector<std::uint32_t>& indices);

  bool usesGpuBuffer() const { return vbo_ != 0; }
  std::uint64_t uploads() const { return uploads_; }

 private:
  bool ensureGpu(irr::video::IVideoDriver* driver);
  void release();

  bool dirty_ = true;
  bool gpuChecked_ = false;
  bool gpuUsable_ = false;
  unsigned vbo_ = 0;
  unsigned ibo_ = 0;
  std::uint32_t uploadedCount_ = 0;
  std::uint64_t uploads_ = 0;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

#pragma once
// GPU vertex buffers of standard engine vertices drawn as points (the index
// list is always 0..n-1, so the GPU draws the vertices in order). A new list
// is uploaded into a second buffer in slices of at most kSliceBytes, one
// slice per frame, while the first keeps being drawn; the two swap once the
// upload is complete, so a frame never waits for a whole large upload and
// never shows a half-written list. Falls back to the engine's client-side
// drawing where the driver is not OpenGL or lacks BGRA vertex colours.

#include <cstddef>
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

  static constexpr std::size_t kSliceBytes = 6u << 20;

  // The next draws upload the lists they are given, `count` vertices (which
  // must stay unchanged until the upload is complete or markDirty is called
  // again); until then the previous upload is drawn. An empty list needs no
  // upload: nothing is drawn.
  void markDirty(std::size_t count) {
    dirty_ = count != 0;
    uploadedBytes_ = 0;
    if (count == 0) drawnCount_ = 0;
  }
  // material must already be set on the driver.
  void draw(irr::video::IVideoDriver* driver, const irr::video::SMaterial& material,
            const std::vector<irr::video::S3DVertex>& vertices, const std::vector<std::uint32_t>& indices);

  bool usesGpuBuffer() const { return vbo_[0] != 0; }
  // Completed uploads, and whether one is under way.
  std::uint64_t uploads() const { return uploads_; }
  bool uploading() const { return dirty_; }

 private:
  bool ensureGpu(irr::video::IVideoDriver* driver);
  void release();

  // Uploads the next slice into the back buffer; swaps when all is there.
  void uploadSlice(const std::vector<irr::video::S3DVertex>& vertices);

  bool dirty_ = true;
  bool gpuChecked_ = false;
  bool gpuUsable_ = false;
  unsigned vbo_[2] = {0, 0};  // drawn, being filled
  std::uint32_t drawnCount_ = 0;
  std::size_t uploadedBytes_ = 0;  // of the list being uploaded
  std::uint64_t uploads_ = 0;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

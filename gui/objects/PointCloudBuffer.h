#pragma once
// GPU vertex buffers of standard engine vertices drawn as points (the index
// list is always 0..n-1, so the GPU draws the vertices in order). The list
// lives in chunks of kChunkBytes, one GPU buffer each. A new list is
// uploaded into spare chunks, at most kCopyBytesPerFrame of it per frame,
// while the current chunks keep being drawn; they swap once the upload is
// complete, so a frame never waits for a whole large upload and never shows
// a half-written list. Chunk storage is kept from one upload to the next,
// and new storage made within a frame's budget (GpuChunkUpload.h). A list
// that extends the drawn one (the same vertices first, new ones behind)
// uploads only its new vertices, appended to the drawn chunks. Where the
// driver has framebuffer objects the points are drawn through a
// PointCloudLayer, which redraws only the appended points while the view
// stays the same. Falls back to the engine's client-side drawing where the
// driver is not OpenGL or lacks BGRA vertex colours.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "gui/irr/Irrlicht.h"
#include "gui/objects/GpuChunkUpload.h"
#include "gui/objects/PointCloudLayer.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

class PointCloudBuffer {
 public:
  PointCloudBuffer() = default;
  ~PointCloudBuffer();  // needs the OpenGL context that made the buffers
  PointCloudBuffer(const PointCloudBuffer&) = delete;
  PointCloudBuffer& operator=(const PointCloudBuffer&) = delete;

  static constexpr std::size_t kChunkBytes = gpu_chunks::kChunkBytes;
  static constexpr std::size_t kChunkVertices = kChunkBytes / sizeof(irr::video::S3DVertex);
  static constexpr std::size_t kCopyBytesPerFrame = gpu_chunks::kCopyBytesPerFrame;

  // The next draws upload the lists they are given, `count` vertices (which
  // must stay unchanged until the upload is complete or markDirty is called
  // again); until then the previous upload is drawn. An empty list needs no
  // upload: nothing is drawn. `kept`: how many leading vertices the new list
  // shares with the list given before (0 when unknown).
  void markDirty(std::size_t count, std::size_t kept = 0);
  // material must already be set on the driver.
  void draw(irr::video::IVideoDriver* driver, const irr::video::SMaterial& material,
            const std::vector<irr::video::S3DVertex>& vertices, const std::vector<std::uint32_t>& indices);

  // Draws one invisible point at `at` the way the cloud is drawn (GPU
  // buffer, layer, composition into the frame), so that a renderer that
  // builds its pipelines on first use does so now, not on the frame that
  // shows the map's first points.
  void warmUp(irr::video::IVideoDriver* driver, const irr::video::SMaterial& material, const irr::core::vector3df& at);

  // Draws drawn vertices [from, to) from the GPU buffers with the arrays
  // bound as draw sets them up (for the layer): every one, or with a stride
  // above one every stride-th (from, from + stride, ...).
  void drawRange(std::size_t from, std::size_t to, std::size_t stride = 1) const;

  bool usesGpuBuffer() const { return gpuUsable_; }
  // Changes whenever the drawn list is replaced by one that does not extend
  // it: drawn vertices [0, n) keep their content while it stays the same.
  std::uint64_t layoutGeneration() const { return generation_; }
  PointCloudLayer& layer() { return layer_; }
  const PointCloudLayer& layer() const { return layer_; }
  // Completed uploads, and whether one is under way.
  std::uint64_t uploads() const { return uploads_; }
  bool uploading() const { return dirty_; }

  struct Chunk {
    unsigned buffer = 0;
    std::size_t capacityBytes = 0;
    std::uint32_t count = 0;  // vertices in it
  };
  // The chunks drawn now, in list order, and their vertex count (for tests).
  const std::vector<Chunk>& drawnChunks() const { return drawn_; }
  std::size_t drawnCount() const;

 private:
  bool ensureGpu(irr::video::IVideoDriver* driver);
  // Sets the material's states and the vertex arrays up for drawing points
  // from the GPU buffers, runs `drawing`, and takes the arrays down again.
  static void withPointStates(irr::video::IVideoDriver* driver, const irr::video::SMaterial& material,
                              const irr::video::S3DVertex& at, const std::function<void()>& drawing);
  void release();
  // Uploads this frame's share of the list; swaps when all of it is there.
  void uploadSome(const std::vector<irr::video::S3DVertex>& vertices);

  bool dirty_ = true;
  // Leading vertices of the newest list equal to the drawn ones: when it
  // covers the whole drawn list, the upload appends to it.
  std::size_t sharedWithDrawn_ = 0;
  bool appending_ = false;
  std::size_t tailAdded_ = 0;  // vertices written behind the last drawn chunk's count
  std::uint64_t generation_ = 0;
  PointCloudLayer layer_;
  bool gpuChecked_ = false;
  bool gpuUsable_ = false;
  std::vector<Chunk> drawn_;
  std::vector<Chunk> filling_;
  std::vector<Chunk> spare_;
  std::uint64_t uploads_ = 0;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

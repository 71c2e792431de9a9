#pragma once
// A list of standard engine vertices kept in GPU vertex buffers, so that
// frames which show the same list only issue draw calls. The list lives in
// chunks of kChunkBytes, one GPU buffer each, every chunk but the last full
// with an even number of vertices (a line segment never straddles two). A new
// list goes up into spare chunks, at most kCopyBytesPerFrame of it per frame,
// while the current chunks stay drawn; they swap once every byte is there, so
// a frame never shows a half-written list. Chunk storage is kept from one
// upload to the next, and new storage made within a frame's budget
// (GpuChunkUpload.h).
// Drawing from it needs an OpenGL driver that takes BGRA colour arrays
// (glVertexBuffersUsable); callers draw through the engine from client memory
// where it is not usable.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gui/irr/Irrlicht.h"
#include "gui/objects/GpuChunkUpload.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

class VertexListBuffer {
 public:
  VertexListBuffer() = default;
  ~VertexListBuffer();  // needs the OpenGL context that made the buffers
  VertexListBuffer(const VertexListBuffer&) = delete;
  VertexListBuffer& operator=(const VertexListBuffer&) = delete;

  static constexpr std::size_t kChunkBytes = gpu_chunks::kChunkBytes;
  static constexpr std::size_t kChunkVertices = kChunkBytes / sizeof(irr::video::S3DVertex) / 2 * 2;
  static constexpr std::size_t kCopyBytesPerFrame = gpu_chunks::kCopyBytesPerFrame;

  // Whether draws can come from the GPU buffer (the driver is checked on the
  // first call; a driver that refuses a buffer turns it off for good).
  bool usable(irr::video::IVideoDriver* driver);
  // Off: usable() says no, so that the caller draws from client memory (to
  // compare the two pictures).
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // The next upload calls take a new list; until all of it is up, the
  // previous one stays drawn.
  void markDirty();
  // Copies this frame's share of `vertices` (the same list on every call
  // until it is all up, or markDirty again). True on the call that completes
  // it: from then on the GPU buffer holds `vertices`. Needs usable().
  bool upload(const std::vector<irr::video::S3DVertex>& vertices);
  // An upload under way: only where draws come from the GPU buffer (a
  // driver without one never finishes an upload it never starts).
  bool uploading() const { return dirty_ && checked_ && gpuUsable_ && enabled_; }

  // The engine applies a material's render states (line width, blending,
  // depth) only when it draws: after setMaterial, this draws one fully
  // transparent, zero-length segment through it, which leaves no pixel.
  static void applyMaterialStates(irr::video::IVideoDriver* driver);
  // Line segments from drawn vertices [first, first + count) (both even),
  // with the states applied as above.
  void drawLines(std::size_t first, std::size_t count) const;

  // The drawn chunks' buffers in list order (chunk i holds vertices from
  // i * kChunkVertices), the drawn vertex count, and the completed uploads
  // (for tests).
  const std::vector<unsigned>& drawnChunks() const { return drawn_; }
  std::size_t drawnCount() const { return drawnCount_; }
  std::uint64_t uploads() const { return uploads_; }

 private:
  void release();

  bool checked_ = false;
  bool gpuUsable_ = false;
  bool enabled_ = true;
  bool dirty_ = true;
  std::vector<unsigned> drawn_;
  std::size_t drawnCount_ = 0;
  std::vector<unsigned> filling_;  // the chunks of the list being uploaded, written in full
  std::vector<unsigned> spare_;
  std::uint64_t uploads_ = 0;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

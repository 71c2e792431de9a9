#pragma once
// A list of standard engine vertices kept in one GPU vertex buffer, so that
// frames which show the same list only issue draw calls. A new list goes up
// into a second buffer, at most kCopyBytesPerFrame of it per frame, while the
// current one stays drawn; the two swap once every byte is there, so a frame
// never shows a half-written list. Each buffer's storage is kept (with room
// to grow) from one upload to the next. Drawing from it needs an OpenGL
// driver that takes BGRA colour arrays (glVertexBuffersUsable); callers draw
// through the engine from client memory where it is not usable.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gui/irr/Irrlicht.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

class VertexListBuffer {
 public:
  VertexListBuffer() = default;
  ~VertexListBuffer();  // needs the OpenGL context that made the buffers
  VertexListBuffer(const VertexListBuffer&) = delete;
  VertexListBuffer& operator=(const VertexListBuffer&) = delete;

  static constexpr std::size_t kCopyBytesPerFrame = 12u << 20;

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
  // Line segments from drawn vertices [first, first + count), with the
  // states applied as above.
  void drawLines(std::size_t first, std::size_t count) const;

  // The drawn buffer (0 before the first upload), its vertex count, and the
  // completed uploads (for tests).
  unsigned drawnBuffer() const { return drawn_.buffer; }
  std::size_t drawnCount() const { return drawn_.count; }
  std::uint64_t uploads() const { return uploads_; }

 private:
  struct Storage {
    unsigned buffer = 0;
    std::size_t capacityBytes = 0;
    std::size_t count = 0;  // vertices in it
  };
  void release();

  bool checked_ = false;
  bool gpuUsable_ = false;
  bool enabled_ = true;
  bool dirty_ = true;
  std::size_t copiedBytes_ = 0;  // of the list being uploaded
  Storage drawn_;
  Storage filling_;
  std::uint64_t uploads_ = 0;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

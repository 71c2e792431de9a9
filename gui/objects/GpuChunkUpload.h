#pragma once
// What the chunked GPU vertex buffers (map points, key frames) share: the
// chunk size, how much of an upload one frame may do, and the making of a
// chunk's storage. Copying into kept storage is cheap; new storage costs a
// software driver about as much as drawing (its pages are faulted in, dear in
// a virtual machine), so each buffer makes at most one new chunk per frame.

#include <cstddef>

namespace norg::robot_platforms::tarnwell::gui::obj {

namespace gpu_chunks {
constexpr std::size_t kChunkBytes = 1u << 20;
constexpr std::size_t kCopyBytesPerFrame = 12u << 20;
constexpr std::size_t kFreshBytesPerFrame = 1u << 20;
}  // namespace gpu_chunks

// One frame's share of an upload. The first chunk of a frame always goes,
// so that an upload never stalls; later ones while the frame's copy and new
// storage stay within their limits.
class ChunkUploadBudget {
 public:
  bool allows(std::size_t bytes, bool needsStorage) const {
    return copied_ == 0 || (copied_ + bytes <= gpu_chunks::kCopyBytesPerFrame &&
                            (!needsStorage || fresh_ + gpu_chunks::kChunkBytes <= gpu_chunks::kFreshBytesPerFrame));
  }
  void copied(std::size_t bytes) { copied_ += bytes; }
  void madeStorage() { fresh_ += gpu_chunks::kChunkBytes; }

 private:
  std::size_t copied_ = 0, fresh_ = 0;
};

// A new GPU buffer with a chunk's storage, left bound to GL_ARRAY_BUFFER; 0
// (nothing bound) when the driver has no buffer to give.
unsigned makeChunkBuffer();

}  // namespace norg::robot_platforms::tarnwell::gui::obj

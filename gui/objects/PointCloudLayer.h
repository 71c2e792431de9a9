#pragma once
// The point cloud drawn through an offscreen colour layer that is kept from
// frame to frame. The points are blended into the layer (cleared to
// transparent; colour and coverage accumulate as premultiplied colour) and
// the layer is laid over the frame with one textured quad. While the view
// (viewport, projection, model-view, point size) and the cloud's drawn list
// stay the same, a frame draws only the points appended since the last one
// into the layer: a still view of a growing map no longer costs a draw of
// the whole cloud per frame. The layer holds a copy of the frame's depth as
// it was when the layer was redrawn, so points behind solid objects stay
// hidden as in a direct draw; the caller names the state of whatever wrote
// that depth with a stamp. Any other change (view, layout, stamp) redraws
// the layer in full. Whether a frame is drawn from the kept layer or in
// full, the pixels are the same. Needs framebuffer objects; draw() answers
// false where the context has none (or the depth cannot be copied), and the
// caller draws the points directly.

#include <cstddef>
#include <cstdint>

namespace norg::robot_platforms::tarnwell::gui::obj {

class PointCloudBuffer;

class PointCloudLayer {
 public:
  PointCloudLayer() = default;
  ~PointCloudLayer();  // needs the OpenGL context that made the layer
  PointCloudLayer(const PointCloudLayer&) = delete;
  PointCloudLayer& operator=(const PointCloudLayer&) = delete;

  // Draws the buffer's drawn points into the current framebuffer through the
  // layer, with the point material's states and the buffer's vertex arrays
  // already set up. False when the layer is off or not available.
  bool draw(const PointCloudBuffer& buffer);

  // Off: draw() answers false (the points are drawn directly).
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  // The next draw redraws every point.
  void invalidate() { valid_ = false; }
  // Names the frame's depth under the points (the solid objects drawn
  // before them): a different stamp redraws the layer in full.
  void setDepthStamp(std::uint64_t stamp) { depthStamp_ = stamp; }

  // How the draws went, for tests and benchmarks.
  struct Counts {
    std::uint64_t full = 0;      // the layer redrawn from empty
    std::uint64_t appended = 0;  // only new points drawn into it
    std::uint64_t reused = 0;    // laid over the frame unchanged
  };
  const Counts& counts() const { return counts_; }

 private:
  struct View {
    int viewport[4] = {};
    float projection[16] = {};
    float modelView[16] = {};
    float pointSize = 0;
    std::uint64_t depthStamp = 0;
    bool operator==(const View&) const = default;
  };
  bool available();
  bool ensureTarget(int width, int height);
  void release();
  void compose() const;

  bool enabled_ = true;
  bool checked_ = false;
  bool usable_ = false;
  bool valid_ = false;
  unsigned framebuffer_ = 0;
  unsigned texture_ = 0;
  unsigned depth_ = 0;  // renderbuffer in the frame's depth format
  std::uint64_t depthStamp_ = 0;
  int width_ = 0, height_ = 0;
  View view_;
  std::uint64_t generation_ = 0;
  std::size_t drawnInLayer_ = 0;
  Counts counts_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

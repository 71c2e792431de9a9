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
// full, the pixels are the same.
//
// Where drawing the whole cloud costs the calling thread more than a frame's
// budget (a software renderer transforms every point on it), a redraw draws
// an even share of the points (every k-th) so that a moving view stays
// smooth; once the view rests, the whole cloud is drawn into a second layer,
// a budget's worth of points per frame, and shown when complete: the
// picture then equals a full redraw. The cost per point is measured on the
// draws themselves, so with a GPU that takes a million points at no cost to
// the thread, every redraw is a full one.
//
// Needs framebuffer objects; draw() answers false where the context has
// none (or the depth cannot be copied), and the caller draws the points
// directly.

#include <array>
#include <cstddef>
#include <cstdint>

namespace norg::robot_platforms::tarnwell::gui::obj {

class PointCloudBuffer;

class PointCloudLayer {
 public:
  // The calling thread's time one frame may spend drawing points.
  static constexpr double kFrameBudgetMs = 4.0;

  PointCloudLayer() = default;
  ~PointCloudLayer();  // needs the OpenGL context that made the layer
  PointCloudLayer(const PointCloudLayer&) = delete;
  PointCloudLayer& operator=(const PointCloudLayer&) = delete;

  // Draws the buffer's drawn points into the current framebuffer through the
  // layer, with the point material's states and the buffer's vertex arrays
  // already set up. False when the layer is off or not available.
  bool draw(const PointCloudBuffer& buffer);

  // Makes both offscreen targets at the viewport's size and draws the
  // probe's points through each once, as draw() would: a renderer that
  // builds its pipelines and storage on first use does it now. The layer
  // holds nothing afterwards.
  void warmUp(const PointCloudBuffer& probe);

  // Off: draw() answers false (the points are drawn directly).
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  // The next draw redraws every point.
  void invalidate() { front_.valid = false; }
  // Names the frame's depth under the points (the solid objects drawn
  // before them): a different stamp redraws the layer in full.
  void setDepthStamp(std::uint64_t stamp) { depthStamp_ = stamp; }
  // Points one frame may draw; 0 (the default) derives it from the measured
  // cost per point and kFrameBudgetMs.
  void setPointBudget(std::size_t points) { fixedBudget_ = points; }
  std::size_t pointBudget() const;
  // Whether the shown layer holds only a share of the points (a refinement
  // is under way or starts when the view rests).
  bool coarse() const { return front_.valid && front_.coarse; }

  // How the draws went, for tests and benchmarks.
  struct Counts {
    std::uint64_t full = 0;      // the layer redrawn from empty
    std::uint64_t coarse = 0;    // redrawn from empty with a share of the points
    std::uint64_t appended = 0;  // only new points drawn into it
    std::uint64_t reused = 0;    // laid over the frame unchanged
    std::uint64_t refining = 0;  // frames that drew a part of a refinement
    std::uint64_t refined = 0;   // refinements completed and shown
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
  // An offscreen colour texture with a depth buffer, and what it holds.
  struct Target {
    unsigned framebuffer = 0;
    unsigned texture = 0;
    unsigned depth = 0;  // renderbuffer in the frame's depth format
    int width = 0, height = 0;
    bool valid = false;
    bool coarse = false;      // holds every k-th point of [0, coarseEnd)
    std::size_t drawn = 0;    // points [0, drawn) are in it (sparsely below coarseEnd)
  };
  bool available();
  bool ensureTarget(Target& t, int width, int height);
  static void releaseTarget(Target& t);
  void release();
  // Binds the target, clears it and copies the frame's depth into it
  // (false when the depth cannot be copied: the layer is off from then on).
  bool beginRedraw(const Target& t, const View& view, int previousFramebuffer);
  // Draws [from, to) of the buffer, every stride-th point, into the bound
  // target, and measures what it cost.
  void drawPoints(const PointCloudBuffer& buffer, std::size_t from, std::size_t to, std::size_t stride);
  void compose(const Target& t) const;

  bool enabled_ = true;
  bool checked_ = false;
  bool usable_ = false;
  Target front_;  // shown
  Target back_;   // a refinement being drawn
  std::uint64_t depthStamp_ = 0;
  View view_;
  std::uint64_t generation_ = 0;
  std::size_t fixedBudget_ = 0;
  // The last few measured costs (ns of the calling thread per point drawn).
  std::array<double, 8> costs_{};
  std::size_t costCount_ = 0;
  Counts counts_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

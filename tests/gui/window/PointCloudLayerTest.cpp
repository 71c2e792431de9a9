// The point cloud drawn through its kept layer in a real OpenGL window: a
// frame that draws only the appended points, or nothing new, gives the same
// pixels as one that redraws the layer in full; a changed view, layout or
// depth stamp redraws in full; and the layered picture matches the direct
// draw (points behind a solid object hidden) but for rounding. A cloud above
// the frame's drawing budget is drawn as every k-th point while the view
// moves and refined to the whole cloud once it rests; a warm-up of the draw
// path leaves the frame and the layer as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <GL/gl.h>

#include "gui/irr/Irrlicht.h"
#include "gui/objects/PointCloudBuffer.h"
#include "tests/gui/window/GlWindowTest.h"

using norg::robot_platforms::tarnwell::gui::obj::PointCloudBuffer;
using norg::robot_platforms::tarnwell::gui::obj::PointCloudLayer;
using namespace irr;

namespace {

constexpr int kSize = 160;

// Points in a 2 m cube around the origin, random colours at the map points'
// alpha, dense enough that most pixels hold several.
std::vector<video::S3DVertex> cloud(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-1.0f, 1.0f);
  std::vector<video::S3DVertex> v(n);
  for (auto& p : v)
    p = video::S3DVertex(core::vector3df(pos(rng), pos(rng), pos(rng)), core::vector3df(0, 1, 0),
                         video::SColor(0xC0000000u | (rng() & 0xFFFFFFu)), core::vector2df(0, 0));
  return v;
}

std::vector<std::uint32_t> inOrder(std::size_t n) {
  std::vector<std::uint32_t> idx(n);
  for (std::size_t i = 0; i < n; ++i) idx[i] = static_cast<std::uint32_t>(i);
  return idx;
}

class PointCloudLayerWindow : public varnel::test::GlWindowTest {
 protected:
  void SetUp() override {
    openGlWindow(kSize, kSize);
    if (!windowOpen()) return;
    material_.PointCloud = true;
    material_.Lighting = false;
    material_.Thickness = 3.0f;
    material_.MaterialType = video::EMT_TRANSPARENT_VERTEX_ALPHA;
    look(core::vector3df(2.5f, 1.5f, -3.0f));
    wholeCloudEachFrame();
  }
  // These tests choose the drawing budget; the measured one depends on the
  // machine's load.
  void wholeCloudEachFrame() { buffer_->layer().setPointBudget(std::numeric_limits<std::size_t>::max()); }
  void TearDown() override {
    buffer_.reset();  // its GL objects go while the context lives
    GlWindowTest::TearDown();
  }
  void look(const core::vector3df& eye) {
    view_.buildCameraLookAtMatrixLH(eye, core::vector3df(0, 0, 0), core::vector3df(0, 1, 0));
  }
  // One frame: a background of two colours and a solid triangle across the
  // middle of the cloud (hiding the points below it), then the cloud; the
  // back buffer's pixels (RGBA rows).
  std::vector<std::uint8_t> frame(const std::vector<video::S3DVertex>& v) {
    driver_->beginScene(true, true, video::SColor(0xFF203040));
    driver_->draw2DRectangle(video::SColor(0xFFE0E0E0), core::rect<s32>(0, 0, kSize / 2, kSize));
    core::matrix4 projection;
    projection.buildProjectionMatrixPerspectiveFovLH(0.9f, 1.0f, 0.1f, 100.0f);
    driver_->setTransform(video::ETS_PROJECTION, projection);
    driver_->setTransform(video::ETS_VIEW, view_);
    driver_->setTransform(video::ETS_WORLD, core::IdentityMatrix);
    video::SMaterial solid;
    solid.Lighting = false;
    solid.BackfaceCulling = false;
    driver_->setMaterial(solid);
    driver_->draw3DTriangle(core::triangle3df(core::vector3df(-1.5f, triangleY_, -1.5f),
                                              core::vector3df(1.5f, triangleY_, -1.5f),
                                              core::vector3df(0, triangleY_, 1.5f)),
                            video::SColor(0xFF30A050));
    const auto idx = inOrder(v.size());
    if (warmUpFirst_) buffer_->warmUp(driver_, material_, core::vector3df(0, 0, 0));
    buffer_->draw(driver_, material_, v, idx);
    std::vector<std::uint8_t> pixels(kSize * kSize * 4);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    driver_->endScene();
    return pixels;
  }
  // Frames until the buffer has `v` drawn; the last frame's pixels.
  std::vector<std::uint8_t> frameUploaded(const std::vector<video::S3DVertex>& v) {
    auto pixels = frame(v);
    for (int i = 0; i < 100 && buffer_->uploading(); ++i) pixels = frame(v);
    EXPECT_FALSE(buffer_->uploading());
    return pixels;
  }
  const PointCloudLayer::Counts& counts() const { return buffer_->layer().counts(); }
  // The picture of `v` drawn in full by a buffer of its own, in this view.
  std::vector<std::uint8_t> drawnInFull(const std::vector<video::S3DVertex>& v) {
    auto kept = std::exchange(buffer_, std::make_unique<PointCloudBuffer>());
    wholeCloudEachFrame();
    buffer_->markDirty(v.size());
    auto pixels = frameUploaded(v);
    buffer_ = std::move(kept);
    return pixels;
  }

  video::SMaterial material_;
  core::matrix4 view_;
  float triangleY_ = 0;
  bool warmUpFirst_ = false;
  std::unique_ptr<PointCloudBuffer> buffer_ = std::make_unique<PointCloudBuffer>();
};

std::size_t differingBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

}  // namespace

TEST_F(PointCloudLayerWindow, KeptLayerGivesTheSamePixelsAsAFullRedraw) {
  // Three quarters of the cloud first, then the rest appended to it.
  const auto all = cloud(40000);
  const std::vector<video::S3DVertex> first(all.begin(), all.begin() + 30000);
  buffer_->markDirty(first.size());
  frameUploaded(first);
  ASSERT_TRUE(buffer_->usesGpuBuffer()) << "no GPU buffers on this driver";
  if (counts().full == 0) GTEST_SKIP() << "no framebuffer objects: the points are drawn directly";
  const std::uint64_t generation = buffer_->layoutGeneration();
  const std::size_t fullBefore = counts().full;

  buffer_->markDirty(all.size(), first.size());
  const auto appended = frameUploaded(all);
  EXPECT_EQ(buffer_->layoutGeneration(), generation);
  EXPECT_EQ(counts().full, fullBefore) << "an appended list redraws only its new points";
  EXPECT_GE(counts().appended, 1u);
  const auto reused = frame(all);
  EXPECT_GE(counts().reused, 1u);
  EXPECT_EQ(differingBytes(reused, appended), 0u);

  buffer_->layer().invalidate();
  const auto full = frame(all);
  EXPECT_EQ(counts().full, fullBefore + 1);
  EXPECT_EQ(differingBytes(full, appended), 0u) << "kept layer and full redraw differ";

  // Drawn directly, the cloud blends onto the frame point by point; the
  // layer blends the points among themselves first: the two differ by
  // rounding only (each blend rounds to 8 bits, here up to 6 levels where
  // many points overlap).
  buffer_->layer().setEnabled(false);
  const auto direct = frame(all);
  int worst = 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < direct.size(); ++i) {
    const int d = std::abs(int(direct[i]) - int(full[i]));
    worst = std::max(worst, d);
    changed += d > 0 ? 1 : 0;
  }
  std::printf("layered vs direct: %zu of %zu bytes differ, by at most %d\n", changed, direct.size(), worst);
  EXPECT_LE(worst, 8);
  EXPECT_LT(changed, direct.size() / 10);
  buffer_->layer().setEnabled(true);
}

TEST_F(PointCloudLayerWindow, AChangedViewOrARelaidListRedrawsTheLayerInFull) {
  const auto all = cloud(20000);
  buffer_->markDirty(all.size());
  const auto before = frameUploaded(all);
  if (counts().full == 0) GTEST_SKIP() << "no framebuffer objects: the points are drawn directly";

  // Another view: a full redraw, and its pixels are the new view's.
  const std::uint64_t full = counts().full;
  look(core::vector3df(-2.0f, 2.5f, -2.5f));
  const auto moved = frame(all);
  EXPECT_EQ(counts().full, full + 1);
  EXPECT_GT(differingBytes(moved, before), 1000u);
  buffer_->layer().invalidate();
  EXPECT_EQ(differingBytes(frame(all), moved), 0u);

  // A list that does not extend the drawn one (its first point moved): a new
  // layout, drawn in full once uploaded.
  auto relaid = all;
  relaid[0].Pos.X += 0.5f;
  const std::uint64_t generation = buffer_->layoutGeneration();
  buffer_->markDirty(relaid.size(), 0);
  const std::uint64_t fullBefore = counts().full;
  const auto shown = frameUploaded(relaid);
  EXPECT_NE(buffer_->layoutGeneration(), generation);
  EXPECT_EQ(counts().full, fullBefore + 1);
  buffer_->layer().invalidate();
  EXPECT_EQ(differingBytes(frame(relaid), shown), 0u);

  // The solid triangle moved: the points it hides are others. The same
  // stamp keeps the layer (and the old hiding); a new one redraws it.
  triangleY_ = 0.5f;
  buffer_->layer().invalidate();
  const auto lower = frame(relaid);
  buffer_->layer().setDepthStamp(1);
  const std::uint64_t fullStamp = counts().full;
  EXPECT_EQ(differingBytes(frame(relaid), lower), 0u);
  EXPECT_EQ(counts().full, fullStamp + 1);
  buffer_->layer().setEnabled(false);
  const auto direct = frame(relaid);
  buffer_->layer().setEnabled(true);
  int worst = 0;
  for (std::size_t i = 0; i < direct.size(); ++i) worst = std::max(worst, std::abs(int(direct[i]) - int(lower[i])));
  EXPECT_LE(worst, 8);

  // Point size is part of the view.
  material_.Thickness = 5.0f;
  const std::uint64_t fullThin = counts().full;
  EXPECT_GT(differingBytes(frame(relaid), shown), 1000u);
  EXPECT_EQ(counts().full, fullThin + 1);
}

TEST_F(PointCloudLayerWindow, AMovingViewDrawsEveryKthPointAndARestingViewRefinesToTheWholeCloud) {
  // Three GPU chunks, so that the share's phase runs across chunk borders.
  const std::size_t n = PointCloudBuffer::kChunkVertices * 5 / 2;
  const auto all = cloud(n);
  buffer_->markDirty(all.size());
  const auto wholeA = frameUploaded(all);
  if (counts().full == 0) GTEST_SKIP() << "no framebuffer objects: the points are drawn directly";

  // What another view shows with the whole cloud and with every 4th point.
  look(core::vector3df(-2.0f, 2.5f, -2.5f));
  const auto wholeB = drawnInFull(all);
  std::vector<video::S3DVertex> share;
  for (std::size_t i = 0; i < n; i += 4) share.push_back(all[i]);
  const auto shareB = drawnInFull(share);
  ASSERT_GT(differingBytes(wholeB, shareB), 1000u);

  // The view moves to it with a budget of a quarter of the cloud.
  const std::size_t budget = (n + 3) / 4;
  buffer_->layer().setPointBudget(budget);
  const PointCloudLayer::Counts before = counts();
  EXPECT_EQ(differingBytes(frame(all), shareB), 0u) << "the moving view shows every 4th point";
  EXPECT_EQ(counts().coarse, before.coarse + 1);
  EXPECT_TRUE(buffer_->layer().coarse());

  // Resting: a budget's worth per frame goes into the second target, the
  // share stays shown until the whole cloud is there.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(differingBytes(frame(all), shareB), 0u) << "resting frame " << i;
  EXPECT_EQ(differingBytes(frame(all), wholeB), 0u) << "refined picture differs from the full draw";
  EXPECT_EQ(counts().refining, before.refining + 4);
  EXPECT_EQ(counts().refined, before.refined + 1);
  EXPECT_FALSE(buffer_->layer().coarse());
  EXPECT_EQ(differingBytes(frame(all), wholeB), 0u);

  // A move in the middle of a refinement drops it and starts again.
  look(core::vector3df(2.5f, 1.5f, -3.0f));
  frame(all);
  frame(all);
  look(core::vector3df(-2.0f, 2.5f, -2.5f));
  EXPECT_EQ(differingBytes(frame(all), shareB), 0u);
  const std::uint64_t refined = counts().refined;
  for (int i = 0; i < 10 && buffer_->layer().coarse(); ++i) frame(all);
  EXPECT_EQ(counts().refined, refined + 1);
  EXPECT_EQ(differingBytes(frame(all), wholeB), 0u);
  look(core::vector3df(2.5f, 1.5f, -3.0f));
  for (int i = 0; i < 10 && (i == 0 || buffer_->layer().coarse()); ++i) frame(all);
  EXPECT_EQ(differingBytes(frame(all), wholeA), 0u);

  // Within the budget a moved view is drawn whole at once.
  buffer_->layer().setPointBudget(n);
  look(core::vector3df(-2.0f, 2.5f, -2.5f));
  EXPECT_EQ(differingBytes(frame(all), wholeB), 0u);
  EXPECT_FALSE(buffer_->layer().coarse());
}

TEST_F(PointCloudLayerWindow, PointsAddedWhileRefiningAreInTheRefinedPicture) {
  const std::size_t n = PointCloudBuffer::kChunkVertices * 2;
  const auto all = cloud(n + 5000);
  const std::vector<video::S3DVertex> first(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
  buffer_->markDirty(first.size());
  frameUploaded(first);
  if (counts().full == 0) GTEST_SKIP() << "no framebuffer objects: the points are drawn directly";
  look(core::vector3df(-2.0f, 2.5f, -2.5f));
  const auto whole = drawnInFull(all);
  buffer_->layer().setPointBudget(n / 3);
  frame(first);
  ASSERT_TRUE(buffer_->layer().coarse());
  frame(first);  // refining
  buffer_->markDirty(all.size(), first.size());
  frameUploaded(all);
  for (int i = 0; i < 10 && buffer_->layer().coarse(); ++i) frame(all);
  EXPECT_FALSE(buffer_->layer().coarse());
  EXPECT_EQ(differingBytes(frame(all), whole), 0u);
}

TEST_F(PointCloudLayerWindow, AWarmUpLeavesTheFrameAndTheLayerAsTheyWere) {
  // Before any point: the warm-up's invisible point changes no pixel.
  const std::vector<video::S3DVertex> none;
  const auto empty = frame(none);
  warmUpFirst_ = true;
  EXPECT_EQ(differingBytes(frame(none), empty), 0u);
  ASSERT_TRUE(buffer_->usesGpuBuffer()) << "no GPU buffers on this driver";

  // With a cloud shown: the layer is drawn again from empty, same pixels.
  warmUpFirst_ = false;
  const auto all = cloud(20000);
  buffer_->markDirty(all.size());
  const auto shown = frameUploaded(all);
  if (counts().full == 0) GTEST_SKIP() << "no framebuffer objects: the points are drawn directly";
  const PointCloudLayer::Counts before = counts();
  warmUpFirst_ = true;
  EXPECT_EQ(differingBytes(frame(all), shown), 0u);
  EXPECT_EQ(counts().full, before.full + 1);
  EXPECT_EQ(counts().reused, before.reused);
}

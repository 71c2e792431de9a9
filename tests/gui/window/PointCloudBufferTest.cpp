// The point cloud's GPU buffers in a real OpenGL window: a large list goes up
// a chunk per frame while the previous one stays drawn, the two swap only
// once every byte is there, and a list replaced half-way is never shown
// half-written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "gui/irr/Irrlicht.h"
#include "gui/objects/PointCloudBuffer.h"
#include "tests/gui/window/GlWindowTest.h"

using norg::robot_platforms::tarnwell::gui::obj::PointCloudBuffer;
using namespace irr;

namespace {

std::vector<video::S3DVertex> cloud(std::size_t n, float seed) {
  std::vector<video::S3DVertex> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = video::S3DVertex(core::vector3df(seed + static_cast<float>(i), seed * 2, static_cast<float>(i % 97)),
                            core::vector3df(0, 1, 0), video::SColor(0xC0000000u | static_cast<u32>(i * 2654435761u)),
                            core::vector2df(0, 0));
  return v;
}

std::vector<std::uint32_t> inOrder(std::size_t n) {
  std::vector<std::uint32_t> idx(n);
  for (std::size_t i = 0; i < n; ++i) idx[i] = static_cast<std::uint32_t>(i);
  return idx;
}

class PointCloudBufferWindow : public varnel::test::GlWindowTest {
 protected:
  void SetUp() override {
    openGlWindow(64, 64);
    if (!windowOpen()) return;
    material_.PointCloud = true;
    material_.Lighting = false;
    material_.MaterialType = video::EMT_TRANSPARENT_VERTEX_ALPHA;
  }
  void TearDown() override {
    buffer_.reset();  // its GL buffers go while the context lives
    GlWindowTest::TearDown();
  }
  // One frame drawing `v`; true while an upload is still under way.
  bool frame(const std::vector<video::S3DVertex>& v, const std::vector<std::uint32_t>& idx) {
    driver_->beginScene(true, true, video::SColor(0xFF000000));
    buffer_->draw(driver_, material_, v, idx);
    driver_->endScene();
    return buffer_->uploading();
  }
  // The drawn GPU buffers' bytes, chunk after chunk, equal `v`'s.
  bool drawnEquals(const std::vector<video::S3DVertex>& v) {
    std::vector<video::S3DVertex> back;
    for (const auto& c : buffer_->drawnChunks()) {
      const std::size_t at = back.size();
      back.resize(at + c.count);
      glBindBuffer(GL_ARRAY_BUFFER, c.buffer);
      glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(c.count * sizeof(video::S3DVertex)),
                         back.data() + at);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return back.size() == v.size() && std::memcmp(back.data(), v.data(), v.size() * sizeof(video::S3DVertex)) == 0;
  }

  video::SMaterial material_;
  std::unique_ptr<PointCloudBuffer> buffer_ = std::make_unique<PointCloudBuffer>();
};

}  // namespace

TEST_F(PointCloudBufferWindow, LargeListGoesUpAChunkPerFrameWhileThePreviousStaysDrawn) {
  const auto small = cloud(1000, 1.0f);
  buffer_->markDirty(small.size());
  EXPECT_FALSE(frame(small, inOrder(small.size())));  // fits one slice: shown at once
  ASSERT_TRUE(buffer_->usesGpuBuffer()) << "no GPU buffers on this driver";
  EXPECT_EQ(buffer_->drawnCount(), 1000u);
  EXPECT_EQ(buffer_->uploads(), 1u);
  EXPECT_TRUE(drawnEquals(small));

  // 2.5 frames' worth of copying: the small list is drawn until the large
  // one is all there (its first upload also waits for new storage).
  using B = PointCloudBuffer;
  const std::size_t n = B::kCopyBytesPerFrame * 5 / 2 / sizeof(video::S3DVertex);
  const auto large = cloud(n, 5.0f);
  const auto idx = inOrder(n);
  buffer_->markDirty(n);
  int frames = 1;
  for (; frame(large, idx); ++frames) {
    EXPECT_EQ(buffer_->drawnCount(), 1000u) << "frame " << frames;
    ASSERT_LT(frames, 200);
  }
  EXPECT_GE(frames, 3);
  EXPECT_EQ(buffer_->drawnCount(), n);
  EXPECT_EQ(buffer_->uploads(), 2u);
  EXPECT_TRUE(drawnEquals(large));
  for (const auto& c : buffer_->drawnChunks()) EXPECT_LE(c.count * sizeof(video::S3DVertex), B::kChunkBytes);

  // Replaced after one frame: the replacement is uploaded from its start,
  // and once the storage is there, in three frames.
  const auto other = cloud(n, 9.0f);
  buffer_->markDirty(n);
  for (int i = 0; i < 40 && frame(large, idx); ++i) {
  }
  buffer_->markDirty(n);
  EXPECT_TRUE(frame(large, idx));
  buffer_->markDirty(n);
  frames = 1;
  for (; frame(other, idx); ++frames) EXPECT_EQ(buffer_->drawnCount(), n);
  EXPECT_EQ(frames, 3);
  EXPECT_TRUE(drawnEquals(other));

  // An empty list: nothing drawn, nothing to upload.
  buffer_->markDirty(0);
  EXPECT_FALSE(buffer_->uploading());
  EXPECT_EQ(buffer_->drawnCount(), 0u);
}

TEST_F(PointCloudBufferWindow, AListThatExtendsTheDrawnOneUploadsOnlyItsNewVertices) {
  using B = PointCloudBuffer;
  const std::size_t n = B::kChunkVertices * 3 / 2;  // one full chunk, one half full
  const auto all = cloud(n * 2, 3.0f);
  const std::vector<video::S3DVertex> first(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
  buffer_->markDirty(first.size());
  while (frame(first, inOrder(first.size()))) {
  }
  ASSERT_TRUE(buffer_->usesGpuBuffer()) << "no GPU buffers on this driver";
  ASSERT_EQ(buffer_->drawnChunks().size(), 2u);
  const auto before = buffer_->drawnChunks();
  const std::uint64_t generation = buffer_->layoutGeneration();

  // The same list again: nothing to upload.
  buffer_->markDirty(first.size(), first.size());
  EXPECT_FALSE(buffer_->uploading());

  // Twice as long: the half-full chunk is filled up and one more added; the
  // drawn chunks stay drawn with their old counts until then.
  buffer_->markDirty(all.size(), first.size());
  const auto idx = inOrder(all.size());
  while (frame(all, idx)) EXPECT_EQ(buffer_->drawnCount(), n);
  ASSERT_EQ(buffer_->drawnChunks().size(), 3u);
  EXPECT_EQ(buffer_->drawnChunks()[0].buffer, before[0].buffer);
  EXPECT_EQ(buffer_->drawnChunks()[1].buffer, before[1].buffer);
  EXPECT_EQ(buffer_->layoutGeneration(), generation);
  EXPECT_TRUE(drawnEquals(all));

  // Extending a list that was itself a new layout is a new layout too: the
  // drawn list is not its start.
  auto other = all;
  other[0].Pos.Y += 1;
  buffer_->markDirty(other.size(), 0);
  auto longer = other;
  longer.push_back(all[0]);
  buffer_->markDirty(longer.size(), other.size());
  while (frame(longer, inOrder(longer.size()))) {
  }
  EXPECT_NE(buffer_->layoutGeneration(), generation);
  EXPECT_TRUE(drawnEquals(longer));
}

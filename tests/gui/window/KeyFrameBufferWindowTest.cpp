// Key frames drawn from GPU vertex buffers in a real OpenGL window (run under
// Xvfb): the picture equals the engine's own draw from client memory to the
// byte, frames with the same key frames upload nothing, a new build replaces
// the drawn one whole (no stale frusta), and a list too large for one frame
// goes up in slices while the previous one stays drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <opencv2/imgproc.hpp>

#include "gui/client/ImageFile.h"
#include "gui/frontend/Theme.h"
#include "gui/irr/Irrlicht.h"
#include "gui/objects/KeyFrameObject.h"
#include "gui/objects/Object3DManager.h"
#include "gui/objects/VertexListBuffer.h"
#include "tests/gui/unit/SceneDataFill.h"
#include "tests/gui/window/GlWindowTest.h"
#include "tests/gui/window/Screenshots.h"

using namespace norg::robot_platforms::tarnwell::gui::obj;
using namespace irr;
using qz::varnelcore::tools::remote::DataProviderInner;
using qz::varnelcore::tools::remote::gui::RenderingOptions;

namespace {

constexpr int kSize = 240;
constexpr std::uint32_t kBackground = 0xFF202830;

class KeyFrameBufferWindow : public varnel::test::GlWindowTest, public Object3DManager {
 protected:
  void SetUp() override {
    openGlWindow(kSize, kSize);
    if (!windowOpen()) return;
    device_->getSceneManager()->addCameraSceneNode(nullptr, core::vector3df(0, 7, -6), core::vector3df(0, 0, 0));
    // Trajectory, connections and a loop edge: lines of three widths.
    options_.showFrameConnections = 1;
    auto& store = *provider_.getMapObjectStore();
    varnel::scenetest::addMap(store, 1);
    varnel::scenetest::setActiveMap(store, 1, {1});
    varnel::scenetest::fillRing(store, 1, 60, 0, 3.0f);
    varnel::scenetest::addKeyFrame(store, 1, 61, 0, 0, 0.5f, 60, {}, {1, 30});
    keyFrames_ = std::make_unique<KeyFrameObject>(this, &provider_, &options_);
    node()->setFrameSize(0.35f);
    device_->getSceneManager()->getRootSceneNode()->addChild(node());
  }
  void TearDown() override {
    if (keyFrames_) node()->remove();  // the node and its GL buffers go now, while the context lives
    keyFrames_.reset();
    GlWindowTest::TearDown();
  }
  scene::ISceneManager* getSceneManager() override { return device_->getSceneManager(); }
  MutliCameraObject* node() const { return keyFrames_->node(); }

  // One frame of the scene; the back buffer's pixels (RGBA rows).
  std::vector<std::uint8_t> frame() {
    driver_->beginScene(true, true, video::SColor(kBackground));
    device_->getSceneManager()->drawAll();
    std::vector<std::uint8_t> pixels(kSize * kSize * 4);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    driver_->endScene();
    return pixels;
  }
  // Frames until the shown build is all uploaded; the last one's pixels.
  std::vector<std::uint8_t> frameUploaded() {
    auto pixels = frame();
    for (int i = 0; i < 100 && node()->gpuBuffer().uploading(); ++i) pixels = frame();
    EXPECT_FALSE(node()->gpuBuffer().uploading());
    return pixels;
  }
  // The same frame drawn by the engine from client memory.
  std::vector<std::uint8_t> clientFrame() {
    node()->setGpuBuffersEnabled(false);
    auto pixels = frame();
    node()->setGpuBuffersEnabled(true);
    return pixels;
  }

  DataProviderInner provider_;
  RenderingOptions options_;
  std::unique_ptr<KeyFrameObject> keyFrames_;
};

std::size_t differingBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

// Pixels whose colour is not the background's.
int drawnPixels(const std::vector<std::uint8_t>& rgba) {
  const video::SColor bg(kBackground);
  int n = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    n += rgba[i] != bg.getRed() || rgba[i + 1] != bg.getGreen() || rgba[i + 2] != bg.getBlue() ? 1 : 0;
  return n;
}

// Pixels near an RGB colour.
int pixelsOf(const std::vector<std::uint8_t>& rgba, std::uint32_t argb) {
  const video::SColor c(argb);
  int n = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    n += std::abs(rgba[i] - int(c.getRed())) < 30 && std::abs(rgba[i + 1] - int(c.getGreen())) < 30 &&
                 std::abs(rgba[i + 2] - int(c.getBlue())) < 30
             ? 1
             : 0;
  return n;
}

// Kept for a look, named after the process (see Screenshots.h).
void savePng(const std::vector<std::uint8_t>& rgba, const std::string& name) {
  cv::Mat img(kSize, kSize, CV_8UC4, const_cast<std::uint8_t*>(rgba.data()));
  cv::Mat bgr, flipped;
  cv::cvtColor(img, bgr, cv::COLOR_RGBA2BGR);
  cv::flip(bgr, flipped, 0);  // GL rows run bottom-up
  qz::varnelcore::tools::remote::gui::writeImageFile(varnel::test::screenshotPath(name), flipped);
}

}  // namespace

TEST_F(KeyFrameBufferWindow, GpuBuffersGiveTheClientDrawsPixelsAndFramesAfterUploadNothing) {
  node()->rebuildFromStore();
  const auto gpu = frameUploaded();
  ASSERT_FALSE(node()->gpuBuffer().drawnChunks().empty()) << "no GPU buffers on this driver";
  savePng(gpu, "key-frame-buffer");
  ASSERT_GE(node()->drawBatchCount(), 4u);  // lines of several widths and both frame colours

  // The fallback draws the same picture, and both show the frusta (root red,
  // the others in the theme's colour) and the lines.
  const auto client = clientFrame();
  EXPECT_EQ(differingBytes(gpu, client), 0u);
  EXPECT_GT(drawnPixels(client), 1500);
  EXPECT_GT(pixelsOf(client, 0xFFFF0000), 10);
  EXPECT_GT(pixelsOf(client, options_.selectedTheme.keyFrames), 300);

  // Unchanged key frames: later frames draw without uploading.
  const std::uint64_t uploads = node()->gpuBuffer().uploads();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(differingBytes(frame(), gpu), 0u);
  EXPECT_EQ(node()->gpuBuffer().uploads(), uploads);

  // Drawn from client memory, a new build shows at once and is not left
  // pending as an upload that never runs.
  node()->setGpuBuffersEnabled(false);
  node()->rebuildFromStore();
  EXPECT_EQ(differingBytes(frame(), gpu), 0u);
  EXPECT_FALSE(node()->rebuildPending());
}

TEST_F(KeyFrameBufferWindow, BatchesAcrossSeveralChunksGiveTheClientDrawsPixels) {
  // 4000 more key frames: the frames' batch runs over three chunks.
  auto& store = *provider_.getMapObjectStore();
  varnel::scenetest::fillRing(store, 1, 4000, 0, 4.0f, 61, 100);
  node()->setFrameSize(0.1f);
  node()->rebuildFromStore();
  const auto gpu = frameUploaded();
  ASSERT_GE(node()->gpuBuffer().drawnChunks().size(), 3u) << "no GPU buffers on this driver";
  EXPECT_EQ(differingBytes(gpu, clientFrame()), 0u);
  EXPECT_GT(drawnPixels(gpu), 2000);
}

TEST_F(KeyFrameBufferWindow, ANewBuildReplacesTheDrawnOne) {
  node()->rebuildFromStore();
  const auto before = frameUploaded();
  ASSERT_FALSE(node()->gpuBuffer().drawnChunks().empty()) << "no GPU buffers on this driver";

  // Moved frames and a new key frame: the picture is the new build's alone.
  auto& store = *provider_.getMapObjectStore();
  varnel::scenetest::fillRing(store, 1, 60, 0, 2.0f);
  varnel::scenetest::addKeyFrame(store, 1, 62, 1, 1, 1, 61);
  node()->rebuildFromStore();
  const auto moved = frameUploaded();
  EXPECT_GT(differingBytes(moved, before), 1000u);
  EXPECT_EQ(differingBytes(moved, clientFrame()), 0u);

  // Through the worker, as the scene rebuilds: key frames hidden, nothing
  // stays drawn.
  options_.showKeyFrames = options_.showTrajectory = options_.showFrameConnections = 0;
  node()->requestRebuild();
  for (int i = 0; i < 500 && !node()->collectRebuild(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto empty = frameUploaded();
  EXPECT_EQ(node()->gpuBuffer().drawnCount(), 0u);
  EXPECT_EQ(drawnPixels(empty), 0);
}

TEST_F(KeyFrameBufferWindow, ALargeListGoesUpInSlicesWhileThePreviousStaysDrawn) {
  // Straight on the buffer: a list of 2.5 frames' copying.
  VertexListBuffer buffer;
  ASSERT_TRUE(buffer.usable(driver_)) << "no GPU buffers on this driver";
  auto list = [](std::size_t n, float seed) {
    std::vector<video::S3DVertex> v(n);
    for (std::size_t i = 0; i < n; ++i)
      v[i] = video::S3DVertex(core::vector3df(seed, static_cast<float>(i), 0), core::vector3df(0, 0, 0),
                              video::SColor(static_cast<u32>(i * 2654435761u)), core::vector2df(seed, 0));
    return v;
  };
  // The drawn chunks' bytes, chunk after chunk, equal `v`'s.
  auto drawnEquals = [&buffer](const std::vector<video::S3DVertex>& v) {
    std::vector<video::S3DVertex> back(buffer.drawnCount());
    std::size_t at = 0;
    for (unsigned chunk : buffer.drawnChunks()) {
      const std::size_t n = std::min(VertexListBuffer::kChunkVertices, back.size() - at);
      glBindBuffer(GL_ARRAY_BUFFER, chunk);
      glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(n * sizeof(video::S3DVertex)), &back[at]);
      at += n;
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return at == v.size() && back.size() == v.size() &&
           std::memcmp(back.data(), v.data(), v.size() * sizeof(video::S3DVertex)) == 0;
  };
  const auto small = list(1000, 1);
  buffer.markDirty();
  EXPECT_TRUE(buffer.upload(small));  // one slice: up at once
  EXPECT_TRUE(drawnEquals(small));

  const std::size_t n = VertexListBuffer::kCopyBytesPerFrame * 5 / 2 / sizeof(video::S3DVertex);
  const auto large = list(n, 2), other = list(n, 3);
  buffer.markDirty();
  EXPECT_FALSE(buffer.upload(large));
  EXPECT_FALSE(buffer.upload(large));
  EXPECT_EQ(buffer.drawnCount(), small.size());
  // Replaced half-way: the replacement starts from its beginning, and the
  // small list is drawn until all of it is there (new storage for it is
  // made a few chunks per frame).
  buffer.markDirty();
  int frames = 1;
  for (; !buffer.upload(other); ++frames) {
    EXPECT_EQ(buffer.drawnCount(), small.size());
    ASSERT_LT(frames, 40);
  }
  EXPECT_GE(frames, 3);
  EXPECT_TRUE(drawnEquals(other));
  EXPECT_FALSE(buffer.uploading());
  EXPECT_FALSE(buffer.upload(other));  // nothing more to do
  const auto chunks = buffer.drawnChunks();
  EXPECT_EQ(chunks.size(), (n + VertexListBuffer::kChunkVertices - 1) / VertexListBuffer::kChunkVertices);

  // Once spare storage is there (the replaced list's), the same size goes
  // up in three frames.
  buffer.markDirty();
  for (frames = 1; !buffer.upload(large); ++frames) ASSERT_LT(frames, 40);
  EXPECT_TRUE(drawnEquals(large));
  buffer.markDirty();
  for (frames = 1; !buffer.upload(other); ++frames) ASSERT_LT(frames, 40);
  EXPECT_EQ(frames, 3);
  EXPECT_TRUE(drawnEquals(other));

  // An empty list is up at once and draws nothing.
  buffer.markDirty();
  EXPECT_TRUE(buffer.upload({}));
  EXPECT_EQ(buffer.drawnCount(), 0u);
}

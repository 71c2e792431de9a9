#pragma once
// Every key frame of every map of the store as a wire-frame frustum, with the
// trajectory, the frame connections and the loop-closure edges as 3D lines.
// The scene rebuilds the node when the store's key-frame stamp or the
// rendering options change; between rebuilds it draws the same picture. The
// scene's rebuilds run on a worker thread, the finished lists swapped in.
// The lists are drawn from a GPU vertex buffer, uploaded once per build (the
// previous build stays drawn until it is all up), so that a frame with the
// same key frames only issues the draw calls; where the driver has no such
// buffers the engine draws them from client memory.

#include <cstdint>
#include <vector>

#include "gui/frontend/Theme.h"
#include "gui/irr/Irrlicht.h"
#include "gui/objects/BackgroundBuild.h"
#include "gui/objects/Object3DBase.h"
#include "gui/objects/VertexListBuffer.h"

namespace qz::varnelcore::tools::remote {
class DataProvider;
struct MapObject;
class MapObjectStore;
}  // namespace qz::varnelcore::tools::remote
namespace qz::varnelcore::tools::remote::gui {
struct RenderingOptions;
}

namespace norg::robot_platforms::tarnwell::gui::obj {

class MutliCameraObject : public irr::scene::IMeshSceneNode {
 public:
  struct Frame {
    irr::core::matrix4 transform;  // engine frame
    bool isRoot = false;
  };
  struct Line {
    std::uint32_t colour = 0;  // engine colour
    float width = 1.0f;
    irr::core::vector3df start;
    irr::core::vector3df end;
  };

  MutliCameraObject(qz::varnelcore::tools::remote::gui::RenderingOptions* options,
                    qz::varnelcore::tools::remote::DataProvider* provider, irr::scene::ISceneManager* smgr);
  ~MutliCameraObject() override;

  // Rebuilds both frustum meshes (root frames red, others in the theme's
  // key-frame colour) and resets the line material.
  void setFrameSize(float size);
  // Builds the lists on the calling thread and shows them.
  void rebuildFromStore();
  // Builds them on the worker with the options and frame size as they are
  // now; the newest request wins. collectRebuild shows a finished build
  // (true when it did).
  void requestRebuild();
  bool collectRebuild();
  // A requested build not yet shown, or a shown one still being uploaded.
  bool rebuildPending() const { return builder_.busy() || gpu_.uploading(); }
  // Off: drawn by the engine from client memory, as where the driver has no
  // GPU buffers (to compare the two pictures).
  void setGpuBuffersEnabled(bool enabled) { gpu_.setEnabled(enabled); }
  const VertexListBuffer& gpuBuffer() const { return gpu_; }

  // IMeshSceneNode
  void OnRegisterSceneNode() override;
  void render() override;
  const irr::core::aabbox3d<irr::f32>& getBoundingBox() const override { return box_; }
  irr::u32 getMaterialCount() const override;
  irr::video::SMaterial& getMaterial(irr::u32 i) override;
  void setMesh(irr::scene::IMesh*) override {}
  irr::scene::IMesh* getMesh() override { return frameMesh_; }
  irr::scene::IShadowVolumeSceneNode* addShadowVolumeSceneNode(const irr::scene::IMesh*, irr::s32, bool,
                                                               irr::f32) override {
    return nullptr;
  }
  void setReadOnlyMaterials(bool) override {}
  bool isReadOnlyMaterials() const override { return true; }

  const std::vector<Frame>& frames() const { return shown_.frames; }
  const std::vector<Line>& lines() const { return shown_.lines; }
  // Draw calls one render makes (line groups of one width, frame groups).
  std::size_t drawBatchCount() const { return shown_.lineBatches.size() + shown_.frameBatches.size(); }

  // Kept for the scene's refresh gate; the node never reads them.
  std::int64_t lastCheckTime = 0;
  std::uint64_t lastStamp = 0;

 private:
  // World-space line lists, one draw call each: thousands of key frames stay
  // a handful of calls instead of one per frustum and line. A batch is a
  // range of the build's vertices, two per segment.
  struct Batch {
    float width = 1.0f;
    std::size_t first = 0;
    std::size_t count = 0;
  };
  struct Build {
    std::vector<Frame> frames;
    std::vector<Line> lines;
    std::vector<irr::video::S3DVertex> vertices;  // batch after batch
    // 0..n-1 for the longest batch: every batch's segments are its
    // consecutive vertex pairs (for the engine's indexed draw).
    std::vector<std::uint32_t> indices;
    std::vector<Batch> lineBatches;
    std::vector<Batch> frameBatches;  // root frames, then the others
  };
  // What a build reads, copied on the UI thread.
  struct BuildInput {
    qz::varnelcore::tools::remote::gui::RenderingOptions options;
    qz::varnelcore::tools::remote::DataProvider* provider = nullptr;
    float frameSize = 0.05f;
    irr::core::matrix4 cameraAxes;
  };
  static Build build(const BuildInput& in);
  static void buildBatches(const BuildInput& in, Build& out);
  static void addMapKeyFrames(const BuildInput& in, const qz::varnelcore::tools::remote::MapObject& map,
                              qz::varnelcore::tools::remote::MapObjectStore& store, Build& out);
  BuildInput buildInput() const;
  void releaseMeshes();
  void show(Build build);

  qz::varnelcore::tools::remote::gui::RenderingOptions* options_;
  qz::varnelcore::tools::remote::DataProvider* provider_;
  irr::scene::SMesh* rootFrameMesh_ = nullptr;
  irr::scene::SMesh* frameMesh_ = nullptr;
  irr::video::SMaterial lineMaterial_;
  irr::core::aabbox3d<irr::f32> box_;
  irr::core::matrix4 cameraAxes_;
  Build shown_;
  // The batches of the build in the GPU buffer (the shown one once uploaded).
  std::vector<Batch> gpuLineBatches_;
  std::vector<Batch> gpuFrameBatches_;
  VertexListBuffer gpu_;  // released with the node, while the context lives
  irr::video::SMaterial frameLineMaterial_;
  float frameSize_ = 0.05f;
  BackgroundBuild<Build> builder_;  // last member: joined before the rest goes
};

class KeyFrameObject : public Object3DBase {
 public:
  KeyFrameObject(Object3DManager* manager, qz::varnelcore::tools::remote::DataProvider* provider,
                 qz::varnelcore::tools::remote::gui::RenderingOptions* options);

  MutliCameraObject* node() const { return node_; }
  float frameSize = 0.05f;

 private:
  qz::varnelcore::tools::remote::DataProvider* provider_;
  MutliCameraObject* node_ = nullptr;  // owned through the base's reference
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj

/*
 * Turns the key frames of the store's maps into coloured line lists and draws them, from a GPU
 * buffer where the driver allows it and from client memory otherwise. A build reads the store into
 * frames and lines, then flattens these into one vertex array cut into batches, one draw call
 * each. It works only on a copied input and its own result, so the same code serves the direct and
 * the background rebuild. Whichever way a build was made, show() installs it and marks the GPU
 * buffer dirty, and render() uploads and draws it. The frame size must be set before anything is
 * drawn.
 */
#include "gui/objects/KeyFrameObject.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "gui/frontend/Theme.h"
#include "gui/objects/AxisSwap.h"
#include "gui/objects/Object3DManager.h"
#include "gui/objects/PointColours.h"
#include "remote/provider/DataProvider.h"
#include "remote/store/MapObjectStore.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;
using qz::varnelcore::tools::remote::DataProvider;
using qz::varnelcore::tools::remote::MapObject;
using qz::varnelcore::tools::remote::MapObjectStore;
using qz::varnelcore::tools::remote::MapSet;
using KeyFrameRecord = qz::varnelcore::tools::remote::KeyFrameObject;

namespace {

// All bits set stands for "no parent"; a key frame with this parent id is drawn as a root.
constexpr std::uint64_t kNoParent = ~std::uint64_t{0};

// Four triangles from the apex, with 12 unshared vertices. The caller owns the returned reference
// and must drop it.
scene::SMesh* makeFrustum(float s, video::SColor colour) {
  const core::vector3df apex(0, 0, 0);
  const core::vector3df a(0.75f * s, -s, 0.6f * s), b(0.75f * s, s, 0.6f * s);
  const core::vector3df c(-0.75f * s, -s, 0.6f * s), d(-0.75f * s, s, 0.6f * s);
  const core::vector3df tris[4][3] = {{apex, a, b}, {apex, c, a}, {apex, d, c}, {apex, b, d}};
  auto* buffer = new scene::SMeshBuffer();
  for (const auto& tri : tris)
    for (const auto& v : tri) {
      buffer->Indices.push_back(static_cast<u16>(buffer->Vertices.size()));
      // Y and z change places here: corner a, (0.75s, -s, 0.6s), is stored as (0.75s, 0.6s, -s),
      // which is also the first corner buildBatches uses. The two shapes must be changed together.
      buffer->Vertices.push_back(video::S3DVertex(core::vector3df(v.X, v.Z, v.Y), core::vector3df(0, 0, 0), colour,
                                                  core::vector2df(0, 0)));
    }
  video::SMaterial& m = buffer->Material;
  m.Wireframe = true;
  m.Lighting = false;
  m.BackfaceCulling = false;
  m.Thickness = 1.0f;
  m.MaterialType = video::EMT_TRANSPARENT_VERTEX_ALPHA;
  buffer->recalculateBoundingBox();
  auto* mesh = new scene::SMesh();
  mesh->addMeshBuffer(buffer);
  // The mesh has taken its own reference, so dropping ours leaves it the sole owner.
  buffer->drop();
  mesh->recalculateBoundingBox();
  return mesh;
}

// The engine's matrix keeps its translation in elements 12 to 14, so element (r, c) goes to c * 4
// + r: m(0, 3), the x translation, lands in out[12].
core::matrix4 toEngineMatrix(const Eigen::Matrix4f& m) {
  core::matrix4 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = m(r, c);
  return out;
}

core::vector3df engineFromPose6(const std::array<double, 6>& p) { return deviceToEngine(p[0], p[1], p[2]); }

}  // namespace

MutliCameraObject::MutliCameraObject(qz::varnelcore::tools::remote::gui::RenderingOptions* options,
                                     DataProvider* provider, scene::ISceneManager* smgr)
    : IMeshSceneNode(nullptr, smgr, -1), options_(options), provider_(provider),
      box_(-1.f, -1.f, -1.f, 1.f, 1.f, 1.f) {
  // The box is a fixed unit cube that says nothing about where the lines are, so culling by it
  // would hide the node wrongly.
  setAutomaticCulling(scene::EAC_OFF);
  // Mesh x -> body -z, mesh y -> body +y, mesh z -> body +x.
  Eigen::Matrix4f axes = Eigen::Matrix4f::Identity();
  axes.topLeftCorner<3, 3>() << 0, 0, 1, 0, 1, 0, -1, 0, 0;
  cameraAxes_ = toEngineMatrix(axes);
}

MutliCameraObject::~MutliCameraObject() { releaseMeshes(); }

void MutliCameraObject::releaseMeshes() {
  if (rootFrameMesh_) rootFrameMesh_->drop();
  if (frameMesh_) frameMesh_->drop();
  rootFrameMesh_ = frameMesh_ = nullptr;
}

// The new size reaches the drawn lines only with the next build, since the lists already shown
// have the old one worked into their vertices. The meshes themselves are not drawn; render() only
// requires that they exist.
void MutliCameraObject::setFrameSize(float size) {
  releaseMeshes();
  frameSize_ = size;
  rootFrameMesh_ = makeFrustum(size, video::SColor(0xFFFF0000));
  frameMesh_ = makeFrustum(size, video::SColor(options_ ? options_->selectedTheme.keyFrames : 0xFFFEDE06));
  lineMaterial_ = video::SMaterial();
  lineMaterial_.Thickness = 1.0f;
  lineMaterial_.MaterialType = video::EMT_TRANSPARENT_VERTEX_ALPHA;
  lineMaterial_.Wireframe = true;
  lineMaterial_.Lighting = false;
  lineMaterial_.BackfaceCulling = false;
  lineMaterial_.UseMipMaps = false;
  frameLineMaterial_ = lineMaterial_;
}

// Without a provider or options an empty build is shown, which clears the picture; requestRebuild
// leaves it as it is in that case.
void MutliCameraObject::rebuildFromStore() { show(provider_ && options_ ? build(buildInput()) : Build{}); }

void MutliCameraObject::show(Build build) {
  shown_ = std::move(build);
  gpu_.markDirty();
}

// The options are copied by value, so later changes on the UI thread do not reach a build under
// way. The provider is copied as a bare pointer and must outlive the build.
MutliCameraObject::BuildInput MutliCameraObject::buildInput() const {
  BuildInput in;
  if (options_) in.options = *options_;
  in.provider = provider_;
  in.frameSize = frameSize_;
  in.cameraAxes = cameraAxes_;
  return in;
}

void MutliCameraObject::requestRebuild() {
  if (!provider_ || !options_) return;
  builder_.request([in = buildInput()] { return build(in); });
}

bool MutliCameraObject::collectRebuild() {
  std::optional<Build> finished = builder_.takeFinished();
  if (!finished) return false;
  show(std::move(*finished));
  return true;
}

MutliCameraObject::Build MutliCameraObject::build(const BuildInput& in) {
  Build out;
  MapObjectStore* store = in.provider ? in.provider->getMapObjectStore() : nullptr;
  if (!store) return out;
  std::shared_ptr<MapObject> active;
  MapSet maps;
  {
    // The lock covers only the copying of the map list; the walk over the key frames runs without
    // it.
    std::lock_guard<std::recursive_mutex> lock(store->getMapsLock());
    active = store->getActiveMap();
    maps = store->getMaps();
  }
  // With no active map the test below lets every non-null map through, so the others are still
  // drawn.
  if (active) addMapKeyFrames(in, *active, *store, out);
  for (const auto& map : maps)  // ascending map id
    if (map && map != active) addMapKeyFrames(in, *map, *store, out);
  buildBatches(in, out);
  return out;
}

void MutliCameraObject::buildBatches(const BuildInput& in, Build& out) {
  out.vertices.clear();
  out.lineBatches.clear();
  out.frameBatches.clear();
  // Two vertices per line, and 16 per frame: eight segments of two vertices.
  out.vertices.reserve(2 * out.lines.size() + 16 * out.frames.size());
  const core::vector3df zero(0, 0, 0);
  const core::vector2df noTexture(0, 0);
  // Segments go to the batch last opened (the end of the list).
  auto addSegment = [&](Batch& b, const core::vector3df& from, const core::vector3df& to, video::SColor c) {
    out.vertices.emplace_back(from, zero, c, noTexture);
    out.vertices.emplace_back(to, zero, c, noTexture);
    b.count += 2;
  };
  for (const Line& line : out.lines) {
    // Only neighbouring lines of equal width share a batch. Widths 1, 1, 2, 1 give three batches,
    // starting at vertices 0, 4 and 6 with 4, 2 and 2 vertices.
    if (out.lineBatches.empty() || out.lineBatches.back().width != line.width)
      out.lineBatches.push_back(Batch{line.width, out.vertices.size(), 0});
    addSegment(out.lineBatches.back(), line.start, line.end, video::SColor(line.colour));
  }

  // The wire frame of a frustum: apex to the four base corners and the base
  // outline, in the engine mesh's axes, moved by each frame's transform.
  const float s = in.frameSize;
  const core::vector3df corners[4] = {{0.75f * s, 0.6f * s, -s}, {0.75f * s, 0.6f * s, s},
                                      {-0.75f * s, 0.6f * s, s}, {-0.75f * s, 0.6f * s, -s}};
  const video::SColor colours[2] = {video::SColor(0xFFFF0000), video::SColor(in.options.selectedTheme.keyFrames)};
  // One pass per colour keeps the vertices of each group together, so all roots take one draw call
  // and all other frames a second; a group without frames adds no batch.
  for (const bool roots : {true, false}) {
    Batch b{1.0f, out.vertices.size(), 0};
    const video::SColor c = colours[roots ? 0 : 1];
    for (const Frame& frame : out.frames) {
      if (frame.isRoot != roots) continue;
      core::vector3df apex(0, 0, 0), p[4];
      frame.transform.transformVect(apex);
      for (int i = 0; i < 4; ++i) {
        p[i] = corners[i];
        frame.transform.transformVect(p[i]);
      }
      // Each corner gives an edge to the apex and one to the next corner; at i = 3 the modulo
      // leads back to corner 0 and closes the base.
      for (int i = 0; i < 4; ++i) {
        addSegment(b, apex, p[i], c);
        addSegment(b, p[i], p[(i + 1) % 4], c);
      }
    }
    if (b.count > 0) out.frameBatches.push_back(b);
  }

  // One index list serves every batch because drawing moves the vertex pointer to the batch's
  // start. Batches of 4, 2 and 2 vertices need just 0, 1, 2, 3.
  std::size_t longest = 0;
  for (const auto* batches : {&out.lineBatches, &out.frameBatches})
    for (const Batch& b : *batches) longest = std::max(longest, b.count);
  out.indices.resize(longest);
  for (std::size_t i = 0; i < longest; ++i) out.indices[i] = static_cast<std::uint32_t>(i);
}

// Locks are taken one after another: the map's to copy its set, then each key frame's to copy its
// values. No key frame's lock is held while another's is taken, so two frames that refer to each
// other cannot deadlock with a thread locking them the other way round.
void MutliCameraObject::addMapKeyFrames(const BuildInput& in, const MapObject& map, MapObjectStore& store,
                                        Build& out) {
  const auto& theme = in.options.selectedTheme;
  const bool showFrames = in.options.showKeyFrames != 0;
  const bool showTrajectory = in.options.showTrajectory != 0;
  const bool showConnections = in.options.showFrameConnections != 0;
  const std::uint32_t trajectoryColour = swapRedBlue(theme.trajectory);
  const std::uint32_t connectionColour = swapRedBlue(theme.connectionLine1);
  const std::uint32_t loopColour = swapRedBlue(theme.connectionLine2);

  qz::varnelcore::tools::remote::KeyFrameSet keyFrames;
  {
    std::lock_guard<std::recursive_mutex> lock(map.lock);
    keyFrames = map.keyFrames;
  }
  // Position of another key frame, read under its own lock only.
  auto positionOf = [&store](std::uint64_t id, core::vector3df& out) {
    std::shared_ptr<KeyFrameRecord> other = store.findKeyFrame(id);
    if (!other) return false;
    std::lock_guard<std::recursive_mutex> lock(other->lock);
    out = engineFromPose6(other->pose6);
    return true;
  };

  bool first = true;
  core::vector3df previous;
  std::vector<std::uint64_t> connections, loops;
  for (const auto& kf : keyFrames) {
    Eigen::Matrix4f pose;
    std::uint64_t id, parent;
    connections.clear();
    loops.clear();
    {
      std::lock_guard<std::recursive_mutex> lock(kf->lock);
      pose = kf->pose.matrix();
      id = kf->id;
      parent = kf->record.parentId;
      // The ids are copied out because positionOf locks the other key frame, which must wait until
      // this lock is released.
      for (std::uint64_t e : kf->edges[1].ids) connections.push_back(e);
      for (std::uint64_t e : kf->edges[0].ids) loops.push_back(e);
    }
    // The axes matrix acts on a frustum point first and the pose after it, so the order of the
    // product matters.
    core::matrix4 w = toEngineMatrix(pose) * in.cameraAxes;
    swapYZ(w);
    const core::vector3df p = deviceToEngine(pose(0, 3), pose(1, 3), pose(2, 3));
    if (showFrames) out.frames.push_back(Frame{w, parent == kNoParent});
    // Each key frame is joined to the one before it in the set's order, so n frames give n - 1
    // segments. Both variables start afresh with each call, which keeps the trajectories of
    // different maps apart.
    if (showTrajectory && !first) out.lines.push_back(Line{trajectoryColour, theme.trajectoryWidth, p, previous});
    if (showConnections) {
      for (std::uint64_t other : connections) {
        core::vector3df q;
        // Each mutual connection once, drawn from the lower id.
        if (other >= id && positionOf(other, q))
          out.lines.push_back(Line{connectionColour, theme.connectionWidth1, p, q});
      }
      core::vector3df q;
      // The parent link is read from the child's record alone, so it needs no test of the ids. A
      // parent that is no longer in the store gives no line.
      if (parent != kNoParent && positionOf(parent, q))
        out.lines.push_back(Line{connectionColour, theme.connectionWidth1, p, q});
    }
    if (showTrajectory) {
      // Loop edges follow the trajectory option, not the connection option, and are drawn from
      // each end that lists them.
      for (std::uint64_t other : loops) {
        core::vector3df q;
        if (positionOf(other, q)) out.lines.push_back(Line{loopColour, theme.connectionWidth2, p, q});
      }
    }
    previous = p;
    first = false;
  }
}

void MutliCameraObject::OnRegisterSceneNode() {
  if (IsVisible) SceneManager->registerNodeForRendering(this, scene::ESNRP_TRANSPARENT_EFFECT);
  ISceneNode::OnRegisterSceneNode();
}

u32 MutliCameraObject::getMaterialCount() const { return frameMesh_ ? frameMesh_->getMeshBufferCount() : 0; }

// A reference must be returned even when the index is out of range, hence the line material.
// Changes to the mesh's material do not affect render(), which uses the two line materials.
video::SMaterial& MutliCameraObject::getMaterial(u32 i) {
  if (frameMesh_ && i < frameMesh_->getMeshBufferCount()) return frameMesh_->getMeshBuffer(i)->getMaterial();
  return lineMaterial_;
}

void MutliCameraObject::render() {
  if (!IsVisible || !frameMesh_ || !rootFrameMesh_) return;
  video::IVideoDriver* driver = SceneManager->getVideoDriver();
  // The build has already moved the vertices into world space, so the node's own transform must
  // not be applied.
  driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
  // The ranges are taken over together with the finished upload: until then the buffer still draws
  // the previous build, whose vertices only the old ranges fit.
  if (gpu_.usable(driver) && gpu_.upload(shown_.vertices)) {
    gpuLineBatches_ = shown_.lineBatches;
    gpuFrameBatches_ = shown_.frameBatches;
  }
  const bool fromGpu = gpu_.usable(driver);  // an upload the driver refused turns it off
  auto setMaterial = [&](const video::SMaterial& m) {
    driver->setMaterial(m);
    if (fromGpu) VertexListBuffer::applyMaterialStates(driver);
  };
  auto drawBatch = [&](const Batch& b) {
    if (fromGpu) {
      gpu_.drawLines(b.first, b.count);
      return;
    }
    // The indices count from the batch's first vertex, and two vertices make one line primitive.
    driver->drawVertexPrimitiveList(shown_.vertices.data() + b.first, static_cast<u32>(b.count),
                                    shown_.indices.data(), static_cast<u32>(b.count / 2), video::EVT_STANDARD,
                                    scene::EPT_LINES, video::EIT_32BIT);
  };
  for (const Batch& b : fromGpu ? gpuLineBatches_ : shown_.lineBatches) {
    lineMaterial_.Thickness = b.width;
    setMaterial(lineMaterial_);
    drawBatch(b);
  }
  // The frustums have their own material, so the width left in lineMaterial_ by the last line
  // batch does not carry over to them.
  setMaterial(frameLineMaterial_);
  for (const Batch& b : fromGpu ? gpuFrameBatches_ : shown_.frameBatches) drawBatch(b);
}

KeyFrameObject::KeyFrameObject(Object3DManager* manager, DataProvider* provider,
                               qz::varnelcore::tools::remote::gui::RenderingOptions* options)
    : Object3DBase(manager), provider_(provider) {
  // Without a scene manager node_ stays null, so users of node() have to allow for that.
  scene::ISceneManager* smgr = manager ? manager->getSceneManager() : nullptr;
  if (!smgr) return;
  node_ = new MutliCameraObject(options, provider, smgr);
  adoptSceneNode(node_);
  node_->setFrameSize(frameSize);
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj

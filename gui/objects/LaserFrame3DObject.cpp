/*
 * Turns a laser scan into a triangle fan around the sensor and draws it with an outline on top.
 * setScan() builds the fan once per scan in the node's local space, with the sensor as vertex 0
 * and the points after it in scan order. render() draws that mesh in 3D, then projects the same
 * vertices to the screen for 2D squares and lines. The outline takes its colours at draw time from
 * the stored bytes and draw colour, while the fan keeps the colour it was built with.
 */
#include "gui/objects/LaserFrame3DObject.h"

#include <cmath>

#include "gui/frontend/Theme.h"
#include "gui/objects/Object3DManager.h"
#include "gui/objects/PointColours.h"
#include "remote/protocol/LidarScanInfo.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;
using qz::varnelcore::tools::remote::datatype::SingleLayerLidarScanInfo;

LaserFrameSceneNode::LaserFrameSceneNode(qz::varnelcore::tools::remote::gui::RenderingOptions* options,
                                         scene::ISceneNode* parent, scene::ISceneManager* smgr, s32 id)
    : IMeshSceneNode(parent, smgr, id), options_(options), mesh_(new scene::SMesh()) {}

LaserFrameSceneNode::~LaserFrameSceneNode() {
  if (mesh_) mesh_->drop();
}

// The old mesh is replaced by an empty one before the scan is looked at, so a null or empty scan
// clears the picture and mesh_ never stays null. A colour set by setColor() reaches the fan only
// through the next call here.
void LaserFrameSceneNode::setScan(const std::shared_ptr<SingleLayerLidarScanInfo>& scan) {
  if (mesh_) mesh_->drop();
  mesh_ = new scene::SMesh();
  if (!scan || scan->points.empty()) return;
  if (scan->pointBytes) pointBytes_ = *scan->pointBytes;

  // 32-bit indices: a scan is outside input and may hold more than 65535 points.
  auto* buffer = new scene::CDynamicMeshBuffer(video::EVT_STANDARD, video::EIT_32BIT);
  // The top byte is replaced by a low alpha: 0x00FF00FF becomes 0x20FF00FF.
  const video::SColor colour((drawColor_ & 0x00FFFFFFu) | 0x20000000u);
  scene::IVertexBuffer& vertices = buffer->getVertexBuffer();
  scene::IIndexBuffer& indices = buffer->getIndexBuffer();
  vertices.reallocate(static_cast<u32>(scan->points.size() + 1));
  // An upper bound: n points make n - 1 triangles.
  indices.reallocate(static_cast<u32>(scan->points.size() * 3));
  const core::vector3df zero(0, 0, 0);
  vertices.push_back(video::S3DVertex(zero, zero, colour, core::vector2df(0, 0)));
  for (const auto& p : scan->points) {
    // A point that is not a finite number (outside input) folds back to the
    // sensor: the fan and its bounding box stay finite, and the per-point
    // bytes still pair with the points.
    float x = p.range * std::cos(p.bearing);
    float y = p.range * std::sin(p.bearing);
    if (!std::isfinite(x) || !std::isfinite(y)) x = y = 0.0f;
    vertices.push_back(video::S3DVertex(core::vector3df(x, 0, y), zero, colour, core::vector2df(0, 0)));
    const u32 n = vertices.size();
    // A triangle needs the sensor and two points. The first point makes n = 2 and adds none; the
    // second adds (0, 2, 1), the third (0, 3, 2). The fan is not closed from the last point back
    // to the first.
    if (n > 2) {
      indices.push_back(0);
      indices.push_back(n - 1);
      indices.push_back(n - 2);
    }
  }
  buffer->recalculateBoundingBox();
  video::SMaterial& m = buffer->getMaterial();
  m.BackfaceCulling = false;
  m.Lighting = false;
  m.MaterialType = video::EMT_TRANSPARENT_VERTEX_ALPHA;
  mesh_->addMeshBuffer(buffer);
  buffer->drop();
  mesh_->recalculateBoundingBox();
}

// Vertex 0 is the sensor, so vertex i pairs with byte i - 1 and n vertices need exactly n - 1
// bytes. With n = 4 and three bytes, i = 3 reads byte 2. Any other count or index gives the plain
// draw colour, which also keeps the access in range.
std::uint32_t LaserFrameSceneNode::squareColour(std::size_t i, std::size_t n) const {
  if (n == 0 || pointBytes_.size() != n - 1 || i == 0 || i >= n) return drawColor_ | 0x40000000u;
  return hsvToRgb(lidarByteHue(pointBytes_[i - 1]), 1.0f, 1.0f) | 0x40000000u;
}

void LaserFrameSceneNode::OnRegisterSceneNode() {
  if (IsVisible) SceneManager->registerNodeForRendering(this, scene::ESNRP_TRANSPARENT_EFFECT);
  ISceneNode::OnRegisterSceneNode();
}

// Relies on mesh_ being set from the constructor on.
const core::aabbox3d<f32>& LaserFrameSceneNode::getBoundingBox() const { return mesh_->getBoundingBox(); }

u32 LaserFrameSceneNode::getMaterialCount() const { return mesh_ ? mesh_->getMeshBufferCount() : 0; }

video::SMaterial& LaserFrameSceneNode::getMaterial(u32 i) {
  if (mesh_ && i < mesh_->getMeshBufferCount()) return mesh_->getMeshBuffer(i)->getMaterial();
  return fallbackMaterial_;
}

void LaserFrameSceneNode::render() {
  // A mesh has a buffer only after a scan with at least one point, so past this check there are
  // two vertices or more and n - 1 below is a point.
  if (!mesh_ || mesh_->getMeshBufferCount() == 0 || !options_ || !options_->showLidarScan) return;
  video::IVideoDriver* driver = SceneManager->getVideoDriver();
  scene::IMeshBuffer* buffer = mesh_->getMeshBuffer(0);
  driver->setTransform(video::ETS_WORLD, AbsoluteTransformation);
  video::SMaterial material = buffer->getMaterial();
  material.MaterialType = video::EMT_TRANSPARENT_VERTEX_ALPHA;
  driver->setMaterial(material);
  driver->drawMeshBuffer(buffer);

  scene::ISceneCollisionManager* collisions = SceneManager->getSceneCollisionManager();
  scene::ICameraSceneNode* camera = SceneManager->getActiveCamera();
  if (!collisions || !camera) return;
  const u32 n = buffer->getVertexCount();
  auto screenOf = [&](u32 i) {
    // The mesh is in local space, so the overlay has to apply the node's transform itself to line
    // up with the fan.
    core::vector3df p = buffer->getPosition(i);
    AbsoluteTransformation.transformVect(p);
    return collisions->getScreenCoordinatesFrom3DPosition(p, camera, false);
  };
  // Points far outside the view can project to coordinates near the integer
  // limits; those are left out of the overlay (and break its outline there).
  constexpr s32 kLimit = 1 << 24;
  auto usable = [](const core::position2di& p) {
    return p.X > -kLimit && p.X < kLimit && p.Y > -kLimit && p.Y < kLimit;
  };
  // Starting from the last point closes the outline: with n = 4 the lines run 3-1, 1-2 and 2-3.
  core::position2di prev = screenOf(n - 1);
  bool prevUsable = usable(prev);
  const video::SColor lineColour(drawColor_ | 0x30000000u);
  for (u32 i = 1; i < n; ++i) {
    const core::position2di s = screenOf(i);
    const bool sUsable = usable(s);
    if (sUsable)
      driver->draw2DRectangle(video::SColor(squareColour(i, n)), core::recti(s.X - 2, s.Y - 2, s.X + 2, s.Y + 2));
    if (sUsable && prevUsable) driver->draw2DLine(prev, s, lineColour);
    // Updated for unusable points too, so that a line never jumps across a point that was left
    // out.
    prev = s;
    prevUsable = sUsable;
  }
}

LaserFrame3DObject::LaserFrame3DObject(Object3DManager* manager,
                                       qz::varnelcore::tools::remote::gui::RenderingOptions* options)
    : Object3DBase(manager) {
  scene::ISceneManager* smgr = manager ? manager->getSceneManager() : nullptr;
  if (!smgr) return;
  node_ = new LaserFrameSceneNode(options, nullptr, smgr, -1);
  adoptSceneNode(node_);
  // The colour is copied once here; writing drawColor later does not by itself change the node.
  node_->setColor(drawColor);
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj
